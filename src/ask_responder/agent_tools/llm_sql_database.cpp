#include "ask_responder/agent_tools/llm_sql_database.hpp"

#include "ask_responder/agent_tools/sql_statement_check.hpp"
#include "ask_responder/module.hpp"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_set>

namespace ar {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kDefaultRowLimit = 1000;
constexpr double kDefaultTimeoutSeconds = 30;
constexpr long long kDefaultMaxBytes = 50LL * 1000 * 1000;
// Rows asked of the database at a time: the byte cap is checked after each
// batch, so a batch is all that can be read past it.
constexpr long kBatchRows = 8;

template <typename T>
T positive_setting(py::handle config, const char* getter, const char* key, T fallback) {
    try {
        T value = config.attr(getter)("nlp", key, "fallback"_a = fallback).template cast<T>();
        return value > 0 ? value : fallback;
    } catch (py::error_already_set& e) {
        if (!zv::is_ordinary(e)) throw;
        return fallback;
    } catch (const py::cast_error&) {
        return fallback;
    }
}

void execute_all(py::handle dbapi_connection, std::initializer_list<std::string> statements) {
    py::object cursor = dbapi_connection.attr("cursor")();
    for (const std::string& statement : statements) cursor.attr("execute")(statement);
    cursor.attr("close")();
}

std::string lower(py::handle text) {
    std::string word = zv::str(text);
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    return word;
}

// SQLite asks this before it prepares any part of a statement. Reading,
// functions and the catalogue reads of SQLAlchemy's reflection pass; writing,
// ATTACH (which creates a file even on a query_only connection), setting a
// pragma and the functions that load code or touch files do not. The codes
// are those of SQLite's C interface.
int sqlite_authorizer(int action, py::object arg1, py::object arg2, py::object, py::object) {
    constexpr int ok = 0, deny = 1;
    constexpr int pragma = 19, read = 20, select = 21, transaction = 22, function = 31, savepoint = 32,
                  recursive = 33;
    static const std::unordered_set<std::string> refused_functions = {"load_extension", "readfile", "writefile",
                                                                      "edit", "fts3_tokenizer"};
    static const std::unordered_set<std::string> reflection_pragmas = {
        "table_info", "table_xinfo", "foreign_key_list", "index_list", "index_info", "index_xinfo", "database_list"};
    switch (action) {
        case read:
        case select:
        case transaction:
        case savepoint:
        case recursive:
            return ok;
        case function:  // arg2: the function's name
            return refused_functions.count(lower(arg2)) ? deny : ok;
        case pragma: {  // arg1: the pragma's name, arg2: its argument
            std::string name = lower(arg1);
            if (reflection_pragmas.count(name)) return ok;
            return name == "read_uncommitted" && arg2.is_none() ? ok : deny;
        }
        default:
            return deny;
    }
}

// SQLite runs inside this process: the connection only reads (query_only,
// and the authorizer above), the time limit is its progress handler, which
// ends the statement (with "interrupted") once the deadline of the statement
// being run has passed, and the longest text or blob it may build is the
// byte cap, so zeroblob(900000000) fails at once instead of filling the memory.
void guard_sqlite(py::handle engine, const LlmSqlLimits& limits) {
    auto deadline = std::make_shared<Clock::time_point>(Clock::now());
    auto allowed = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits.timeout_seconds));
    long long length_limit = std::min<long long>(limits.max_bytes, INT_MAX);
    py::handle event = zv::lib::sqlalchemy_event();
    event.attr("listen")(engine, "connect", py::cpp_function([deadline, allowed, length_limit](py::object dbapi_connection, py::object) {
        execute_all(dbapi_connection, {"PRAGMA query_only = ON"});
        dbapi_connection.attr("set_authorizer")(py::cpp_function(&sqlite_authorizer));
        if (zv::has_attr(dbapi_connection, "setlimit")) {
            dbapi_connection.attr("setlimit")(zv::lib::sqlite_limit_length(), length_limit);
        }
        *deadline = Clock::now() + allowed;
        dbapi_connection.attr("set_progress_handler")(
            py::cpp_function([deadline]() { return Clock::now() > *deadline ? 1 : 0; }), 1000);
    }));
    event.attr("listen")(engine, "before_cursor_execute",
                         py::cpp_function([deadline, allowed](py::args) { *deadline = Clock::now() + allowed; }));
}

// The server ends the statement itself at the time limit, also when the
// client has gone; the session's transactions are read-only.
void guard_server(py::handle engine, const std::string& backend, const LlmSqlLimits& limits) {
    long long milliseconds = std::max(1LL, std::llround(limits.timeout_seconds * 1000));
    std::string seconds = std::to_string(limits.timeout_seconds);
    py::handle event = zv::lib::sqlalchemy_event();
    py::cpp_function on_connect;
    if (backend == "postgresql") {
        on_connect = py::cpp_function([milliseconds](py::object dbapi_connection, py::object) {
            execute_all(dbapi_connection, {"SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY",
                                           "SET statement_timeout = " + std::to_string(milliseconds)});
            dbapi_connection.attr("commit")();
        });
    } else {
        on_connect = py::cpp_function([milliseconds, seconds](py::object dbapi_connection, py::object) {
            py::object cursor = dbapi_connection.attr("cursor")();
            cursor.attr("execute")("SET SESSION TRANSACTION READ ONLY");
            cursor.attr("execute")("SELECT VERSION()");
            bool mariadb = zv::str(cursor.attr("fetchone")()[py::int_(0)]).find("MariaDB") != std::string::npos;
            // MariaDB and MySQL name their limit differently (and count it in seconds and milliseconds).
            cursor.attr("execute")(mariadb ? "SET SESSION max_statement_time = " + seconds
                                           : "SET SESSION max_execution_time = " + std::to_string(milliseconds));
            cursor.attr("close")();
            dbapi_connection.attr("commit")();
        });
    }
    event.attr("listen")(engine, "connect", on_connect);
}

