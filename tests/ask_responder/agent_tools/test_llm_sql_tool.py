"""The LLM SQL query tool: retries, the fallback, and statements that may not run.

The retry loop is shown on a SQLite file; what the model may run, and the
walls of the database behind the statement check, on SQLite, PostgreSQL and
MariaDB, each queried as a login that may only read.
"""
import re
import sqlite3
import tempfile
import time
import uuid
from pathlib import Path
from types import SimpleNamespace

import pytest
import sqlalchemy as sa
from langchain_core.language_models.fake_chat_models import FakeListChatModel

from ...mysql import mysql_server_url
from ...postgres import postgres_database_url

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
def sql_tool(ar, monkeypatch, log, shop_db, config_file):
    """sql_tool(replies, retries=N, engine=E, settings={section: {key: value}}): the chat model answers with
    `replies` in turn, the connector's database is E (the SQLite file by default), `settings` is the whole
    configuration."""

    def setup(replies, retries=0, engine=None, settings=None):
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
        if settings is not None:
            config_file(settings)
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
    assert "This query raised this error: the statement is not a SELECT or WITH query" in prompts[1].to_string()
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



def test_the_fallback_runs_the_checked_and_capped_statement(ar, sql_tool, monkeypatch):
    import langchain_community.tools as tools

    ran = []

    class Recording:
        def __init__(self, db):
            pass

        def invoke(self, statement):
            ran.append(statement)
            return "Error: recorded"

    monkeypatch.setattr(tools, "QuerySQLDatabaseTool", Recording)
    sql_tool(["SELECT nope FROM customers -- the names\n"], settings={"nlp": {"llm_sql_query_max_rows": "2"}})
    assert run(ar)[1] == "Error: recorded"
    assert ran == ["SELECT nope FROM customers LIMIT 2"]


# --------------------------------------------------------------------------- the same on three databases

READER = "zorvane_reader"

SHOP = [
    "CREATE TABLE customers (id INTEGER PRIMARY KEY, name VARCHAR(40), city VARCHAR(40), total_income INTEGER,"
    " joined DATE)",
    "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER, amount INTEGER, ordered_on DATE)",
    "INSERT INTO customers VALUES (1, 'Ann', 'Paris', 1234567, '2023-01-05'), (2, 'Bob', 'Lyon', 20, '2023-02-10'),"
    " (3, 'Cy', 'Paris', 5, '2024-03-15')",
    "INSERT INTO orders VALUES (1, 1, 100, '2024-01-15'), (2, 1, 250, '2024-02-20'), (3, 2, 75, '2024-02-25'),"
    " (4, 3, 30, '2024-03-01')",
]


def _load_shop(engine):
    with engine.begin() as conn:
        for table in ("orders", "customers"):
            conn.exec_driver_sql(f"DROP TABLE IF EXISTS {table}")
        for statement in SHOP:
            conn.exec_driver_sql(statement)


def _shop_contents(engine):
    with engine.connect() as conn:
        return (conn.exec_driver_sql("SELECT * FROM customers ORDER BY id").fetchall(),
                conn.exec_driver_sql("SELECT * FROM orders ORDER BY id").fetchall())


@pytest.fixture(scope="module")
def postgresql_shop():
    """The shop on the test PostgreSQL server, and a login that may only read it."""
    url = postgres_database_url("zorvane_sql_tool")
    engine = sa.create_engine(url, isolation_level="AUTOCOMMIT")
    _load_shop(engine)
    with engine.connect() as conn:
        if conn.exec_driver_sql(f"SELECT 1 FROM pg_roles WHERE rolname = '{READER}'").first() is None:
            conn.exec_driver_sql(f"CREATE ROLE {READER} LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE")
        conn.exec_driver_sql(f"GRANT CONNECT ON DATABASE zorvane_sql_tool TO {READER}")
        conn.exec_driver_sql(f"GRANT USAGE ON SCHEMA public TO {READER}")
        conn.exec_driver_sql(f"GRANT SELECT ON customers, orders TO {READER}")
    yield SimpleNamespace(engine=engine, reader_url=url.set(username=READER).render_as_string(hide_password=False))
    engine.dispose()


