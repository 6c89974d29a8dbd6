// Which LLM-written statements may run, as sqlglot's parser for the
// database's dialect reads them, and the statement that runs instead of the
// model's text: the parsed query written again, without comments, capped.
#include "harness.hpp"

#include "ask_responder/agent_tools/sql_statement_check.hpp"

#include <string>
#include <tuple>

namespace {

// dialect is a sqlglot dialect name such as "sqlite", "postgres" or "mysql".
struct Case {
    const char* dialect;
    const char* text;
    const char* expected;  // the statement that runs, or the refusal
};

}  // namespace

// Every case uses a cap of 5. A plain query gets LIMIT 5 appended. A query with its own LIMIT is
// wrapped as a subquery aliased limited_rows, and the outer LIMIT 5 caps it. Comments are dropped,
// function names are upper-cased, and strings are written in standard quoting: $$a'b$$ becomes
// 'a''b', and MySQL's 'x\'' becomes 'x'''.
TEST_CASE("a read-only query runs as sqlglot writes it, with the row cap inside", "[sql-check]") {
    const Case cases[] = {
        {"sqlite", "SELECT name FROM customers", "SELECT name FROM customers LIMIT 5"},
        {"sqlite", "  select 1", "SELECT 1 LIMIT 5"},
        {"sqlite", "SELECT 'DELETE FROM x; DROP TABLE y' AS text", "SELECT 'DELETE FROM x; DROP TABLE y' AS text LIMIT 5"},
        {"sqlite", "-- a comment; DROP TABLE t\nSELECT 1", "SELECT 1 LIMIT 5"},
        {"sqlite", "/* INSERT */ SELECT last_update, replace(a, 'b', 'c') FROM t",
         "SELECT last_update, REPLACE(a, 'b', 'c') FROM t LIMIT 5"},
        {"sqlite", "SELECT 'it''s' FROM t", "SELECT 'it''s' FROM t LIMIT 5"},
        // a limit of the model's own stays, inside a query that caps it
        {"sqlite", "SELECT id FROM t ORDER BY id LIMIT 100",
         "SELECT * FROM (SELECT id FROM t ORDER BY id LIMIT 100) AS limited_rows LIMIT 5"},
        {"sqlite", "SELECT 1 UNION SELECT 2", "SELECT 1 UNION SELECT 2 LIMIT 5"},
        // the column list of a common table expression is kept
        {"sqlite", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3) SELECT i FROM n",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3) SELECT i FROM n LIMIT 5"},
        // PostgreSQL nests block comments: the comment ends after the second */
        {"postgres", "/* /* */ SELECT 1 */ SELECT 2", "SELECT 2 LIMIT 5"},
        {"postgres", "SELECT $$a'b$$ AS t", "SELECT 'a''b' AS t LIMIT 5"},
        {"postgres", "SELECT date_trunc('month', d), count(*) FROM t GROUP BY 1",
         "SELECT DATE_TRUNC('MONTH', d), COUNT(*) FROM t GROUP BY 1 LIMIT 5"},
        // a MySQL comment that the server would run (/*! ... */) is not written back
        {"mysql", "SELECT /*! SLEEP(10), */ 1", "SELECT 1 LIMIT 5"},
        {"mysql", "SELECT 'x\\'' AS a", "SELECT 'x''' AS a LIMIT 5"},
    };
    for (const auto& [dialect, text, expected] : cases) {
        INFO(dialect << ": " << text);
        // The third argument is the row cap that shows up as LIMIT 5 in every expected statement.
        ar::CheckedQuery checked = ar::checked_read_query(text, dialect, 5);
        CHECK_FALSE(checked.refusal.has_value());
        CHECK(checked.statement == expected);
    }
}

