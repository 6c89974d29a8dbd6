"""Schema tables of a database, built by SQLAlchemy introspection (stand-in).

Every table becomes an entity type, every column an attribute and every
foreign key a relation from the referencing table (subject) to the referenced
one (object), mandatory for the subject ("1*") when the key may not be empty
and optional ("?*") otherwise.  The column sets are the ones the answering core reads; a
relation's SUBJECT_/OBJECT_ENTITY_TYPE_COLUMNS cells are lists of column names,
the i-th subject column joining the i-th object column.
"""
from __future__ import annotations

import contextvars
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
                    "ENTITY_RELATION", "ENTITY_RELATION_DB_NAME", "CARDINALITY", "COMPOSITE",
                    "SUBJECT_ENTITY_TYPE_COLUMNS", "OBJECT_ENTITY_TYPE_COLUMNS"]
SYNONYM_COLUMNS = ["term", "synonym", "keyword_type"]

_SYNONYMS_PATH = Path(__file__).resolve().parent.parent / "platform" / "synonyms.csv"


def _locale_name(name: str) -> str:
    """The name in plain words: "order_lines" -> "order lines", "InvoiceLine" -> "invoice line"."""
    from .schema_lexicon import name_words

    words = name_words(name)
    return " ".join(words) if words else name.replace("_", " ")


def _main_attribute(table_name, columns, pk):
    """The column that names a row: "name", else a text column called like a
    name or title ("Title", "city_name", "FirstName"), else the first text
    column, else the key."""
    from .schema_lexicon import name_words

    names = [c["name"] for c in columns]
    if "name" in names:
        return "name"
    texts = [c["name"] for c in columns if c["name"] not in pk and isinstance(c["type"], sa.String)]
    for wanted in ("name", "title"):
        for name in texts:
            if wanted in name_words(name):
                return name
    if texts:
        return texts[0]
    return pk[0] if pk else (names[0] if names else "")


def _implied_foreign_keys(table, column_names, keys, declared):
    """Joins that a schema without declared foreign keys states by its column names.

    A column spelled like another table's one-column primary key ("state_id",
    "StateId"), or like that table's name followed by "id" when the key is
    plain "id", refers to that table: databases loaded from files declare no
    keys, yet their tables must still be joined.
    """
    covered = {c for local, _, _ in declared for c in local}
    own_key = set(keys.get(table) or [])
    implied = []
    for column in column_names[table]:
        if column in covered or column in own_key:
            continue
        folded = column.replace("_", "").lower()
        for other in sorted(column_names):
            other_key = keys.get(other) or []
            if other == table or len(other_key) != 1:
                continue
            key = other_key[0]
            if folded == key.replace("_", "").lower() or (
                    key.lower() == "id" and folded == other.replace("_", "").lower() + "id"):
                implied.append(([column], other, [key]))
                break
    return implied


def build_schema_tables(engine):
    """(entity types, attributes, relations) of the database behind ``engine``."""
    inspector = sa.inspect(engine)
    type_rows, attr_rows, rel_rows = [], [], []
    declared, keys, column_names, nullable = {}, {}, {}, {}
    for table in sorted(inspector.get_table_names()):
        columns = inspector.get_columns(table)
        pk = inspector.get_pk_constraint(table).get("constrained_columns") or []
        table_locale = _locale_name(table)
        type_rows.append([table, table_locale, table, str([_main_attribute(table, columns, pk)])])
        for col in columns:
            valid = getattr(col["type"], "enums", None)
            attr_rows.append([table, table_locale, col["name"], _locale_name(col["name"]), col["name"],
                              str(col["type"]), table, json.dumps(list(valid)) if valid else "", ""])
        foreign_keys = [(fk["constrained_columns"], fk["referred_table"], fk["referred_columns"])
                        for fk in inspector.get_foreign_keys(table)]
        declared[table] = foreign_keys
        keys[table] = pk
        column_names[table] = [c["name"] for c in columns]
        nullable[table] = {c["name"]: c.get("nullable", True) for c in columns}
    for table in sorted(declared):
        foreign_keys = declared[table] + _implied_foreign_keys(table, column_names, keys, declared[table])
        for local, target, referred in foreign_keys:
            relation = local[0][:-3] if len(local) == 1 and local[0].endswith("_id") else "_".join(local)
            # A row refers to at most one target; to exactly one when the key may not be empty.
            cardinality = "?*" if any(nullable[table].get(c, True) for c in local) else "1*"
            rel_rows.append([table, _locale_name(table), relation, _locale_name(relation), target,
                             _locale_name(target), f"{table} {relation} {target}", table, cardinality,
                             # a foreign key joins two entity types; none is a part of the other
                             False, list(local), list(referred)])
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
        # Threads that built at once all go on with the first one's tables:
        # the host shares one set of schema tables per database.
        with _schema_lock:
            tables = _schema_cache.setdefault(url, tables)
    return tables