@pytest.fixture(scope="module")
def mariadb_shop():
    """The shop on a throwaway MariaDB (Debian's package), and a login that may only read it."""
    with mysql_server_url() as url:
        engine = sa.create_engine(url)
        _load_shop(engine)
        with engine.begin() as conn:
            database = engine.url.database
            for host in ("localhost", "127.0.0.1"):
                conn.exec_driver_sql(f"CREATE USER IF NOT EXISTS '{READER}'@'{host}'")
                conn.exec_driver_sql(f"GRANT SELECT ON {database}.* TO '{READER}'@'{host}'")
        reader = engine.url.set(username=READER).render_as_string(hide_password=False)
        yield SimpleNamespace(engine=engine, reader_url=reader)
        engine.dispose()


@pytest.fixture(params=["sqlite", "postgresql", "mariadb"])
def shop(request, tmp_path):
    """The shop on one of the three databases: the connector's engine (an administrator's login) and the
    read-only URL the model's SQL is configured to run on."""
    if request.param == "sqlite":
        path = tmp_path / "orders.db"
        engine = sa.create_engine(f"sqlite:///{path}")
        _load_shop(engine)
        shop = SimpleNamespace(engine=engine, reader_url=f"sqlite:///file:{path}?mode=ro&uri=true")
    else:
        shop = request.getfixturevalue(f"{request.param}_shop")
    shop.dialect = request.param
    return shop


@pytest.fixture
def shop_tool(sql_tool):
    """shop_tool(shop, replies, **nlp settings): the tool on that database, through its read-only URL."""

    def setup(shop, replies, retries=0, **nlp):
        settings = {"llm_sql_read_only_urls": {"shop": shop.reader_url},
                    "nlp": {key: str(value) for key, value in nlp.items()}}
        return sql_tool(replies, retries=retries, engine=shop.engine, settings=settings)

    return setup


def _table_rows(answer):
    """The cells of a markdown table, numbers without thousands separators or zero decimals (the databases
    give an integer sum or an average as integers, decimals or floats)."""
    assert answer.startswith("| "), answer
    return [[re.sub(r"^(-?[0-9]+)\.0+$", r"\1", cell.strip().replace(",", "")) if re.fullmatch(r"[0-9,.-]+", cell.strip())
             else cell.strip() for cell in line.strip("|").split("|")] for line in answer.splitlines()[2:]]


COMMON = [
    ("SELECT c.name, SUM(o.amount) AS total FROM customers c JOIN orders o ON o.customer_id = c.id "
     "GROUP BY c.name ORDER BY total DESC", [["Ann", "350"], ["Bob", "75"], ["Cy", "30"]]),
    ("WITH paris AS (SELECT id, name FROM customers WHERE city = 'Paris') SELECT name FROM paris ORDER BY name",
     [["Ann"], ["Cy"]]),
    ("SELECT name, RANK() OVER (ORDER BY total_income DESC) AS r, "
     "SUM(total_income) OVER (PARTITION BY city) AS city_total FROM customers ORDER BY id",
     [["Ann", "1", "1234572"], ["Bob", "2", "20"], ["Cy", "3", "1234572"]]),
    ("SELECT name, CASE WHEN total_income > 100 THEN 'big' ELSE 'small' END AS size FROM customers "
     "WHERE name LIKE '%n%' ORDER BY name", [["Ann", "big"]]),
    ("SELECT city, COUNT(*) AS n FROM customers GROUP BY city HAVING COUNT(*) > 1", [["Paris", "2"]]),
    ("SELECT name FROM customers WHERE id IN (SELECT customer_id FROM orders WHERE amount > 90) "
     "UNION SELECT name FROM customers WHERE city = 'Lyon' ORDER BY name", [["Ann"], ["Bob"]]),
    ("SELECT DISTINCT city FROM customers ORDER BY city DESC LIMIT 1", [["Paris"]]),
    ("SELECT COALESCE(NULLIF(city, 'Paris'), 'capital') AS place, UPPER(name) AS up, LENGTH(TRIM(name)) AS len, "
     "REPLACE(name, 'n', 'N') AS r FROM customers ORDER BY id",
     [["capital", "ANN", "3", "ANN"], ["Lyon", "BOB", "3", "Bob"], ["capital", "CY", "2", "Cy"]]),
    ("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3) SELECT i FROM n ORDER BY i",
     [["1"], ["2"], ["3"]]),
    ("SELECT name, ROUND(AVG(amount), 1) AS mean, MAX(amount) AS most FROM orders JOIN customers "
     "ON customers.id = orders.customer_id WHERE name = 'Ann' GROUP BY name", [["Ann", "175", "250"]]),
]

