"""What the words of a connector's database are (host stand-in).

Every database names its tables and columns in its own style ("InvoiceLine",
"order_lines", "state_name") and stores its own values. This module derives,
per connector and once per process:

- the words of each table and column name, split at case changes and
  underscores, with singular and plural forms ("InvoiceLine" -> "invoice
  line", "invoice lines"), as entity-type and attribute synonyms;
- common quality adjectives ("expensive", "long", "populous") as attribute
  synonyms of the columns that measure them ("UnitPrice", "length",
  "population");
- an index of the short text values stored in the database ("Texas",
  "Rock And Roll"), so the parser can tell a value typed in lower case from
  a noun, and which column holds it.

Noun lemmas and plurals come from lemminflect, whose word lists ship inside
its package: "cities" -> "city", "people" -> "person", "status" stays.
"""
from __future__ import annotations

import re
import threading
from dataclasses import dataclass, field
from functools import lru_cache
from typing import Dict, List, Tuple

import pandas as pd
import sqlalchemy as sa

from ..platform import data_mgmt_utils as dm

# Distinct values read per text column; columns with more distinct values than
# this (names of people, e-mails) are read up to it all the same.
MAX_VALUES_PER_COLUMN = 500
# Values longer than this are texts, not names a user types.
MAX_VALUE_WORDS = 5

_CASE_SPLIT = re.compile(r"[A-Z]+(?=[A-Z][a-z])|[A-Z]?[a-z]+|[A-Z]+|\d+")

# Quality adjective (and its degrees) -> words of the column names that measure it.
QUALITIES: Dict[str, Tuple[str, ...]] = {
    "expensive": ("price", "cost"),
    "cheap": ("price", "cost"),
    "costly": ("price", "cost"),
    "long": ("length", "milliseconds", "duration"),
    "short": ("length", "milliseconds", "duration"),
    "big": ("population", "size", "area", "total", "amount", "budget"),
    "large": ("area", "population", "size", "total", "amount", "budget"),
    "small": ("area", "population", "size", "total", "amount", "budget"),
    "populous": ("population",),
    "populated": ("population",),
    "high": ("height", "elevation"),
    "tall": ("height", "elevation"),
    "low": ("height", "elevation"),
    "old": ("age",),
    "young": ("age",),
    "paid": ("salary", "total"),
    "recent": ("date",),
    # Verbs that name what they measure: "costing more than 50", "earning over 90000".
    "cost": ("price", "cost"),
    "earn": ("salary", "pay", "wage", "income"),
}
# Words of the columns that tell where something is ("where is ...").
PLACE_WORDS = {"country", "city", "state", "region", "location", "address", "place", "town"}

# Degrees of the quality adjectives: word -> (adjective, "most" / "least").
SUPERLATIVES: Dict[str, Tuple[str, str]] = {
    "biggest": ("big", "most"), "largest": ("large", "most"), "smallest": ("small", "least"),
    "longest": ("long", "most"), "shortest": ("short", "least"), "highest": ("high", "most"),
    "tallest": ("tall", "most"), "lowest": ("low", "least"), "oldest": ("old", "most"),
    "youngest": ("young", "least"), "cheapest": ("cheap", "least"), "costliest": ("costly", "most"),
    "latest": ("recent", "most"), "newest": ("recent", "most"), "earliest": ("recent", "least"),
    "best paid": ("paid", "most"), "highest paid": ("paid", "most"), "worst paid": ("paid", "least"),
    "lowest paid": ("paid", "least"),
}
COMPARATIVES: Dict[str, Tuple[str, str]] = {
    "bigger": ("big", "larger"), "larger": ("large", "larger"), "smaller": ("small", "smaller"),
    "longer": ("long", "larger"), "shorter": ("short", "smaller"), "higher": ("high", "larger"),
    "taller": ("tall", "larger"), "lower": ("low", "smaller"), "older": ("old", "larger"),
    "younger": ("young", "smaller"), "cheaper": ("cheap", "smaller"), "more expensive": ("expensive", "larger"),
}


def name_words(name) -> List[str]:
    """Lower-case words of a table or column name: "InvoiceLine" -> ["invoice", "line"]."""
    words = []
    for part in re.split(r"[\s_\-.]+", str(name)):
        words.extend(w.lower() for w in _CASE_SPLIT.findall(part))
    return words


@lru_cache(maxsize=4096)
def singular(word: str) -> str:
    """The noun's lemma ("cities" -> "city"); the word itself when none is known."""
    from lemminflect import getLemma

    if not word.isalpha():
        return word
    lemmas = getLemma(word, upos="NOUN")
    return lemmas[0] if lemmas else word


