"""The host's entity store as the answering core reaches it (stand-in).

The core records answers in RQL. The stand-in has no RQL interpreter: it knows
the few statements the core sends, each by its exact text, and runs each as
SQL on the store's tables (``zorvane.modules.nlp.models``), with every value
bound from the statement's parameter mapping. The other forms it runs are the
value lookup and the insert of a new entity on the application's own data
(``own_data_rql``). Any other text is refused.

Result sets hold rows of store entities (the SQLModel rows, detached from their
session): ``rowcount``, ``rows`` (eids), ``get_entity(row, col)``; an empty one
is false.
"""
from __future__ import annotations

import datetime as _dt
import re

import sqlalchemy as sa
from sqlalchemy.exc import OperationalError
from sqlmodel import Session, SQLModel, select

from .views_utils import vq_log

# --------------------------------------------------------------------------- statements

_ANSWER_ASSIGNMENTS = (
    "DBQUERY nl_answer_name %(nl_answer_name)s , DBQUERY nl_sentence %(nl_sentence)s , "
    "DBQUERY nl_answer_description %(nl_sentence)s , DBQUERY nl_sentence_language %(nl_sentence_language)s , "
    "DBQUERY db_query_dialect %(db_query_dialect)s , DBQUERY db_query_string %(db_query_text)s , "
    "DBQUERY action_to_execute %(action_to_execute)s , DBQUERY nl_answer_labels %(nl_answer_labels)s , "
    "DBQUERY nl_answer_content_json %(nl_answer_content_json)s"
)

UPDATE_ANSWER = (
    "SET   " + _ANSWER_ASSIGNMENTS + "    WHERE   DBQUERY is NLAnswer , DBQUERY nl_answer_name %(nl_answer_name)s , "
    "DBQUERY nl_sentence_language %(nl_sentence_language)s , DBQUERY db_query_dialect %(db_query_dialect)s , "
    "DBQUERY action_to_execute %(action_to_execute)s , DBQUERY nl_answer_labels %(nl_answer_labels)s "
)
UPDATE_SENTENCE_RESTRICTION = ", NL_SENTENCE is NLSentence , NL_SENTENCE eid %(entity_eid)s , NL_SENTENCE is_interpreted_as DBQUERY "

INSERT_ANSWER_UNLESS_DUPLICATE = (
    "INSERT NLAnswer DBQUERY :   " + _ANSWER_ASSIGNMENTS + "    WHERE   NOT EXISTS (        "
    "OTHER_DBQUERY is_instance_of NLAnswer ,      OTHER_DBQUERY nl_sentence %(nl_sentence)s ,      "
    "OTHER_DBQUERY nl_sentence_language %(nl_sentence_language)s ,      "
    "OTHER_DBQUERY db_query_dialect %(db_query_dialect)s ,      OTHER_DBQUERY action_to_execute %(action_to_execute)s "
)
INSERT_SENTENCE_RESTRICTION = (
    ", NL_SENTENCE is NLSentence , NL_SENTENCE eid %(entity_eid)s , NL_SENTENCE is_interpreted_as OTHER_DBQUERY "
)
INSERT_CLOSING = "               ) "

# An answer for an entity that is not a sentence is always a new record.
INSERT_ANSWER = "INSERT NLAnswer DBQUERY :   " + _ANSWER_ASSIGNMENTS + " "

LINK_ANSWER_TO_SENTENCE = (
    "SET   NL_SENTENCE is_interpreted_as DBQUERY    WHERE   DBQUERY is NLAnswer , DBQUERY eid %(db_query_eid)s , "
    "NL_SENTENCE is NLSentence , NL_SENTENCE eid %(nl_sentence_eid)s , NOT EXISTS (        "
    "NL_SENTENCE is_interpreted_as DBQUERY                ) "
)

# At most one connector per answer: an answer linked to any connector is left as it is.
LINK_ANSWER_TO_CONNECTOR = (
    "SET   DBQUERY connects_via_db_connection DB_CONNECTOR   WHERE   DBQUERY is NLAnswer , "
    "DBQUERY eid %(NLAnswer_entity_eid)s , DB_CONNECTOR is DbConnector , DB_CONNECTOR eid %(DbConnector_entity_eid)s , "
    "NOT EXISTS (        DBQUERY2 connects_via_db_connection DB_CONNECTOR2 ,      DBQUERY2 eid %(NLAnswer_entity_eid)s ,"
    "      DB_CONNECTOR2 eid %(DbConnector_entity_eid)s                ) , NOT EXISTS (        "
    "DBQUERY connects_via_db_connection OTHER_DB_CONNECTOR                ) "
)