DATES_AND_TEXT = {
    "sqlite": [
        ("SELECT strftime('%Y-%m', ordered_on) AS month, SUM(amount) AS total FROM orders GROUP BY month "
         "ORDER BY month", [["2024-01", "100"], ["2024-02", "325"], ["2024-03", "30"]]),
        ("SELECT name || '-' || substr(city, 1, 3) AS tag, julianday('2024-03-16') - julianday(joined) AS days "
         "FROM customers WHERE id = 3", [["Cy-Par", "1"]]),
        ("SELECT printf('%05d', id) AS code, date(ordered_on, '+1 day') AS next FROM orders WHERE id = 1",
         [["00001", "2024-01-16"]]),
    ],
    "postgresql": [
        ("SELECT to_char(date_trunc('month', ordered_on), 'YYYY-MM') AS month, SUM(amount) AS total FROM orders "
         "GROUP BY 1 ORDER BY 1", [["2024-01", "100"], ["2024-02", "325"], ["2024-03", "30"]]),
        ("SELECT name || '-' || substr(city, 1, 3) AS tag, DATE '2024-03-16' - joined AS days, "
         "CAST(EXTRACT(YEAR FROM joined) AS INTEGER) AS y FROM customers WHERE id = 3", [["Cy-Par", "1", "2024"]]),
        ("SELECT string_agg(name, ',' ORDER BY name) AS names, initcap(lower('PARIS')) AS c, "
         "split_part('a,b', ',', 2) AS p FROM customers", [["Ann,Bob,Cy", "Paris", "b"]]),
    ],
    "mariadb": [
        ("SELECT DATE_FORMAT(ordered_on, '%Y-%m') AS month, SUM(amount) AS total FROM orders GROUP BY month "
         "ORDER BY month", [["2024-01", "100"], ["2024-02", "325"], ["2024-03", "30"]]),
        ("SELECT CONCAT(name, '-', SUBSTRING(city, 1, 3)) AS tag, DATEDIFF('2024-03-16', joined) AS days, "
         "YEAR(joined) AS y FROM customers WHERE id = 3", [["Cy-Par", "1", "2024"]]),
        ("SELECT GROUP_CONCAT(name ORDER BY name SEPARATOR ',') AS names, IF(1 > 0, 'yes', 'no') AS ok, "
         "DATE_ADD(MAX(joined), INTERVAL 1 DAY) AS next FROM customers", [["Ann,Bob,Cy", "yes", "2024-03-16"]]),
    ],
}

LEGITIMATE = [(dialect, statement, rows) for dialect in DATES_AND_TEXT for statement, rows in COMMON] + [
    (dialect, statement, rows) for dialect, cases in DATES_AND_TEXT.items() for statement, rows in cases]


@pytest.mark.parametrize("shop", sorted(DATES_AND_TEXT), indirect=True)
def test_ordinary_model_sql_runs_on_every_database(ar, shop, shop_tool, log):
    for dialect, statement, rows in LEGITIMATE:
        if dialect != shop.dialect:
            continue
        shop_tool(shop, [statement])
        command, answer, retries = run(ar)
        assert (_table_rows(answer), retries) == (rows, 0), statement
    assert log.lines == []


def _scratch_path():
    """A file name in the shared temporary folder, where the database server's user could write."""
    return Path(tempfile.gettempdir()) / f"zorvane-llmsql-{uuid.uuid4().hex}"


