// Which LLM-written statements may run: one SELECT or WITH statement, with no
// writing, schema or session keyword outside quoted texts and comments.
#include "harness.hpp"

#include "ask_responder/agent_tools/llm_sql_tool.hpp"

#include <string>
#include <utility>

// Each statement here must pass: writing keywords inside quoted texts ('...', "...", [...]) or
// comments don't count, a doubled quote stays inside its text, and one trailing semicolon is
// accepted, even when a comment follows it.
TEST_CASE("read-only statements may run", "[sql-check]") {
    for (const char* statement :
         {"SELECT name FROM customers", "  select 1", "WITH t AS (SELECT 1 AS n) SELECT n FROM t",
          "SELECT 'DELETE FROM x; DROP TABLE y' AS text", "SELECT \"update\" FROM t", "SELECT [insert] FROM t",
          "-- a comment; DROP TABLE t\nSELECT 1", "/* INSERT */ SELECT last_update, replace(a, 'b', 'c') FROM t",
          "SELECT 'it''s' FROM t;", "SELECT 1;  -- done"}) {
        // INFO attaches the statement to any failing check, so the report names which loop entry
        // failed.
        INFO(statement);
        CHECK_FALSE(ar::refusal_reason(statement).has_value());
    }
}

TEST_CASE("statements that could change anything are refused with a reason", "[sql-check]") {
    // Each pair is a statement and the exact reason refusal_reason must return; reasons are
    // compared as whole strings, so rewording a message breaks these checks. A quoted 'SELECT'
    // doesn't count as the opening keyword, and a WITH that leads into DELETE is still refused.
    const std::pair<const char*, const char*> cases[] = {
        {"DELETE FROM t", "the statement does not begin with SELECT or WITH"},
        {"", "the statement does not begin with SELECT or WITH"},
        {"PRAGMA query_only = OFF", "the statement does not begin with SELECT or WITH"},
        {"ATTACH DATABASE 'x.db' AS x", "the statement does not begin with SELECT or WITH"},
        {"'SELECT' 1", "the statement does not begin with SELECT or WITH"},
        {"WITH d AS (SELECT 1) DELETE FROM t", "the statement uses DELETE"},
        {"SELECT * INTO copy FROM t", "the statement uses INTO"},
        {"SELECT * FROM t FOR UPDATE", "the statement uses UPDATE"},
        {"SELECT 1; DROP TABLE t", "the text holds more than one statement"},
        {"SELECT 1;; SELECT 2", "the text holds more than one statement"},
        {"SELECT 'open", "the statement has an unterminated quoted text"},
        {"SELECT 1 /* open", "the statement has an unterminated comment"},
    };
    for (const auto& [statement, reason] : cases) {
        INFO(statement);
        auto refused = ar::refusal_reason(statement);
        // REQUIRE ends the case at the first statement that is wrongly accepted, before the empty
        // optional is dereferenced below.
        REQUIRE(refused.has_value());
        CHECK(*refused == reason);
    }
}