// What a value of a row holds in memory, near enough to cap a read.
long long value_bytes(py::handle value) {
    PyObject* v = value.ptr();
    if (PyUnicode_Check(v)) return static_cast<long long>(PyUnicode_GET_LENGTH(v)) * PyUnicode_KIND(v);
    if (PyBytes_Check(v)) return PyBytes_GET_SIZE(v);
    if (PyByteArray_Check(v)) return PyByteArray_GET_SIZE(v);
    return 16;
}

[[noreturn]] void raise_timeout(double seconds) {
    PyErr_Format(PyExc_TimeoutError, "the statement ran longer than %g seconds", seconds);
    throw py::error_already_set();
}

}  // namespace

LlmSqlLimits llm_sql_limits() {
    py::object config = call("vq_obtain_config");
    return {positive_setting<long>(config, "getint", "llm_sql_query_max_rows", kDefaultRowLimit),
            positive_setting<double>(config, "getfloat", "llm_sql_statement_timeout_seconds", kDefaultTimeoutSeconds),
            positive_setting<long long>(config, "getint", "llm_sql_max_result_bytes", kDefaultMaxBytes)};
}

py::object read_only_engine(py::handle raw_engine, py::handle database_name, const LlmSqlLimits& limits) {
    py::handle sa = zv::lib::sqlalchemy_module();
    if (!py::isinstance(raw_engine, sa.attr("engine").attr("Engine"))) return py::none();
    py::object url = raw_engine.attr("url");
    if (!database_name.is_none()) {
        py::object config = call("vq_obtain_config");
        py::str name(database_name);
        if (zv::truthy(config.attr("has_option")("llm_sql_read_only_urls", name))) {
            url = sa.attr("engine").attr("make_url")(config.attr("get")("llm_sql_read_only_urls", name));
        }
    }
    std::string backend = zv::str(sa.attr("engine").attr("make_url")(url).attr("get_backend_name")());
    if (!sqlglot_dialect(backend)) return py::none();
    py::object engine = sa.attr("create_engine")(url, "poolclass"_a = zv::lib::sqlalchemy_null_pool());
    if (backend == "sqlite") {
        guard_sqlite(engine, limits);
    } else {
        guard_server(engine, backend, limits);
    }
    return engine;
}

py::object fetch_capped(py::handle engine, const std::string& statement, const LlmSqlLimits& limits) {
    auto started = Clock::now();
    auto allowed = std::chrono::duration<double>(limits.timeout_seconds);
    py::object connection = engine.attr("connect")();
    py::list rows;
    py::list keys;
    try {
        // stream_results: PostgreSQL and MySQL send the rows as they are read
        // (a server-side cursor) instead of the whole result at once; the
        // statement's text goes to the driver as it is, with no parameters.
        py::object result = connection
                                .attr("execution_options")("stream_results"_a = true, "max_row_buffer"_a = kBatchRows,
                                                           "no_parameters"_a = true)
                                .attr("exec_driver_sql")(statement);
        bool cut_off = false;
        if (zv::truthy(result.attr("returns_rows"))) {
            keys = py::list(result.attr("keys")());
            long long bytes = 0;
            while (static_cast<long>(rows.size()) < limits.max_rows) {
                // Each fetch of a server-side cursor is a statement of its own to PostgreSQL.
                if (Clock::now() - started > allowed) raise_timeout(limits.timeout_seconds);
                long wanted = std::min<long>(kBatchRows, limits.max_rows - static_cast<long>(rows.size()));
                py::list batch = result.attr("fetchmany")(wanted);
                if (batch.empty()) break;
                for (py::handle row : batch) {
                    py::tuple values = py::reinterpret_steal<py::tuple>(PySequence_Tuple(row.ptr()));
                    if (!values) throw py::error_already_set();
                    for (py::handle value : values) bytes += value_bytes(value);
                    rows.append(values);
                }
                if (bytes > limits.max_bytes) {
                    cut_off = true;
                    break;
                }
            }
        }
        if (cut_off) log(1, py::str("LLM SQL result cut at {} rows (llm_sql_max_result_bytes)").format(rows.size()));
        // PostgreSQL drops the rest with the cursor; MySQL has no way to stop
        // a result being sent but the connection: the driver reads the rest
        // and drops it, row by row, until the server's time limit ends it.
        result.attr("close")();
    } catch (py::error_already_set&) {
        try {
            connection.attr("close")();
        } catch (py::error_already_set& close_error) {
            if (!zv::is_ordinary(close_error)) throw;
        }
        throw;
    }
    connection.attr("close")();
    return zv::lib::dataframe().attr("from_records")(rows, "columns"_a = keys, "coerce_float"_a = true);
}

}  // namespace ar
