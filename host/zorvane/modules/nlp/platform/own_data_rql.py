"""RQL on the application's own data (stand-in): the value lookup and the
insert of a new entity that the answering core composes when the host's own
data is reached in RQL.

The value lookup finds whether an attribute of an entity type holds a text::

    Any ATTRIBUTE_VALUE LIMIT 1  WHERE   ENTITY is customers, ENTITY name ATTRIBUTE_VALUE,
    ENTITY name ILIKE %(attribute_value)s

Both names must be an entity type and one of its attributes in the schema; the
text is bound. The result set holds the value found.

The answering core composes one form of RQL insert: a new entity of one type,
linked by relations of the schema to existing entities chosen by eid::

    INSERT orders ORDERS :
     ORDERS customer CUSTOMERS

     WHERE
     CUSTOMERS  is customers
      , CUSTOMERS  eid IN (12)

The stand-in reads exactly that form: every name must be a plain identifier
and an entity type or relation of the own database's schema, every eid a
number. It runs it as SQL on the own database in one transaction, with every
value bound: a relation whose subject is the new entity sets the new row's
foreign key, a relation whose object it is points the related rows at it. An
eid of an entity type is its row's primary key.

As in RQL, the insert has no solution, and adds nothing, when one of the
related eid lists names no existing entity. A database refusal (a mandatory
column left empty) adds nothing either and reaches the caller as an error.
"""
from __future__ import annotations

import re
from dataclasses import dataclass, field
from typing import Dict, List

import sqlalchemy as sa

from .entity_store import RQLStatementError

_IDENTIFIER = r"[A-Za-z_][A-Za-z0-9_]*"
_TOKEN = re.compile(rf"({_IDENTIFIER})|(\d+)|([:,()])|(\S)")
_KEYWORDS = {"INSERT", "WHERE", "is", "eid", "IN"}


class EntityInsertError(RQLStatementError):
    """A statement on the own data that the stand-in does not run."""


_VALUE_LOOKUP = re.compile(
    rf"Any ATTRIBUTE_VALUE LIMIT 1  WHERE   ENTITY is ({_IDENTIFIER}), ENTITY ({_IDENTIFIER}) ATTRIBUTE_VALUE, "
    rf"ENTITY \2 ILIKE %\(attribute_value\)s")


def is_value_lookup(rql) -> bool:
    return isinstance(rql, str) and _VALUE_LOOKUP.fullmatch(rql) is not None


def execute_value_lookup(rql, parameters, engine):
    """The first value of the attribute that is like the bound text; empty when none."""
    entity_type, attribute = _VALUE_LOOKUP.fullmatch(rql).groups()
    if "attribute_value" not in (parameters or {}):
        raise EntityInsertError("RQL parameters missing: attribute_value")
    types, attributes, _ = _schema_tables(engine)
    rows = attributes[(attributes["ENTITY_TYPE_NAME"] == entity_type) & (attributes["ENTITY_ATTR_NAME"] == attribute)]
    if rows.empty:
        raise EntityInsertError(f"the schema has no attribute {attribute} of {entity_type}")
    table_name = types.loc[types["ENTITY_TYPE_NAME"] == entity_type, "ENTITY_TYPE_DB_NAME"].iloc[0]
    table = sa.Table(table_name, sa.MetaData(), autoload_with=engine)
    column = table.c[rows.iloc[0]["ENTITY_ATTR_DB_NAME"]]
    statement = sa.select(column).where(sa.cast(column, sa.String).ilike(parameters["attribute_value"])).limit(1)
    with engine.connect() as conn:
        return conn.execute(statement).scalars().all()


@dataclass
class InsertedEntity:
    """A new entity as a result set holds it."""

    entity_type: str
    eid: int

    def __repr__(self):
        return f"<{self.entity_type} {self.eid}>"


@dataclass
class _Restriction:
    entity_type: str = ""
    eids: List[int] = field(default_factory=list)


@dataclass
class _Insert:
    entity_type: str
    variable: str
    relations: List[tuple]  # (subject variable, relation name, object variable)
    restrictions: Dict[str, List[_Restriction]]


def is_entity_insert(rql) -> bool:
    return isinstance(rql, str) and rql.lstrip().startswith("INSERT ")


def _tokens(text):
    tokens = []
    for identifier, number, sign, other in _TOKEN.findall(text):
        if other:
            raise EntityInsertError(f"unexpected character {other!r} in the insert")
        tokens.append(("id", identifier) if identifier else ("num", int(number)) if number else ("sign", sign))
    return tokens


class _Reader:
    def __init__(self, tokens):
        self.tokens, self.at = tokens, 0

    def peek(self):
        return self.tokens[self.at] if self.at < len(self.tokens) else (None, None)

    def take(self, kind, value=None):
        token = self.peek()
        if token[0] != kind or (value is not None and token[1] != value):
            raise EntityInsertError(f"expected {value or kind} in the insert, found {token[1]!r}")
        self.at += 1
        return token[1]

    def name(self):
        token = self.take("id")
        if token in _KEYWORDS:
            raise EntityInsertError(f"{token!r} is no name")
        return token

    def done(self):
        return self.at >= len(self.tokens)


