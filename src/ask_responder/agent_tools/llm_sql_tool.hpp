// Answering a database request with one SQL statement written by the chat
// model, run read-only, retried with feedback on failures and empty results.
#pragma once

#include "common/py.hpp"

#include <optional>
#include <string>

namespace ar {

py::object first_sql_statement(py::object query_text);
py::tuple ask_to_answer_query_requests_via_llm_via_QuerySQLDataBaseTool(py::object self, py::object llm_request,
                                                                       py::object database_name);

// Why a statement may not run (not one SELECT or WITH statement, a writing
// or schema keyword, a second statement), or nothing when it may.
std::optional<std::string> refusal_reason(const std::string& statement);

}  // namespace ar
