"""Small relation tables and collaborator stand-ins for the relation tests."""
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


def reference_best_text_match(text_to_evaluate, list_of_texts_to_choose_from, match_probability_threshold):
    """The fuzzy best match as the module defines it, for runs before the real one is built."""
    from fuzzywuzzy import fuzz, process

    text = text_to_evaluate.strip()
    if len(list_of_texts_to_choose_from) == 0 or not text:
        return False, "", 0
    matches = process.extract(text, list_of_texts_to_choose_from, scorer=fuzz.ratio)
    best, score = max(matches, key=lambda m: m[1]) if matches else ("", 0)
    if score < match_probability_threshold:
        return False, None, 0
    return True, best, score