// A refusal names a function in lower case even when it was written quoted or back-quoted:
// "pg_sleep" and `SLEEP` give pg_sleep and sleep. FOR UPDATE is reported as LOCK. A refused check
// leaves the statement empty.
TEST_CASE("anything but one read-only query calling ordinary functions is refused with a reason", "[sql-check]") {
    const Case cases[] = {
        {"sqlite", "DELETE FROM t", "the statement is not a SELECT or WITH query"},
        {"sqlite", "", "the text holds no statement"},
        {"sqlite", "PRAGMA query_only = OFF", "the statement is not a SELECT or WITH query"},
        {"sqlite", "SELECT 1; DROP TABLE t", "the text holds more than one statement"},
        {"sqlite", "SELECT load_extension('x')", "the statement calls load_extension, which is not an allowed function"},
        {"sqlite", "SELECT zeroblob(900000000)", "the statement calls zeroblob, which is not an allowed function"},
        {"sqlite", "SELECT * INTO copy FROM t", "the statement uses INTO"},
        {"postgres", "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", "the statement uses DELETE"},
        {"postgres", "SELECT * FROM t FOR UPDATE", "the statement uses LOCK"},
        {"postgres", "/* /* */ SELECT ' */ COPY (SELECT 1) TO PROGRAM $$id > /tmp/x$$ -- '",
         "the statement is not a SELECT or WITH query"},
        {"postgres", "SELECT pg_read_file('/etc/passwd')", "the statement calls pg_read_file, which is not an allowed function"},
        {"postgres", "SELECT * FROM pg_ls_dir('.')", "the statement calls pg_ls_dir, which is not an allowed function"},
        {"postgres", "SELECT \"pg_sleep\"(100000)", "the statement calls pg_sleep, which is not an allowed function"},
        {"postgres", "SELECT pg_catalog.lower('A')", "the statement calls a function of a schema"},
        {"postgres", "SELECT nextval('ticket')", "the statement calls nextval, which is not an allowed function"},
        {"postgres", "SELECT set_config('statement_timeout', '0', false)",
         "the statement calls set_config, which is not an allowed function"},
        {"mysql", "SELECT `SLEEP`(100000)", "the statement calls sleep, which is not an allowed function"},
        {"mysql", "SELECT BENCHMARK(100000000, MD5('x'))", "the statement calls benchmark, which is not an allowed function"},
        {"mysql", "SELECT a INTO @x FROM t", "the statement uses INTO"},
    };
    for (const auto& [dialect, text, expected] : cases) {
        INFO(dialect << ": " << text);
        ar::CheckedQuery checked = ar::checked_read_query(text, dialect, 5);
        REQUIRE(checked.refusal.has_value());
        CHECK(*checked.refusal == expected);
        CHECK(checked.statement.empty());
    }
}

// Each of these fails parsing for its dialect, including ATTACH in SQLite and INTO DUMPFILE in
// MySQL.
TEST_CASE("text the parser cannot read is refused", "[sql-check]") {
    const std::tuple<const char*, const char*> cases[] = {
        {"sqlite", "SELECT 'open"},
        {"sqlite", "SELECT 1 /* open"},
        {"sqlite", "SELECT name FROM customers) AS x, customers c2 --"},
        {"sqlite", "ATTACH DATABASE 'x.db' AS x"},
        // MySQL reads \' as a quote inside the text: INTO OUTFILE is outside it
        {"mysql", "SELECT 'x\\'' AS a, name FROM t INTO OUTFILE '/tmp/x' #'"},
        {"mysql", "SELECT name FROM t INTO DUMPFILE '/tmp/x'"},
    };
    for (const auto& [dialect, text] : cases) {
        INFO(dialect << ": " << text);
        ar::CheckedQuery checked = ar::checked_read_query(text, dialect, 5);
        REQUIRE(checked.refusal.has_value());
        // rfind(prefix, 0) == 0 checks that the refusal starts with the prefix, whatever parser
        // message follows it.
        CHECK(checked.refusal->rfind(std::string("the statement could not be read as ") + dialect + " SQL: ", 0) == 0);
    }
}

// The key is the SQLAlchemy backend name; mariadb shares the mysql dialect, and a backend with no
// mapping, such as mssql, gives an empty optional.
TEST_CASE("the SQLAlchemy backends map onto sqlglot's dialects", "[sql-check]") {
    CHECK(ar::sqlglot_dialect("sqlite") == "sqlite");
    CHECK(ar::sqlglot_dialect("postgresql") == "postgres");
    CHECK(ar::sqlglot_dialect("mysql") == "mysql");
    CHECK(ar::sqlglot_dialect("mariadb") == "mysql");
    CHECK_FALSE(ar::sqlglot_dialect("mssql").has_value());
}