_PLACEHOLDER = re.compile(r"%\((\w+)\)s")


class RQLStatementError(ValueError):
    """A statement the stand-in's entity store does not run."""


# --------------------------------------------------------------------------- result sets

class EntityTypeRecord:
    """The entity-type record an entity is an instance of."""

    def __init__(self, name):
        self.eid = None
        self.name = name

    def __repr__(self):
        return f"<EntityType {self.name}>"


class ResultSet:
    """Rows of entities answered by a statement."""

    def __init__(self, entity_rows=()):
        self._entity_rows = [list(row) for row in entity_rows]

    @property
    def rowcount(self):
        return len(self._entity_rows)

    @property
    def rows(self):
        return [[getattr(entity, "eid", None) for entity in row] for row in self._entity_rows]

    def get_entity(self, row, col):
        return self._entity_rows[row][col]

    def __len__(self):
        return self.rowcount

    def __iter__(self):
        return iter(self.rows)

    def __getitem__(self, index):
        return self.rows[index]

    def __repr__(self):
        return f"<ResultSet {self.rows}>"


class ValueResultSet(ResultSet):
    """Rows of plain values (attribute values of the own data), not entities."""

    @property
    def rows(self):
        return [list(row) for row in self._entity_rows]


# --------------------------------------------------------------------------- tables

def _models():
    from .. import models

    return models


def store_engine():
    from .data_mgmt_utils import host_store_engine

    return host_store_engine()


def _load(engine, model, eids):
    """The store entities of ``model`` with these eids, in the order given."""
    eids = [eid for eid in eids if eid is not None]
    if not eids:
        return []
    with Session(engine, expire_on_commit=False) as session:
        found = {row.eid: row for row in session.exec(select(model).where(model.eid.in_(eids))).all()}
        session.expunge_all()
    return [found[eid] for eid in eids if eid in found]


def _answer_values(p, with_date=False):
    values = {
        "nl_answer_name": p["nl_answer_name"],
        "nl_sentence": p["nl_sentence"],
        "nl_answer_description": p["nl_sentence"],
        "nl_sentence_language": p["nl_sentence_language"],
        "db_query_dialect": p["db_query_dialect"],
        "db_query_string": p["db_query_text"],
        "action_to_execute": p["action_to_execute"],
        "nl_answer_labels": p["nl_answer_labels"],
        "nl_answer_content_json": p["nl_answer_content_json"],
    }
    if with_date:
        values["creation_date"] = _dt.datetime.now(_dt.timezone.utc).replace(tzinfo=None)
    return values


def _answers_of_sentence(sentence_eid, answer_eid_column):
    """``NL_SENTENCE is NLSentence , NL_SENTENCE eid X , NL_SENTENCE is_interpreted_as <answer>``."""
    m = _models()
    link, sentence = m.is_interpreted_as.__table__, m.NLSentence.__table__
    return sa.exists(
        sa.select(link.c.eid_from)
        .join(sentence, sentence.c.eid == link.c.eid_from)
        .where(link.c.eid_from == sentence_eid, link.c.eid_to == answer_eid_column)
    )


def _update_answer(conn, p, restricted):
    answer = _models().NLAnswer.__table__
    conditions = [
        answer.c.nl_answer_name == p["nl_answer_name"],
        answer.c.nl_sentence_language == p["nl_sentence_language"],
        answer.c.db_query_dialect == p["db_query_dialect"],
        answer.c.action_to_execute == p["action_to_execute"],
        answer.c.nl_answer_labels == p["nl_answer_labels"],
    ]
    if restricted:
        conditions.append(_answers_of_sentence(p["entity_eid"], answer.c.eid))
    statement = sa.update(answer).where(*conditions).values(**_answer_values(p)).returning(answer.c.eid)
    return sorted(row[0] for row in conn.execute(statement)), _models().NLAnswer