@lru_cache(maxsize=4096)
def plural(word: str) -> str:
    from lemminflect import getInflection

    if not word.isalpha():
        return word
    forms = getInflection(singular(word), tag="NNS")
    return forms[0] if forms else word


def phrase_forms(words: List[str]) -> List[str]:
    """The phrase as written first, then with its last word singular and plural, and run together."""
    if not words:
        return []
    head = words[:-1]
    forms = [" ".join(words)]
    for last in (singular(words[-1]), plural(words[-1])):
        for text in (" ".join(head + [last]), "".join(head + [last])):
            if text not in forms:
                forms.append(text)
    return forms


def derived_synonym_rows(schema_entity_types: pd.DataFrame, schema_entity_attributes: pd.DataFrame) -> List[list]:
    """[term, synonym, keyword_type] rows naming this schema's tables and columns in plain words."""
    rows, seen = [], set()

    def add(term, synonym, kind):
        key = (term, synonym, kind)
        if synonym and synonym != term and key not in seen:
            seen.add(key)
            rows.append([term, synonym, kind])

    # The label itself ("invoice line") is left to the name tiers of the
    # resolution: they score the match, while a synonym decides unscored, and
    # a sentence whose terms score nothing is answered from no database.
    for name in schema_entity_types["ENTITY_TYPE_NAME"]:
        words = name_words(name)
        for form in phrase_forms(words)[1:]:
            add(name, form, "entity_type")
    attribute_names = list(dict.fromkeys(schema_entity_attributes["ENTITY_ATTR_NAME"]))
    for name in attribute_names:
        words = name_words(name)
        if words and words[-1] == "id":
            continue
        for form in phrase_forms(words)[1:]:
            add(name, form, "attribute")
    for adjective, measures in QUALITIES.items():
        # One column per adjective, the first measure the schema has: a
        # synonym naming two columns leaves the choice to chance.
        for measure in measures:
            named = [name for name in attribute_names if measure in name_words(name)]
            if named:
                add(named[0], adjective, "attribute")
                break
    return rows


# --------------------------------------------------------------------------- values

@dataclass
class Lexicon:
    """Names and values of the databases a question is asked of."""

    # lower-case value text -> [(entity type name, attribute name, value as stored)]
    values: Dict[str, List[Tuple[str, str, str]]] = field(default_factory=dict)
    # lower-case words naming a table or a column (all forms)
    names: set = field(default_factory=set)
    entity_words: set = field(default_factory=set)
    attribute_words: set = field(default_factory=set)
    # "last name" / "last names" -> "LastName": columns named in several words
    attribute_phrases: Dict[str, str] = field(default_factory=dict)
    # entity type -> the entity types it refers to (its foreign keys)
    references: Dict[str, List[str]] = field(default_factory=dict)
    # entity type -> its columns that tell where a row is ("City", "Country")
    place_columns: Dict[str, List[str]] = field(default_factory=dict)
    # entity type -> its date columns ("order_date")
    date_columns: Dict[str, List[str]] = field(default_factory=dict)
    # lower-case word naming a table -> the tables it names ("customers" -> {"customers"})
    entity_tables: Dict[str, set] = field(default_factory=dict)
    # lower-case word of a column name -> the tables that have such a column
    attribute_tables: Dict[str, set] = field(default_factory=dict)
    # lower-case names (all forms) of the columns that hold numbers (keys aside): measures of rows
    measure_words: set = field(default_factory=set)
    longest_value: int = 1

    def vocabulary(self) -> set:
        """Every lower-case word of the names and stored values (what a misspelt word may stand for)."""
        words = set(self.names)
        for text in self.values:
            words.update(text.split())
        return words

    def merge(self, other: "Lexicon") -> "Lexicon":
        for text, places in other.values.items():
            kept = self.values.setdefault(text, [])
            kept.extend(p for p in places if p not in kept)
        self.names |= other.names
        self.entity_words |= other.entity_words
        self.attribute_words |= other.attribute_words
        for phrase, name in other.attribute_phrases.items():
            self.attribute_phrases.setdefault(phrase, name)
        for name, columns in other.place_columns.items():
            self.place_columns.setdefault(name, columns)
        for name, columns in other.date_columns.items():
            self.date_columns.setdefault(name, columns)
        self.measure_words |= other.measure_words
        for mapping, others in ((self.entity_tables, other.entity_tables),
                                (self.attribute_tables, other.attribute_tables)):
            for word, tables in others.items():
                mapping.setdefault(word, set()).update(tables)
        for name, targets in other.references.items():
            kept = self.references.setdefault(name, [])
            kept.extend(t for t in targets if t not in kept)
        self.longest_value = max(self.longest_value, other.longest_value)
        return self


def _is_text_type(type_name) -> bool:
    name = str(type_name).split("(")[0].strip().upper()
    return name in {"VARCHAR", "NVARCHAR", "CHAR", "NCHAR", "TEXT", "STRING", "CLOB"}


