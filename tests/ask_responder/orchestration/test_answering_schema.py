"""Loading the schema an ask is answered against, with its fallback to the application's own store."""
import sqlite3
from types import SimpleNamespace

import pytest

FALLBACK = "Schema introspection failed for \"{}\" \u2014 falling back to in-memory schema:"


@pytest.fixture
def own_schema(ar):
    return ar.initialize_SRO_schema.initialize_SRO_schema_data_model_in_memory_db(None, None, None)


@pytest.fixture
def sqlite_connector(tmp_path):
    path = tmp_path / "warehouse.db"
    with sqlite3.connect(path) as conn:
        conn.execute("CREATE TABLE depot (id INTEGER PRIMARY KEY, city TEXT)")
        conn.execute("CREATE TABLE crate (id INTEGER PRIMARY KEY, depot_id INTEGER REFERENCES depot(id))")
    return SimpleNamespace(eid=41, name="warehouse", database_name="warehouse", database_alias="",
                           database_url=f"sqlite:///{path}")


def _is_own_fallback(result, own_schema, ar):
    return (result[0] is own_schema[0] and result[1] is own_schema[1] and result[2] is own_schema[2]
            and result[3] == ar.native_data_access_dialect and result[4] is None)


def test_without_a_connector_the_own_store_answers_in_the_native_dialect(ar, log, own_schema, monkeypatch):
    monkeypatch.setattr(ar, "initialize_SRO_schema_data_model_for_answering",
                        lambda *a, **k: pytest.fail("no introspection without a connector"))
    result = ar.load_answering_schema(None, SimpleNamespace(nl_sentence_language="en"), None)
    assert len(result) == 5 and _is_own_fallback(result, own_schema, ar)
    assert log.lines == []


def test_a_connector_is_introspected_and_answered_in_sql(ar, log, sqlite_connector):
    types, attributes, relations, command_type, connector = ar.load_answering_schema(
        None, SimpleNamespace(nl_sentence_language="en"), sqlite_connector, None)
    assert sorted(types["ENTITY_TYPE_NAME"]) == ["crate", "depot"]
    assert list(relations["OBJECT_ENTITY_TYPE_NAME"]) == ["depot"]
    assert command_type == "SQL" and connector is sqlite_connector
    assert log.lines == []


@pytest.mark.parametrize("connector, shown", [
    (SimpleNamespace(database_alias="", database_name="sales_db"), "sales_db"),
    (SimpleNamespace(database_alias="Sales", database_name="sales_db"), "Sales"),
    (SimpleNamespace(), "unknown"),
])
def test_a_failed_introspection_is_logged_and_falls_back(ar, log, own_schema, monkeypatch, connector, shown):
    error = RuntimeError("cannot connect")

    def fail(DbConnector_entity, locale=None):
        raise error

    monkeypatch.setattr(ar, "initialize_SRO_schema_data_model_for_answering", fail)
    result = ar.load_answering_schema(None, SimpleNamespace(), connector)
    assert _is_own_fallback(result, own_schema, ar)
    assert log.lines == [(1, (FALLBACK.format(shown), error))]


def test_an_introspection_of_two_tables_counts_as_failed(ar, log, own_schema, monkeypatch):
    monkeypatch.setattr(ar, "initialize_SRO_schema_data_model_for_answering", lambda c, locale=None: (1, 2))
    result = ar.load_answering_schema(None, SimpleNamespace(), SimpleNamespace(database_name="x"))
    assert _is_own_fallback(result, own_schema, ar)
    assert len(log.lines) == 1 and isinstance(log.lines[0][1][1], ValueError)


def test_the_locale_is_the_sentences_language_or_none(ar, log, monkeypatch):
    seen = []
    monkeypatch.setattr(ar, "initialize_SRO_schema_data_model_for_answering",
                        lambda c, locale="unset": seen.append(locale) or ("t", "a", "r"))
    connector = SimpleNamespace(database_name="x")
    ar.load_answering_schema(None, SimpleNamespace(nl_sentence_language="es"), connector)
    ar.load_answering_schema(None, object(), connector)
    assert seen == ["es", None]


def test_passwords_of_connector_urls_never_reach_the_log(ar, log, monkeypatch):
    connector = SimpleNamespace(database_name="postgresql://ops:hunter2@db.internal/sales",
                                database_url="postgresql+psycopg://ops:hunter2@db.internal:5432/sales")

    def fail(DbConnector_entity, locale=None):
        raise RuntimeError("could not reach postgresql+psycopg://ops:hunter2@db.internal:5432/sales "
                           "(password hunter2 rejected)")

    monkeypatch.setattr(ar, "initialize_SRO_schema_data_model_for_answering", fail)
    ar.load_answering_schema(None, SimpleNamespace(), connector)
    (level, (message, error_part)), = log.lines
    logged = message + " " + str(error_part)
    assert "hunter2" not in logged
    assert "ops:***@db.internal" in logged and "password *** rejected" in logged


def test_an_unreachable_server_is_logged_without_its_password(ar, log, own_schema):
    connector = SimpleNamespace(database_alias="crm", database_url="postgresql+psycopg://ops:hunter2@127.0.0.1:1/crm")
    result = ar.load_answering_schema(None, SimpleNamespace(), connector)
    assert _is_own_fallback(result, own_schema, ar)
    assert len(log.lines) == 1 and "hunter2" not in " ".join(map(str, log.lines[0][1]))


def test_failures_of_the_in_memory_schema_reach_the_caller(ar, log, monkeypatch):
    monkeypatch.setattr(ar.initialize_SRO_schema, "initialize_SRO_schema_data_model_in_memory_db",
                        lambda self, entity, redis_db: (1, 2, 3, 4))
    with pytest.raises(ValueError, match="too many values to unpack"):
        ar.load_answering_schema(None, SimpleNamespace(), None)


@pytest.mark.parametrize("arguments", [(None, None), (None, None, None, None, None)])
def test_argument_count(ar, arguments):
    with pytest.raises(TypeError, match="load_answering_schema"):
        ar.load_answering_schema(*arguments)
