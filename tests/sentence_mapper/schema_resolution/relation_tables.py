"""Small relation tables for the relation tests."""
import pandas as pd

RELATION_COLUMNS = ["SUBJECT_ENTITY_TYPE_NAME", "SUBJECT_ENTITY_TYPE_NAME_LOCALE", "ENTITY_RELATION_NAME",
                    "ENTITY_RELATION_NAME_LOCALE", "OBJECT_ENTITY_TYPE_NAME", "OBJECT_ENTITY_TYPE_NAME_LOCALE"]


def label(name):
    return name.replace("_", " ") + " (label)"


def relations(*rows, index=None):
    """A relations table from (subject, relation, object) or (subject, relation, object, relation label)."""
    data = []
    for row in rows:
        subject, relation, obj = row[:3]
        relation_label = row[3] if len(row) > 3 else relation.replace("_", " ")
        data.append([subject, label(subject), relation, relation_label, obj, label(obj)])
    return pd.DataFrame(data, columns=RELATION_COLUMNS, index=index)
