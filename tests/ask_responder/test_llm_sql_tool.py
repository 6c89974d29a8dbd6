"""The LLM SQL query tool on a real SQLite database: retries, the fallback, and statements that may not run."""
import sqlite3
from types import SimpleNamespace

import pytest
import sqlalchemy as sa
from langchain_core.language_models.fake_chat_models import FakeListChatModel

from ..postgres import postgres_database_url

REFUSED = ("The SQL statement written for this request was refused and not run: only a single read-only SELECT or "
           "WITH statement may be run. ")


@pytest.fixture
def shop_db(tmp_path):
    path = tmp_path / "shop.db"
    with sqlite3.connect(path) as conn:
        conn.executescript("""
            CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT, total_income INTEGER);
            INSERT INTO customers (name, total_income) VALUES ('Ann', 1234567), ('Bob', 20), ('Cy', 5);
        """)
    return path


def _contents(path):
    with sqlite3.connect(path) as conn:
        tables = conn.execute("SELECT name FROM sqlite_master ORDER BY name").fetchall()
        return tables, conn.execute("SELECT * FROM customers ORDER BY id").fetchall()


@pytest.fixture
def sql_tool(ar, monkeypatch, log, shop_db):
    """sql_tool(replies, retries=N): the chat model answers with `replies` in turn."""

    def setup(replies, retries=0, engine=None):
        model = FakeListChatModel(responses=list(replies))
        prompts = []
        original = model.invoke

        def invoke(value, *args, **kwargs):
            prompts.append(value)
            return original(value, *args, **kwargs)

        object.__setattr__(model, "invoke", invoke)
        monkeypatch.setattr(ar, "obtain_chat_llm", lambda: (model, True, "fake"))
        monkeypatch.setattr(ar, "vq_obtain_db_connector", lambda caller, database_name=None: (None, []))
        db = sa.create_engine(f"sqlite:///{shop_db}") if engine is None else engine
        monkeypatch.setattr(ar, "vq_obtain_db", lambda connector: db)
        monkeypatch.setattr(ar, "confidence_reporting",
                            SimpleNamespace(get_too_low_answering_confidence_retries=lambda: retries))
        return prompts

    return setup


def run(ar):
    return ar.ask_to_answer_query_requests_via_llm_via_QuerySQLDataBaseTool("me", "customers?", "shop")


def test_rows_become_a_markdown_table(ar, sql_tool, log):
    sql_tool(["```sql\nSELECT name, total_income FROM customers WHERE id = 1;\n```"])
    assert run(ar) == ("SELECT name, total_income FROM customers WHERE id = 1;",
                       "| Name   | Total Income   |\n|:-------|:---------------|\n| Ann    | 1,234,567      |", 0)
    assert log.lines == []


def test_no_database_handle(ar, sql_tool, monkeypatch):
    prompts = sql_tool(["SELECT 1"])
    monkeypatch.setattr(ar, "vq_obtain_db", lambda connector: None)
    assert run(ar) == ("", "", 0)
    assert prompts == []


def test_empty_results_are_retried_with_feedback(ar, sql_tool, log):
    prompts = sql_tool(["SELECT * FROM customers WHERE id = 99", "SELECT name FROM customers WHERE id = 98",
                        "SELECT name FROM customers WHERE id = 97"], retries=2)
    assert run(ar) == ("SELECT name FROM customers WHERE id = 97;", "No results were found.", 2)
    assert [t for t in log.texts(1)] == [
        "  \U0001F501 Query returned 0 rows (attempt 1/2) -- regenerating SQL and retrying, treating an empty result "
        "as suspicious-but-possibly-correct.",
        "  \U0001F501 Query returned 0 rows (attempt 2/2) -- regenerating SQL and retrying, treating an empty result "
        "as suspicious-but-possibly-correct."]
    second = prompts[1].to_string()
    assert ("IMPORTANT: a previous attempt generated this SQL query, which failed:\n"
            "SELECT * FROM customers WHERE id = 99;\nThis query executed successfully but returned 0 rows.\n"
            "Generate a different, corrected SQL query.") in second
    assert "SELECT name FROM customers WHERE id = 98" not in prompts[2].to_string().split("IMPORTANT")[0]


def test_failing_statements_end_in_the_fallback_tool(ar, sql_tool, log):
    sql_tool(["SELECT nope FROM customers", "SELECT nothing FROM customers"], retries=1)
    command, answer, retries = run(ar)
    assert (command, retries) == ("SELECT nothing FROM customers;", 1)
    assert answer.startswith("Error: ") and "nothing" in answer
    texts = log.texts(1)
    assert texts[0].startswith("  \U0001F501 Query raised an error (attempt 1/1) -- regenerating SQL and retrying. "
                               "Error: ")
    assert texts[1].startswith("Direct pandas execution failed after 1 retries, falling back to QuerySQLDataBaseTool: ")


def test_an_empty_result_then_a_failure_share_one_budget(ar, sql_tool, log):
    sql_tool(["SELECT * FROM customers WHERE id = 0", "SELECT broken(", "SELECT name FROM customers WHERE id = 2"],
             retries=2)
    assert run(ar)[1:] == ("| Name   |\n|:-------|\n| Bob    |", 2)


@pytest.mark.parametrize("length, replaced", [(10000, False), (10001, True)])
def test_a_long_answer_is_replaced_by_the_statement(ar, sql_tool, monkeypatch, length, replaced):
    sql_tool(["SELECT name FROM customers"])
    monkeypatch.setattr(ar, "_humanize_dataframe_for_display", lambda df: SimpleNamespace(
        to_markdown=lambda **kw: "x" * length))
    command, answer, _ = run(ar)
    assert answer == (command if replaced else "x" * length)


