"""Schema tables of a database, built by SQLAlchemy introspection (stand-in).

Every table becomes an entity type, every column an attribute and every
foreign key a relation from the referencing table (subject) to the referenced
one (object), mandatory for the subject ("1*") when the key may not be empty
and optional ("?*") otherwise.  The column sets are the ones the answering core reads; a
relation's SUBJECT_/OBJECT_ENTITY_TYPE_COLUMNS cells are lists of column names,
the i-th subject column joining the i-th object column.
"""
from __future__ import annotations

import csv
import json
import threading
from pathlib import Path

import pandas as pd
import sqlalchemy as sa

from ..platform import data_mgmt_utils as dm

ENTITY_TYPE_COLUMNS = ["ENTITY_TYPE_NAME", "ENTITY_TYPE_NAME_LOCALE", "ENTITY_TYPE_DB_NAME",
                       "ENTITY_TYPE_MAIN_ATTRIBUTE_NAMES"]
ATTRIBUTE_COLUMNS = ["ENTITY_TYPE_NAME", "ENTITY_TYPE_NAME_LOCALE", "ENTITY_ATTR_NAME", "ENTITY_ATTR_NAME_LOCALE",
                     "ENTITY_ATTR_DB_NAME", "ATTRIBUTE_TYPE_NAME", "ATTR_TYPE_ENTITY_TYPE_NAME",
                     "ENTITY_ATTR_VALID_VALUES", "CONSTRAINT_VALUE"]
RELATION_COLUMNS = ["SUBJECT_ENTITY_TYPE_NAME", "SUBJECT_ENTITY_TYPE_NAME_LOCALE", "ENTITY_RELATION_NAME",
                    "ENTITY_RELATION_NAME_LOCALE", "OBJECT_ENTITY_TYPE_NAME", "OBJECT_ENTITY_TYPE_NAME_LOCALE",
                    "ENTITY_RELATION", "ENTITY_RELATION_DB_NAME", "CARDINALITY",
                    "SUBJECT_ENTITY_TYPE_COLUMNS", "OBJECT_ENTITY_TYPE_COLUMNS"]
SYNONYM_COLUMNS = ["term", "synonym", "keyword_type"]

_SYNONYMS_PATH = Path(__file__).resolve().parent.parent / "platform" / "synonyms.csv"


def _locale_name(name: str) -> str:
    return name.replace("_", " ")


def _main_attribute(table_name, columns, pk):
    names = [c["name"] for c in columns]
    if "name" in names:
        return "name"
    for c in columns:
        if c["name"] not in pk and isinstance(c["type"], sa.String):
            return c["name"]
    return pk[0] if pk else (names[0] if names else "")


def build_schema_tables(engine):
    """(entity types, attributes, relations) of the database behind ``engine``."""
    inspector = sa.inspect(engine)
    type_rows, attr_rows, rel_rows = [], [], []
    for table in sorted(inspector.get_table_names()):
        columns = inspector.get_columns(table)
        pk = inspector.get_pk_constraint(table).get("constrained_columns") or []
        table_locale = _locale_name(table)
        type_rows.append([table, table_locale, table, str([_main_attribute(table, columns, pk)])])
        for col in columns:
            valid = getattr(col["type"], "enums", None)
            attr_rows.append([table, table_locale, col["name"], _locale_name(col["name"]), col["name"],
                              str(col["type"]), table, json.dumps(list(valid)) if valid else "", ""])
        nullable = {c["name"]: c.get("nullable", True) for c in columns}
        for fk in inspector.get_foreign_keys(table):
            target = fk["referred_table"]
            local = fk["constrained_columns"]
            relation = local[0][:-3] if len(local) == 1 and local[0].endswith("_id") else "_".join(local)
            # A row refers to at most one target; to exactly one when the key may not be empty.
            cardinality = "?*" if any(nullable.get(c, True) for c in local) else "1*"
            rel_rows.append([table, table_locale, relation, _locale_name(relation), target, _locale_name(target),
                             f"{table} {relation} {target}", table, cardinality, list(local),
                             list(fk["referred_columns"])])
    return (pd.DataFrame(type_rows, columns=ENTITY_TYPE_COLUMNS),
            pd.DataFrame(attr_rows, columns=ATTRIBUTE_COLUMNS),
            pd.DataFrame(rel_rows, columns=RELATION_COLUMNS))


_schema_cache: dict = {}
_schema_lock = threading.Lock()


def _cached_schema(url):
    with _schema_lock:
        tables = _schema_cache.get(url)
    if tables is None:
        tables = build_schema_tables(dm.get_engine(url))
        with _schema_lock:
            _schema_cache[url] = tables
    return tables


def initialize_SRO_schema_data_model_from_db(DbConnector_entity, locale="en"):
    """Schema tables of a connector's database; raises when it cannot be introspected."""
    return _cached_schema(dm.connector_url(DbConnector_entity))


def initialize_SRO_schema_data_model_for_answering(DbConnector_entity, locale=None):
    return initialize_SRO_schema_data_model_from_db(DbConnector_entity, locale=locale or "en")


def initialize_SRO_schema_data_model_in_memory_db(self, entity, redis_db):
    """Schema tables of the application's own data."""
    return _cached_schema(dm.app_data_url())


def clear_schema_cache():
    with _schema_lock:
        _schema_cache.clear()


_synonyms: dict = {}


def load_synonyms_df(locale="en"):
    """The synonyms table of a locale (the stand-in ships English only)."""
    with _schema_lock:
        df = _synonyms.get(locale)
        if df is None:
            with open(_SYNONYMS_PATH, newline="", encoding="utf-8") as fh:
                rows = [r for r in csv.reader(fh) if r and not r[0].startswith("#")]
            df = pd.DataFrame(rows[1:], columns=rows[0])
            _synonyms[locale] = df
        return df


def initialize_synonyms(locale, redis_db=None, cache_synonyms=True):
    """The synonyms table of a locale; ``cache_synonyms`` False reads the file again."""
    if not cache_synonyms:
        with _schema_lock:
            _synonyms.pop(locale, None)
    return load_synonyms_df(locale)