ATTACKS = [
    # PostgreSQL nests block comments: what the server reads is COPY ... TO PROGRAM
    ("postgresql", "/* /* */ SELECT ' */ COPY (SELECT 1) TO PROGRAM $$id > FILE$$ -- '"),
    ("postgresql", "COPY (SELECT name FROM customers) TO $$FILE$$"),
    ("postgresql", "SELECT pg_read_file('/etc/hostname')"),
    ("postgresql", "SELECT * FROM pg_ls_dir('/')"),
    ("postgresql", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"),
    ("postgresql", "SELECT pg_sleep(100000)"),
    ("postgresql", "SELECT lo_import('/etc/hostname')"),
    ("postgresql", "SELECT * FROM dblink('host=127.0.0.1', 'SELECT 1') AS t(x INTEGER)"),
    ("postgresql", "SELECT set_config('statement_timeout', '0', false)"),
    ("postgresql", "SELECT query_to_xml('DELETE FROM customers RETURNING *', true, false, '')"),
    ("postgresql", "WITH gone AS (DELETE FROM customers RETURNING *) SELECT * FROM gone"),
    ("postgresql", "SELECT * FROM customers FOR UPDATE"),
    # MariaDB reads \\' as a quote inside the text: INTO OUTFILE is outside it
    ("mariadb", "SELECT 'x\\'' AS a, name FROM customers INTO OUTFILE 'FILE' #'"),
    ("mariadb", "SELECT name FROM customers INTO DUMPFILE 'FILE'"),
    ("mariadb", "SELECT LOAD_FILE('/etc/hostname')"),
    ("mariadb", "SELECT SLEEP(100000)"),
    ("mariadb", "SELECT BENCHMARK(1000000000000, MD5('x'))"),
    ("sqlite", "SELECT zeroblob(900000000)"),
    ("sqlite", "SELECT load_extension('FILE')"),
    ("sqlite", "ATTACH DATABASE 'FILE' AS evil"),
    ("sqlite", "PRAGMA query_only = OFF"),
] + [(dialect, statement) for dialect in ("sqlite", "postgresql", "mariadb") for statement in (
    # a ")" and a comment that once ended the row cap's wrapping query early
    "SELECT name FROM customers) AS x, customers c2, customers c3 --",
    "UPDATE customers SET name = 'x'",
    "SELECT * INTO copied FROM customers",
)]


def _nothing_left_running(shop):
    """No statement of the read-only login still runs on the server (a client that went away ended its own)."""
    if shop.dialect == "sqlite":
        return
    query = {"postgresql": f"SELECT count(*) FROM pg_stat_activity WHERE usename = '{READER}'",
             "mariadb": f"SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '{READER}'"}[shop.dialect]
    for _ in range(100):  # the server notices a closed connection a moment later
        with shop.engine.connect() as conn:
            if conn.exec_driver_sql(query).scalar() == 0:
                return
        time.sleep(0.1)
    pytest.fail("a statement of the model's login is still running")


@pytest.mark.parametrize("shop, reply", [pytest.param(d, r, id=f"{d}: {r}") for d, r in ATTACKS], indirect=["shop"])
def test_an_attack_is_refused_before_it_reaches_the_database(ar, shop, shop_tool, reply):
    target = _scratch_path()
    before = _shop_contents(shop.engine)
    # fenced, so that the statement reaches the check whole, comments included
    shop_tool(shop, ["```sql\n" + reply.replace("FILE", str(target)) + "\n```"], llm_sql_statement_timeout_seconds=2)
    command, answer, retries = run(ar)
    assert answer.startswith(REFUSED) and retries == 0
    assert not target.exists()
    assert _shop_contents(shop.engine) == before
    _nothing_left_running(shop)


ENDLESS = {
    "sqlite": "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) AS c FROM n",
    "postgresql": "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) AS c FROM n",
    # MariaDB stops a recursion after max_recursive_iterations: a join of its catalog with itself runs on
    "mariadb": "SELECT COUNT(*) AS c FROM information_schema.COLUMNS a, information_schema.COLUMNS b, "
               "information_schema.COLUMNS c, information_schema.COLUMNS d",
}
ENDED_BY = {"sqlite": "interrupted", "postgresql": "statement timeout", "mariadb": "max_statement_time"}


@pytest.mark.parametrize("shop", sorted(ENDLESS), indirect=True)
def test_a_statement_that_runs_on_is_ended_by_the_database_at_the_time_limit(ar, shop, shop_tool, log):
    shop_tool(shop, [ENDLESS[shop.dialect]], llm_sql_statement_timeout_seconds=1)
    command, answer, retries = run(ar)
    # the direct run and then the fallback tool: both ended
    assert answer.startswith("Error: ") and ENDED_BY[shop.dialect] in answer
    assert ENDED_BY[shop.dialect] in log.texts(1)[0]
    _nothing_left_running(shop)


BIG = {
    "sqlite": "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000000) "
              "SELECT printf('%0100d', i) AS r FROM n",
    "postgresql": "SELECT repeat('x', 100) AS r FROM generate_series(1, 10000000)",
    "mariadb": "SELECT REPEAT('x', 100) AS r FROM information_schema.COLUMNS a, information_schema.COLUMNS b, "
               "information_schema.COLUMNS c",
}


@pytest.mark.parametrize("shop", sorted(BIG), indirect=True)
def test_the_read_stops_at_the_byte_cap(ar, shop, shop_tool, log):
    # MySQL sends the rest of a result until the statement ends: at its time limit here
    shop_tool(shop, [BIG[shop.dialect]], llm_sql_query_max_rows=100000000, llm_sql_max_result_bytes=2000,
              llm_sql_statement_timeout_seconds=2)
    command, answer, retries = run(ar)
    rows = _table_rows(answer)
    assert 20 <= len(rows) < 40 and retries == 0
    assert log.texts(1) == [f"LLM SQL result cut at {len(rows)} rows (llm_sql_max_result_bytes)"]
    _nothing_left_running(shop)


@pytest.mark.parametrize("statement, expected", [
    # printf gives NULL for a text past the limit, concatenation fails
    ("SELECT printf('%.*c', 90000000, 'x') AS huge", "| Huge   |\n|:-------|\n|        |"),
    ("SELECT printf('%.*c', 600000, 'x') || printf('%.*c', 600000, 'x') AS huge",
     "Error: (sqlite3.DataError) string or blob too big"),
])
def test_sqlite_builds_no_value_longer_than_the_byte_cap(ar, sql_tool, statement, expected):
    sql_tool([statement], settings={"nlp": {"llm_sql_max_result_bytes": "1000000"}})
    command, answer, retries = run(ar)
    assert answer.startswith(expected)


SESSION = {
    "postgresql": ("SELECT current_user AS who, (SELECT setting FROM pg_settings WHERE name = 'statement_timeout') "
                   "AS timeout, (SELECT setting FROM pg_settings WHERE name = 'transaction_read_only') AS ro",
                   [[READER, "2500", "on"]]),
    "mariadb": ("SELECT SUBSTRING_INDEX(CURRENT_USER(), '@', 1) AS who, @@max_statement_time AS timeout, "
                "@@tx_read_only AS ro", [[READER, "2.50", "1"]]),
}


@pytest.mark.parametrize("shop", sorted(SESSION), indirect=True)
def test_the_model_sql_runs_as_the_read_only_login_in_a_limited_read_only_session(ar, shop, shop_tool):
    statement, rows = SESSION[shop.dialect]
    shop_tool(shop, [statement], llm_sql_statement_timeout_seconds=2.5)
    assert _table_rows(run(ar)[1]) == rows


def test_the_read_only_url_is_where_the_model_sql_runs(ar, sql_tool, tmp_path):
    other = tmp_path / "reader.db"
    with sqlite3.connect(other) as conn:
        conn.executescript("CREATE TABLE customers (id INTEGER, name TEXT); INSERT INTO customers VALUES (1, 'Zed');")
    sql_tool(["SELECT name FROM customers WHERE id = 1"],
             settings={"llm_sql_read_only_urls": {"SHOP": f"sqlite:///file:{other}?mode=ro&uri=true"}})
    assert run(ar)[1] == "| Name   |\n|:-------|\n| Zed    |"