def parse_entity_insert(rql) -> _Insert:
    r = _Reader(_tokens(rql))
    r.take("id", "INSERT")
    entity_type, variable = r.name(), r.name()
    r.take("sign", ":")
    relations = []
    while r.peek() != ("id", "WHERE"):
        if relations:
            r.take("sign", ",")
        relations.append((r.name(), r.name(), r.name()))
    r.take("id", "WHERE")
    restrictions: Dict[str, List[_Restriction]] = {}
    while not r.done():
        if restrictions:
            r.take("sign", ",")
        restricted = r.name()
        r.take("id", "is")
        restriction = _Restriction(entity_type=r.name())
        r.take("sign", ",")
        if r.name() != restricted:
            raise EntityInsertError("an eid test must follow the type test of its variable")
        r.take("id", "eid")
        r.take("id", "IN")
        r.take("sign", "(")
        restriction.eids.append(r.take("num"))
        while r.peek() == ("sign", ","):
            r.take("sign", ",")
            restriction.eids.append(r.take("num"))
        r.take("sign", ")")
        restrictions.setdefault(restricted, []).append(restriction)
    return _Insert(entity_type, variable, relations, restrictions)


def _schema_tables(engine):
    from ..nlp_chat_logic.initialize_SRO_schema import build_schema_tables

    return build_schema_tables(engine)


def _related_end(insert, subject, obj):
    """(direction, related variable) of one relation of the insert."""
    if obj == insert.variable:
        # A relation from the type to itself names the new variable on both
        # sides; its restriction then selects the related entities.
        return "from", subject
    if subject == insert.variable:
        return "to", obj
    raise EntityInsertError("every relation of an insert must involve the new entity")


def _related_type_and_eids(insert, variable):
    restrictions = insert.restrictions.get(variable)
    if not restrictions:
        raise EntityInsertError(f"no eids are given for {variable}")
    types = {r.entity_type for r in restrictions}
    if len(types) != 1:
        raise EntityInsertError(f"{variable} is given more than one entity type")
    eids = [eid for eid in restrictions[0].eids]
    # One variable tested against several lists stands for the entities in all of them.
    for other in restrictions[1:]:
        eids = [eid for eid in eids if eid in other.eids]
    return types.pop(), list(dict.fromkeys(eids))


def _relation_row(relations, subject_type, name, object_type):
    rows = relations[(relations["SUBJECT_ENTITY_TYPE_NAME"] == subject_type)
                     & (relations["ENTITY_RELATION_NAME"] == name)
                     & (relations["OBJECT_ENTITY_TYPE_NAME"] == object_type)]
    if rows.empty:
        raise EntityInsertError(f"the schema has no relation {subject_type} {name} {object_type}")
    row = rows.iloc[0]
    if len(row["SUBJECT_ENTITY_TYPE_COLUMNS"]) != 1 or len(row["OBJECT_ENTITY_TYPE_COLUMNS"]) != 1:
        raise EntityInsertError(f"the relation {name} joins on more than one column")
    return row["SUBJECT_ENTITY_TYPE_COLUMNS"][0], row["OBJECT_ENTITY_TYPE_COLUMNS"][0]


def execute_entity_insert(rql, engine):
    """Runs the insert; answers the new entities (none when the insert had no solution)."""
    insert = parse_entity_insert(rql)
    types, _, relations = _schema_tables(engine)
    table_of = dict(zip(types["ENTITY_TYPE_NAME"], types["ENTITY_TYPE_DB_NAME"]))
    if insert.entity_type not in table_of:
        raise EntityInsertError(f"the schema has no entity type {insert.entity_type}")
    if insert.variable in insert.restrictions and not any(s == o == insert.variable for s, _, o in insert.relations):
        raise EntityInsertError("the new entity cannot be restricted")

    metadata = sa.MetaData()

    def table(entity_type):
        if entity_type not in table_of:
            raise EntityInsertError(f"the schema has no entity type {entity_type}")
        return sa.Table(table_of[entity_type], metadata, autoload_with=engine)

    def primary_key(t):
        columns = list(t.primary_key.columns)
        if len(columns) != 1:
            raise EntityInsertError(f"{t.name} has no single-column key to serve as eid")
        return columns[0]

    new_table = table(insert.entity_type)
    plan = []
    for subject, name, obj in insert.relations:
        direction, related_variable = _related_end(insert, subject, obj)
        related_type, eids = _related_type_and_eids(insert, related_variable)
        subject_type, object_type = ((insert.entity_type, related_type) if direction == "to"
                                     else (related_type, insert.entity_type))
        subject_column, object_column = _relation_row(relations, subject_type, name, object_type)
        plan.append((direction, table(related_type), eids, subject_column, object_column))

    with engine.begin() as conn:
        values, updates = {}, []
        for direction, related_table, eids, subject_column, object_column in plan:
            key = primary_key(related_table)
            if direction == "to":
                # The new row refers to the related entity by the column the relation joins on.
                targets = conn.execute(sa.select(related_table.c[object_column]).where(key.in_(eids))).scalars().all()
                if not targets:
                    return []
                if len(set(targets)) != 1:
                    raise EntityInsertError(f"{subject_column} of the new entity holds one entity, not {len(targets)}")
                values[subject_column] = targets[0]
            else:
                found = conn.execute(sa.select(key).where(key.in_(eids))).scalars().all()
                if not found:
                    return []
                updates.append((related_table, key, found, subject_column, object_column))
        new_key = primary_key(new_table)
        inserted = conn.execute(sa.insert(new_table).values(**values).returning(*new_table.c)).one()._mapping
        for related_table, key, eids, subject_column, object_column in updates:
            conn.execute(sa.update(related_table).where(key.in_(eids))
                         .values({subject_column: inserted[new_table.c[object_column]]}))
    return [InsertedEntity(insert.entity_type, inserted[new_key])]