def _insert_answer(conn, p, guarded, restricted):
    answer = _models().NLAnswer.__table__
    values = _answer_values(p, with_date=True)
    if not guarded:
        statement = sa.insert(answer).values(**values).returning(answer.c.eid)
    else:
        other = answer.alias("other_answer")
        duplicate = sa.select(other.c.eid).where(
            other.c.nl_sentence == p["nl_sentence"],
            other.c.nl_sentence_language == p["nl_sentence_language"],
            other.c.db_query_dialect == p["db_query_dialect"],
            other.c.action_to_execute == p["action_to_execute"],
        )
        if restricted:
            duplicate = duplicate.where(_answers_of_sentence(p["entity_eid"], other.c.eid))
        # One statement: the duplicate test and the insert cannot be split by another writer.
        source = sa.select(*[sa.literal(value, answer.c[name].type).label(name) for name, value in values.items()])
        statement = (
            sa.insert(answer).from_select(list(values), source.where(~sa.exists(duplicate))).returning(answer.c.eid)
        )
    return [row[0] for row in conn.execute(statement)], _models().NLAnswer


def _link_answer_to_sentence(conn, p):
    m = _models()
    link, sentence, answer = m.is_interpreted_as.__table__, m.NLSentence.__table__, m.NLAnswer.__table__
    already = sa.select(link.c.eid_from).where(link.c.eid_from == sentence.c.eid, link.c.eid_to == answer.c.eid)
    # Each side is one row (its eid is given): the cross join pairs them.
    source = sa.select(sentence.c.eid, answer.c.eid).select_from(sentence.join(answer, sa.true())).where(
        answer.c.eid == p["db_query_eid"], sentence.c.eid == p["nl_sentence_eid"], ~sa.exists(already)
    )
    statement = sa.insert(link).from_select(["eid_from", "eid_to"], source).returning(link.c.eid_from, link.c.eid_to)
    return [tuple(row) for row in conn.execute(statement)], (m.NLSentence, m.NLAnswer)


def _link_answer_to_connector(conn, p):
    m = _models()
    link, answer, connector = (
        m.connects_via_db_connection.__table__, m.NLAnswer.__table__, m.DbConnector.__table__)
    any_link = sa.select(link.c.eid_from).where(link.c.eid_from == answer.c.eid)
    source = sa.select(answer.c.eid, connector.c.eid).select_from(answer.join(connector, sa.true())).where(
        answer.c.eid == p["NLAnswer_entity_eid"], connector.c.eid == p["DbConnector_entity_eid"], ~sa.exists(any_link)
    )
    statement = sa.insert(link).from_select(["eid_from", "eid_to"], source).returning(link.c.eid_from, link.c.eid_to)
    return [tuple(row) for row in conn.execute(statement)], (m.NLAnswer, m.DbConnector)


_STATEMENTS = {
    UPDATE_ANSWER: lambda conn, p: _update_answer(conn, p, restricted=False),
    UPDATE_ANSWER + UPDATE_SENTENCE_RESTRICTION: lambda conn, p: _update_answer(conn, p, restricted=True),
    INSERT_ANSWER_UNLESS_DUPLICATE + INSERT_CLOSING:
        lambda conn, p: _insert_answer(conn, p, guarded=True, restricted=False),
    INSERT_ANSWER_UNLESS_DUPLICATE + INSERT_SENTENCE_RESTRICTION + INSERT_CLOSING:
        lambda conn, p: _insert_answer(conn, p, guarded=True, restricted=True),
    INSERT_ANSWER: lambda conn, p: _insert_answer(conn, p, guarded=False, restricted=False),
    LINK_ANSWER_TO_SENTENCE: _link_answer_to_sentence,
    LINK_ANSWER_TO_CONNECTOR: _link_answer_to_connector,
}


def accepted_statements():
    """The statement texts the store runs."""
    return list(_STATEMENTS)


def _entity_rows(engine, keys, models):
    """Result rows of entities from rows of eids (one model per column)."""
    if not isinstance(models, tuple):
        keys, models = [(k,) for k in keys], (models,)
    columns = [_load(engine, model, [row[i] for row in keys]) for i, model in enumerate(models)]
    by_eid = [{entity.eid: entity for entity in column} for column in columns]
    return [[by_eid[i][eid] for i, eid in enumerate(row)] for row in keys
            if all(eid in by_eid[i] for i, eid in enumerate(row))]


