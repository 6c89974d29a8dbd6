// The SQLite connection that runs the model's SQL is a wall of its own: what
// the statement check refuses, SQLite refuses too, and it ends a statement at
// the time limit and a value at the byte cap.
#include "harness.hpp"

#include "ask_responder/agent_tools/llm_sql_database.hpp"

#include <string>

namespace {

using namespace pybind11::literals;

struct SqliteShop {
    std::string folder = py::str(test::eval("__import__('tempfile').mkdtemp(prefix='zorvane-llmsql-')"));
    std::string path = folder + "/shop.db";
    ar::LlmSqlLimits limits{100, 1.0, 1000000};
    py::object engine;

    SqliteShop() {
        py::module_ sqlite3 = py::module_::import("sqlite3");
        py::object conn = sqlite3.attr("connect")(path);
        conn.attr("executescript")("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);");
        conn.attr("commit")();
        conn.attr("close")();
        py::object connector = py::module_::import("sqlalchemy").attr("create_engine")("sqlite:///" + path);
        engine = ar::read_only_engine(connector, py::none(), limits);
    }
    ~SqliteShop() {
        engine.attr("dispose")();
        py::module_::import("shutil").attr("rmtree")(folder, "ignore_errors"_a = true);
    }

    // The error text of running the statement, or "" when it ran.
    std::string error_of(const std::string& statement) {
        try {
            ar::fetch_capped(engine, statement, limits);
        } catch (py::error_already_set& e) {
            return py::str(e.value());
        }
        return "";
    }

    long rows_in_t() {
        py::object conn = py::module_::import("sqlite3").attr("connect")(path);
        long n = conn.attr("execute")("SELECT count(*) FROM t").attr("fetchone")()[py::int_(0)].cast<long>();
        conn.attr("close")();
        return n;
    }
};

}  // namespace

TEST_CASE("SQLite refuses writing, ATTACH, pragmas and code loading on the model's connection", "[llm-sql-db]") {
    SqliteShop shop;
    const std::string evil = shop.folder + "/evil.db";
    for (const std::string& statement :
         {"ATTACH DATABASE '" + evil + "' AS evil", std::string("PRAGMA query_only = OFF"),
          std::string("PRAGMA writable_schema = ON"), std::string("SELECT load_extension('x')"),
          std::string("INSERT INTO t VALUES (2)"), std::string("DELETE FROM t"), std::string("CREATE TABLE u (y)")}) {
        INFO(statement);
        CHECK(shop.error_of(statement).find("not authorized") != std::string::npos);
    }
    CHECK(shop.rows_in_t() == 1);
    CHECK_FALSE(py::module_::import("os").attr("path").attr("exists")(evil).cast<bool>());
    CHECK(py::len(ar::fetch_capped(shop.engine, "SELECT x, upper('a') AS a FROM t", shop.limits)) == 1);
}

TEST_CASE("SQLite ends a statement at the time limit and a value at the byte cap", "[llm-sql-db]") {
    SqliteShop shop;
    CHECK(shop.error_of("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n")
              .find("interrupted") != std::string::npos);
    CHECK(shop.error_of("SELECT zeroblob(900000000)").find("too big") != std::string::npos);
    // the next statement has a time limit of its own
    CHECK(shop.error_of("SELECT count(*) FROM t") == "");
}