# The connector whose schema was handed out last on this thread or task: the
# query conversion loads each connector's tables when its turn comes, so the
# host's classification services that it calls next learn from that database.
current_connector = contextvars.ContextVar("zorvane_schema_connector", default=None)


def initialize_SRO_schema_data_model_from_db(DbConnector_entity, locale="en"):
    """Schema tables of a connector's database; raises when it cannot be introspected."""
    tables = _cached_schema(dm.connector_url(DbConnector_entity))
    current_connector.set(DbConnector_entity)
    return tables


def initialize_SRO_schema_data_model_for_answering(DbConnector_entity, locale=None):
    return initialize_SRO_schema_data_model_from_db(DbConnector_entity, locale=locale or "en")


def initialize_SRO_schema_data_model_in_memory_db(self, entity, redis_db):
    """Schema tables of the application's own data."""
    tables = _cached_schema(dm.app_data_url())
    current_connector.set(None)
    return tables


def clear_schema_cache():
    with _schema_lock:
        _schema_cache.clear()


_synonyms: dict = {}
# (shipped rows, schema tables...) ids -> (those objects, the synonyms table made of them)
_synonyms_for_schemas: dict = {}

# Kinds of synonym rows that name a database's own tables and columns; the
# others (keywords, relation verbs) hold for every database.
_SCHEMA_KEYWORD_TYPES = {"entity_type", "entity_type_from_attribute_values", "attribute"}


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


# The synonyms of the databases the ask being answered may use, set when its
# text is parsed: the sentences of the ask are then mapped with the same words
# they were read with.
_ask_synonyms = contextvars.ContextVar("zorvane_ask_synonyms", default=None)


def use_ask_synonyms(locale, synonyms_df):
    _ask_synonyms.set((locale, synonyms_df))


def initialize_synonyms(locale, redis_db=None, cache_synonyms=True):
    """The synonyms table of a locale: for the ask being answered, the rows that
    name its databases' tables and columns too; ``cache_synonyms`` False reads
    the file again."""
    if not cache_synonyms:
        with _schema_lock:
            _synonyms.pop(locale, None)
    current = _ask_synonyms.get()
    if current is not None and current[0] == locale and cache_synonyms:
        return current[1]
    return load_synonyms_df(locale)


def synonyms_for_schema(synonyms_df, schema_entity_types, schema_entity_attributes):
    """The synonyms of one database: the shipped rows that name its own tables and
    columns (the sample's "client" names a table only where one is called
    "customers"), every other shipped row, and rows derived from its names."""
    from .schema_lexicon import derived_synonym_rows

    tables = set(schema_entity_types["ENTITY_TYPE_NAME"])
    attributes = set(schema_entity_attributes["ENTITY_ATTR_NAME"])

    def applies(row):
        if row.keyword_type in ("entity_type", "entity_type_from_attribute_values"):
            return row.term in tables
        if row.keyword_type == "attribute":
            return row.term in attributes
        return True

    kept = synonyms_df[[applies(r) for r in synonyms_df.itertuples(index=False)]]
    known = {(r.term, r.synonym, r.keyword_type) for r in kept.itertuples(index=False)}
    derived = [r for r in derived_synonym_rows(schema_entity_types, schema_entity_attributes) if tuple(r) not in known]
    return kept, pd.DataFrame(derived, columns=SYNONYM_COLUMNS)


def load_synonyms_df_for_schemas(locale, schemas):
    """The synonyms table for the databases a question may be answered from.

    ``schemas`` is a list of (entity types, attributes, relations); keyword
    rows come once, each database adds the rows that name its own schema.
    """
    shipped = load_synonyms_df(locale)
    # The schema tables of a database are shared while it is unchanged, so the
    # table made for the same shipped rows and schema tables is made once (the
    # key's objects are kept with it, so that their ids are not reused meanwhile).
    inputs = (shipped, *[table for schema in schemas for table in schema[:2]])
    key = tuple(id(obj) for obj in inputs)
    with _schema_lock:
        made = _synonyms_for_schemas.get(key)
    if made is not None and all(a is b for a, b in zip(made[0], inputs)):
        return made[1].copy()
    generic = shipped[~shipped["keyword_type"].isin(_SCHEMA_KEYWORD_TYPES)]
    parts = [generic]
    for schema_entity_types, schema_entity_attributes, _ in schemas:
        kept, derived = synonyms_for_schema(shipped, schema_entity_types, schema_entity_attributes)
        parts.append(kept[kept["keyword_type"].isin(_SCHEMA_KEYWORD_TYPES)])
        parts.append(derived)
    combined = pd.concat(parts, ignore_index=True).drop_duplicates(ignore_index=True)
    with _schema_lock:
        if len(_synonyms_for_schemas) >= 64:
            _synonyms_for_schemas.clear()
        _synonyms_for_schemas[key] = (inputs, combined)
    return combined.copy()