def _is_key_column(name) -> bool:
    words = name_words(name)
    return not words or words[-1] in {"id", "eid"}


def read_lexicon(url: str, schema_tables) -> Lexicon:
    schema_entity_types, schema_entity_attributes, schema_relations = schema_tables
    lexicon = Lexicon()
    for subject, target in zip(schema_relations["SUBJECT_ENTITY_TYPE_NAME"], schema_relations["OBJECT_ENTITY_TYPE_NAME"]):
        kept = lexicon.references.setdefault(subject, [])
        if target != subject and target not in kept:
            kept.append(target)
    for name in schema_entity_types["ENTITY_TYPE_NAME"]:
        for form in phrase_forms(name_words(name)):
            lexicon.entity_words.update(form.split())
            for word in [form] + form.split()[-1:]:
                lexicon.entity_tables.setdefault(word, set()).add(name)
    for entity_type, name in zip(schema_entity_attributes["ENTITY_TYPE_NAME"],
                                 schema_entity_attributes["ENTITY_ATTR_NAME"]):
        if _is_key_column(name):
            continue
        for form in phrase_forms(name_words(name)):
            for word in set(form.split()) | {form}:
                lexicon.attribute_tables.setdefault(word, set()).add(entity_type)
    for name, type_name in zip(schema_entity_attributes["ENTITY_ATTR_NAME"],
                               schema_entity_attributes["ATTRIBUTE_TYPE_NAME"]):
        kind = str(type_name).split("(")[0].strip().upper()
        if not _is_key_column(name) and kind in {"INTEGER", "INT", "BIGINT", "SMALLINT", "NUMERIC", "DECIMAL",
                                                 "FLOAT", "REAL", "DOUBLE", "DOUBLE PRECISION"}:
            lexicon.measure_words.add(str(name).lower())
            lexicon.measure_words.update(phrase_forms(name_words(name)))
    for entity_type, name in zip(schema_entity_attributes["ENTITY_TYPE_NAME"], schema_entity_attributes["ENTITY_ATTR_NAME"]):
        if set(name_words(name)) & PLACE_WORDS and not _is_key_column(name):
            lexicon.place_columns.setdefault(entity_type, []).append(name)
    for entity_type, name, type_name in zip(schema_entity_attributes["ENTITY_TYPE_NAME"],
                                            schema_entity_attributes["ENTITY_ATTR_NAME"],
                                            schema_entity_attributes["ATTRIBUTE_TYPE_NAME"]):
        if str(type_name).split("(")[0].strip().upper() in {"DATE", "DATETIME", "TIMESTAMP"}:
            lexicon.date_columns.setdefault(entity_type, []).append(name)
    for name in schema_entity_attributes["ENTITY_ATTR_NAME"]:
        words = name_words(name)
        for form in phrase_forms(words):
            lexicon.attribute_words.update(form.split())
            if len(words) > 1 and words[-1] != "id" and " " in form:
                lexicon.attribute_phrases.setdefault(form, name)
    lexicon.names = lexicon.entity_words | lexicon.attribute_words
    engine = dm.get_engine(url)
    rows = schema_entity_attributes[["ENTITY_TYPE_NAME", "ENTITY_ATTR_NAME", "ENTITY_ATTR_DB_NAME",
                                     "ATTRIBUTE_TYPE_NAME", "ATTR_TYPE_ENTITY_TYPE_NAME"]]
    with engine.connect() as conn:
        for entity_type, attribute, column, type_name, table in rows.itertuples(index=False):
            if not _is_text_type(type_name) or _is_key_column(attribute):
                continue
            statement = (sa.select(sa.column(column)).select_from(sa.table(table)).distinct()
                         .limit(MAX_VALUES_PER_COLUMN))
            try:
                values = [v for (v,) in conn.execute(statement) if isinstance(v, str) and v.strip()]
            except sa.exc.SQLAlchemyError:
                continue
            for value in values:
                words = value.split()
                if len(words) > MAX_VALUE_WORDS or "@" in value:
                    continue
                lexicon.values.setdefault(value.lower(), []).append((entity_type, attribute, value))
                lexicon.longest_value = max(lexicon.longest_value, len(words))
    return lexicon


_lexicons: dict = {}
_lock = threading.Lock()


def lexicon_of(url: str, schema_tables) -> Lexicon:
    """The lexicon of the database at ``url`` (read once per process)."""
    with _lock:
        found = _lexicons.get(url)
    if found is None:
        found = read_lexicon(url, schema_tables)
        with _lock:
            _lexicons[url] = found
    return found


def clear_lexicons():
    with _lock:
        _lexicons.clear()