def execute_rql(rql, parameters, max_retries=0, engine=None):
    """Run one known statement; answers a ResultSet.

    Raises RQLStatementError for a statement it does not know or a parameter
    the statement names but the mapping lacks; database errors propagate.
    """
    handler = _STATEMENTS.get(rql)
    if handler is None:
        from . import own_data_rql
        from .data_mgmt_utils import app_data_engine

        try:
            if own_data_rql.is_value_lookup(rql):
                return ValueResultSet([[value] for value in
                                       own_data_rql.execute_value_lookup(rql, parameters, app_data_engine())])
            if own_data_rql.is_entity_insert(rql):
                # A new entity of the application's own data, linked to existing ones.
                return ResultSet([[entity] for entity in own_data_rql.execute_entity_insert(rql, app_data_engine())])
        except own_data_rql.EntityInsertError as exc:
            raise RQLStatementError(f"the stand-in entity store does not run this RQL statement: {rql!r} "
                                    f"({exc})") from exc
        raise RQLStatementError(f"the stand-in entity store does not run this RQL statement: {rql!r}")
    parameters = dict(parameters or {})
    missing = sorted({name for name in _PLACEHOLDER.findall(rql) if name not in parameters})
    if missing:
        raise RQLStatementError(f"RQL parameters missing: {', '.join(missing)}")
    engine = engine or store_engine()
    attempts = 1 + max(int(max_retries or 0), 0)
    for attempt in range(attempts):
        try:
            with engine.begin() as conn:
                keys, models = handler(conn, parameters)
            break
        except OperationalError:
            # A busy store (another writer holds the file) is worth another try.
            if attempt + 1 >= attempts:
                raise
    return ResultSet(_entity_rows(engine, keys, models))


# --------------------------------------------------------------------------- relations of an entity

def _relation_tables():
    m = _models()
    return {
        "is_interpreted_as": (m.is_interpreted_as, m.NLSentence, m.NLAnswer),
        "connects_via_db_connection": (m.connects_via_db_connection, m.NLAnswer, m.DbConnector),
    }


def related(entity, rtype, role="subject"):
    """Entities related to ``entity`` by ``rtype`` in ``role``, as a ResultSet."""
    m = _models()
    if rtype == "is_instance_of":
        if role != "subject":
            raise RQLStatementError("is_instance_of is only asked from its subject")
        entity_types = (m.NLSentence, m.NLAnswer, m.DbConnector)
        name = next((cls.__name__ for cls in entity_types if isinstance(entity, cls)), None)
        return ResultSet([[EntityTypeRecord(name)]] if name else [])
    relations = _relation_tables()
    if rtype not in relations or role not in ("subject", "object"):
        raise RQLStatementError(f"the stand-in entity store has no relation {rtype!r} in role {role!r}")
    link, subject_model, object_model = relations[rtype]
    mine, theirs, other_model = (
        (link.eid_from, link.eid_to, object_model) if role == "subject" else (link.eid_to, link.eid_from, subject_model))
    engine = store_engine()
    with Session(engine) as session:
        eids = sorted(session.exec(select(theirs).where(mine == entity.eid)).all())
    return ResultSet([[e] for e in _load(engine, other_model, eids)])


# --------------------------------------------------------------------------- ORM statements on the store

def is_store_statement(statement):
    """True for a new store model object, or a statement that reads or writes only store tables."""
    if isinstance(statement, SQLModel):
        return type(statement).__table__.metadata is SQLModel.metadata
    if not isinstance(statement, sa.sql.ClauseElement) or isinstance(statement, sa.sql.elements.TextClause):
        return False
    _models()
    store_tables = set(SQLModel.metadata.tables.values())
    tables = sa.sql.util.find_tables(statement, include_crud=True, include_joins=True)
    tables = [t for t in tables if isinstance(t, sa.Table)]
    return bool(tables) and all(t in store_tables for t in tables)


def execute_orm(statement, parameters=None, max_retries=0, engine=None):
    """Run an ORM select or update on the store, or add a new model object.

    Answers the rows: model objects for a select of one model (detached from
    the session), the added object for an add, nothing for an update.
    """
    engine = engine or store_engine()
    attempts = 1 + max(int(max_retries or 0), 0)
    for attempt in range(attempts):
        try:
            with Session(engine, expire_on_commit=False) as session:
                if isinstance(statement, SQLModel):
                    session.add(statement)
                    session.commit()
                    session.refresh(statement)
                    session.expunge(statement)
                    return [statement]
                if getattr(statement, "is_select", False):
                    rows = list(session.exec(statement, params=parameters or {}).all())
                    session.expunge_all()
                    return rows
                session.execute(statement, parameters or {})
                session.commit()
                return []
        except OperationalError:
            if attempt + 1 >= attempts:
                raise
    return []


__all__ = [
    "EntityTypeRecord", "RQLStatementError", "ResultSet", "ValueResultSet", "accepted_statements",
    "execute_orm", "execute_rql", "is_store_statement", "related",
]
