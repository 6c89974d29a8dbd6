"""SQL text literals are written for the target database's dialect.

A user's words end up between single quotes. MySQL and MariaDB (in their
default mode) also read a backslash there as an escape, so a value ending in a
backslash would close the literal early and let the rest of the words become
SQL. Each literal is checked against what SQLAlchemy's own compiler renders
for the same value in the same dialect; SQLite and PostgreSQL text stays
standard SQL (single quotes doubled, nothing else).
"""
import contextlib
from types import SimpleNamespace

import pytest
import sqlalchemy as sa
from sqlalchemy.dialects import mysql, postgresql, sqlite

from zorvane.modules.nlp.platform import data_mgmt_utils as dm

from ...mysql import mysql_server_url
from ..query_conversion.test_query_conversion import ENTRY, needs_pipeline, parsed


def _no_attribute_named(*args, **kwargs):
    return "", [], [], 0


def _mysql_without_backslash_escapes():
    dialect = mysql.dialect()
    dialect._backslash_escapes = False  # what a connection in NO_BACKSLASH_ESCAPES mode sets
    return dialect


DIALECTS = {
    "sqlite": sqlite.dialect,
    "postgresql": postgresql.dialect,
    "mysql": mysql.dialect,
    "mariadb": lambda: mysql.dialect(is_mariadb=True),
    "mysql NO_BACKSLASH_ESCAPES": _mysql_without_backslash_escapes,
}

VALUES = [
    "Paris",
    "O'Hara",
    "Paris\\",  # a trailing backslash: the attack on MySQL
    "x\\';--",  # one word: the composer splits phrases into words
    "a\\\\b",
    "50%",
]


@contextlib.contextmanager
def target_dialect(sm, dialect):
    token = sm._sql_text_dialect.set(dialect)
    try:
        yield
    finally:
        sm._sql_text_dialect.reset(token)


@pytest.fixture
def compose_literal(sm, sample_schema, synonyms_df, monkeypatch):
    """The literal of an SQL equality on customers.city for one value."""
    monkeypatch.setattr(sm, "determine_attribute_in_schema", _no_attribute_named, raising=False)
    types, attributes, _ = sample_schema

    def run(value, attribute_type="VARCHAR", attribute="city", subject="customers"):
        text, _ = sm.compose_where_clause_attribute_expression_condition(
            subject, "X", attribute, attribute_type, [[value]], 0, types, attributes, [], [], "en", synonyms_df,
            "SQL")
        return text

    return run


def sqlalchemy_literal(dialect, value):
    return str(sa.literal(value, sa.String()).compile(dialect=dialect, compile_kwargs={"literal_binds": True}))


def like_pattern(value):
    """The value as a LIKE pattern matching itself: wildcards and the escape character escaped."""
    return "".join("\\" + c if c in "%_\\" else c for c in value)


def needs_like_escape(value):
    return any(c in value for c in "%_\\")


def literal_and_escape(condition):
    """The pattern literal of a LIKE condition, and its ESCAPE literal (None without one)."""
    tail = condition.split(" LIKE LOWER( ", 1)[1]
    if tail.endswith("  )  ) "):
        return tail[: -len("  )  ) ")], None
    literal, escape = tail[: -len("' ) ")].rsplit("  ) ESCAPE ", 1)
    return literal, escape + "'"


def as_executed(dialect, sql_text):
    # The host runs the text through sa.text(), which adds what the DBAPI's
    # parameter style needs (%% for %); compare after that step.
    return str(sa.text(sql_text).compile(dialect=dialect))


@pytest.mark.parametrize("value", VALUES)
@pytest.mark.parametrize("dialect_name", list(DIALECTS))
def test_string_literal_is_what_the_dialect_itself_renders(sm, compose_literal, dialect_name, value):
    dialect = DIALECTS[dialect_name]()
    with target_dialect(sm, dialect):
        text = compose_literal(value)
    literal, escape = literal_and_escape(text)
    assert as_executed(dialect, literal) == sqlalchemy_literal(dialect, like_pattern(value))
    if needs_like_escape(value):
        assert as_executed(dialect, escape) == sqlalchemy_literal(dialect, "\\")
    else:
        assert escape is None


@pytest.mark.parametrize("value", VALUES)
@pytest.mark.parametrize("dialect_name", ["sqlite", "postgresql", "mysql NO_BACKSLASH_ESCAPES"])
def test_standard_sql_text_is_unchanged(sm, compose_literal, dialect_name, value):
    standard = compose_literal(value)  # outside a conversion: no dialect
    pattern = like_pattern(value).replace(chr(39), chr(39) * 2)
    if needs_like_escape(value):
        assert standard.endswith(f" '{pattern}'  ) ESCAPE '\\' ) ")
    else:
        assert standard.endswith(f" '{pattern}'  )  ) ")
    with target_dialect(sm, DIALECTS[dialect_name]()):
        assert compose_literal(value) == standard