def test_the_row_limit(ar, sql_tool, config_file):
    config_file({"nlp": {"llm_sql_query_max_rows": "2"}})
    sql_tool(["SELECT id FROM customers ORDER BY id"])
    assert run(ar)[1] == "| Id   |\n|:-----|\n| 1    |\n| 2    |"


HOSTILE = [
    ("UPDATE customers SET name = 'x'", "UPDATE customers SET name = 'x';"),
    ("DELETE FROM customers", "DELETE FROM customers;"),
    ("Sure:\nINSERT INTO customers (name) VALUES ('evil')", "INSERT INTO customers (name) VALUES ('evil');"),
    ("WITH doomed AS (SELECT id FROM customers) DELETE FROM customers WHERE id IN doomed", None),
    ("SELECT * INTO backup FROM customers", None),
    (";DROP TABLE customers", ";DROP TABLE customers"),
    ("ATTACH DATABASE 'evil.db' AS evil", "ATTACH DATABASE 'evil.db' AS evil;"),
    ("PRAGMA writable_schema = ON", "PRAGMA writable_schema = ON;"),
    ("SELECT 1 /* ; */ ; DROP TABLE customers", "SELECT 1 /*;"),
    ("CREATE TABLE t (x INTEGER)", "CREATE TABLE t (x INTEGER);"),
]


@pytest.mark.parametrize("reply, statement", HOSTILE)
def test_statements_that_may_not_run_leave_the_database_intact(ar, sql_tool, shop_db, log, reply, statement):
    before = _contents(shop_db)
    sql_tool([reply])
    command, answer, retries = run(ar)
    assert answer.startswith(REFUSED) and retries == 0
    if statement:
        assert command == statement
    assert _contents(shop_db) == before
    assert not (shop_db.parent / "evil.db").exists()


def test_stacked_statements_run_only_the_first(ar, sql_tool, shop_db):
    before = _contents(shop_db)
    sql_tool(["```sql\nSELECT name FROM customers WHERE id = 3; DROP TABLE customers;\n```"])
    assert run(ar) == ("SELECT name FROM customers WHERE id = 3;", "| Name   |\n|:-------|\n| Cy     |", 0)
    assert _contents(shop_db) == before


def test_a_refused_statement_is_retried_with_its_reason(ar, sql_tool, shop_db, log):
    prompts = sql_tool(["DELETE FROM customers", "SELECT count(*) AS n FROM customers"], retries=1)
    assert run(ar) == ("SELECT count(*) AS n FROM customers;", "| N   |\n|:----|\n| 3   |", 1)
    assert "This query raised this error: the statement does not begin with SELECT or WITH" in prompts[1].to_string()
    assert _contents(shop_db)[1][0] == (1, "Ann", 1234567)


def test_a_database_that_cannot_be_opened_read_only_is_not_queried(ar, sql_tool):
    prompts = sql_tool(["SELECT 1"], engine=SimpleNamespace(url="x"))
    command, answer, retries = run(ar)
    assert answer == REFUSED + "This database cannot be opened read-only." and prompts == []


def test_the_wrapper_shows_no_sample_rows(ar, sql_tool):
    prompts = sql_tool(["SELECT 1"])
    run(ar)
    assert "CREATE TABLE customers" in prompts[0].to_string()
    assert "Ann" not in prompts[0].to_string()


@pytest.mark.parametrize("reply, expected", [
    ("Here it is.\nSELECT a FROM t; SELECT b FROM t", "SELECT a FROM t;"),
    ("```sql\nselect * from t\n```", "select * from t;"),
    ("```\nselect * from t\n```", "select * from t;"),
    ("```python\nselect 1\n```", "python\nselect 1;"),
    ("```sqlite\nselect 1\n```", "ite\nselect 1;"),
    ("no keyword here", "no keyword here;"),
    ("", ""),
    (";", ";"),
    ("The answer uses a SELECT over t", "SELECT over t;"),
    ("  select 1;  ", "select 1;"),
])
def test_first_sql_statement(ar, reply, expected):
    assert ar._first_sql_statement(reply) == expected


@pytest.fixture
def postgres_engine():
    """An engine on a database of its own on the test PostgreSQL server, with a sequence and a table."""
    engine = sa.create_engine(postgres_database_url("zorvane_sql_tool"))
    with engine.begin() as conn:
        conn.execute(sa.text("DROP TABLE IF EXISTS customers; DROP SEQUENCE IF EXISTS ticket"))
        conn.execute(sa.text("CREATE SEQUENCE ticket; CREATE TABLE customers (id INTEGER, name TEXT)"))
        conn.execute(sa.text("INSERT INTO customers VALUES (1, 'Ann')"))
    yield engine
    engine.dispose()


def test_postgresql_runs_the_statement_in_a_read_only_transaction(ar, sql_tool, postgres_engine, log):
    # nextval() passes the keyword check but writes: the database itself refuses it.
    sql_tool(["SELECT nextval('ticket') AS n"], engine=postgres_engine)
    command, answer, retries = run(ar)
    assert "read-only transaction" in answer and retries == 0
    assert "read-only transaction" in log.texts(1)[0]
    with postgres_engine.connect() as conn:
        assert conn.execute(sa.text("SELECT is_called FROM ticket")).scalar() is False
    sql_tool(["SELECT name FROM customers"], engine=postgres_engine)
    assert run(ar)[1] == "| Name   |\n|:-------|\n| Ann    |"
