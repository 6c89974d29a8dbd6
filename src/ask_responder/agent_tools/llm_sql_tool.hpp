// Answering a database request with one SQL statement written by the chat
// model, checked by a parser, run read-only within limits, retried with
// feedback on failures and empty results.
#pragma once

#include "ask_responder/module.hpp"
#include "common/py.hpp"

namespace ar {

py::object first_sql_statement(py::object query_text);
py::tuple ask_to_answer_query_requests_via_llm_via_QuerySQLDataBaseTool(py::object self, py::object llm_request,
                                                                       py::object database_name);
ZV_LATE(ar, ask_to_answer_query_requests_via_llm_via_QuerySQLDataBaseTool)

}  // namespace ar