def test_a_trailing_backslash_stays_inside_the_mysql_literal(sm, compose_literal):
    with target_dialect(sm, mysql.dialect()):
        text = compose_literal("Paris\\")
    # Escaped once for LIKE and once for the literal: four backslashes, read as one.
    assert "LOWER( 'Paris\\\\\\\\'  ) ESCAPE '\\\\' ) " in text


def test_quoted_date_values_follow_the_dialect_too(sm, compose_literal, monkeypatch):
    monkeypatch.setattr(sm, "vq_extract_date_from_any_format", lambda *a, **k: None, raising=False)
    monkeypatch.setattr(sm, "vq_is_date", lambda value: True, raising=False)
    with target_dialect(sm, mysql.dialect()):
        text = compose_literal("2024-01-0\\", attribute_type="DATE", attribute="order_date", subject="orders")
    assert "'2024-01-0\\\\'" in text


@needs_pipeline
def test_each_connector_turn_composes_for_its_own_dialect(sm, sample_schema, synonyms_df, monkeypatch):
    seen = []
    original = sm.compose_where_clause_attribute_expression_condition

    def spy(*args):
        seen.append(sm._sql_text_dialect.get())
        return original(*args)

    marker = mysql.dialect()
    monkeypatch.setattr(dm, "vq_obtain_sql_dialect", lambda connector: marker)
    monkeypatch.setattr(sm, "compose_where_clause_attribute_expression_condition", spy)
    types, attributes, relations = sample_schema
    text = "list the customers in Paris"
    schemas, _, _ = getattr(sm, ENTRY)(None, SimpleNamespace(row_limit=None), parsed(text), types, attributes,
                                       relations, synonyms_df, sentence_text=text, sentence_action_to_execute="list")
    assert seen and all(d is marker for d in seen)
    assert sm._sql_text_dialect.get() is None


# --------------------------------------------------------------------------- a real MySQL-compatible server

@pytest.fixture(scope="module")
def mysql_engine():
    """An engine on a throwaway MariaDB (Debian's package), in its default SQL mode."""
    with mysql_server_url() as url:
        engine = sa.create_engine(url)
        with engine.begin() as conn:
            conn.execute(sa.text("CREATE TABLE customers (id INT PRIMARY KEY, city VARCHAR(100))"))
            conn.execute(sa.text("INSERT INTO customers VALUES (1, 'Lyon'), (2, 'Nice'), (3, 'Rome')"))
        yield engine
        engine.dispose()


@pytest.mark.parametrize("value", VALUES + ["x\\'OR'1'='1", "\\"])
def test_the_mysql_server_reads_back_exactly_the_users_value(sm, compose_literal, mysql_engine, value):
    with mysql_engine.connect() as conn:
        with target_dialect(sm, mysql_engine.dialect):
            condition = compose_literal(value)
        literal, _ = literal_and_escape(condition)
        assert conn.execute(sa.text(f"SELECT {literal}")).scalar() == like_pattern(value)
        # The whole condition stays one comparison: no row matches these values.
        assert conn.execute(sa.text(f"SELECT COUNT(*) FROM customers WHERE {condition}")).scalar() == 0


def test_standard_sql_text_would_let_a_backslash_end_the_mysql_literal(sm, compose_literal, mysql_engine, monkeypatch):
    # A quoted date value is written as the user gave it (a LIKE pattern doubles
    # its backslashes anyway), so it shows what standard SQL text does on MySQL.
    monkeypatch.setattr(sm, "vq_extract_date_from_any_format", lambda *a, **k: None, raising=False)
    monkeypatch.setattr(sm, "vq_is_date", lambda value: True, raising=False)
    value = "x\\'OR'1'='1"
    standard = compose_literal(value, attribute_type="DATE")  # no target dialect: what was written before
    literal = "'" + standard.split("'", 1)[1].rsplit("'", 1)[0] + "'"
    with mysql_engine.connect() as conn:
        # The backslash takes the doubled quote: the user's words leave the literal.
        with pytest.raises(sa.exc.ProgrammingError):
            conn.execute(sa.text(f"SELECT {literal}"))
        with target_dialect(sm, mysql_engine.dialect):
            written = compose_literal(value, attribute_type="DATE")
        literal = "'" + written.split("'", 1)[1].rsplit("'", 1)[0] + "'"
        assert conn.execute(sa.text(f"SELECT {literal}")).scalar() == value
