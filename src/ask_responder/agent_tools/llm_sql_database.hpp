// The database side of running SQL written by the chat model: a connection
// that may only read, ends a statement at its time limit and keeps values
// short, and a read that stops at the row cap and at the byte cap. Whatever
// the statement check lets through still meets these walls.
#pragma once

#include "common/py.hpp"

namespace ar {

// [nlp] llm_sql_query_max_rows, llm_sql_statement_timeout_seconds and
// llm_sql_max_result_bytes (a missing, unreadable or non-positive value gives
// the default).
struct LlmSqlLimits {
    long max_rows;
    double timeout_seconds;
    long long max_bytes;
};
LlmSqlLimits llm_sql_limits();

// An engine of its own for the model's statements: the database's read-only
// URL when [llm_sql_read_only_urls] names one for `database_name`, else the
// connector's URL, opened read-only with the limits above on every
// connection; None for a backend this cannot be done on.
py::object read_only_engine(py::handle raw_engine, py::handle database_name, const LlmSqlLimits& limits);

// The rows of `statement` as a DataFrame, read a few at a time through a
// server-side cursor, stopped at the row cap or once the rows read hold more
// than the byte cap.
py::object fetch_capped(py::handle engine, const std::string& statement, const LlmSqlLimits& limits);

}  // namespace ar
