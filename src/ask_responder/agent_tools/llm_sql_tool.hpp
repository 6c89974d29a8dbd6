// Answering a database request with one SQL statement written by the chat
// model, checked by a parser, run read-only within limits, retried with
// feedback on failures and empty results.
#pragma once

#include "ask_responder/module.hpp"
#include "common/py.hpp"
#include "common/tuple_result.hpp"

#include <tuple>

namespace ar {

py::object first_sql_statement(py::object query_text);
// The statement the model wrote, what it gave (the statement again when the
// table is too long for the agent) and how many times it was written anew.
struct LlmSqlAnswer {
    py::object query_command, answer_content, no_results_retries;
    auto items() { return std::tie(query_command, answer_content, no_results_retries); }
};

LlmSqlAnswer ask_to_answer_query_requests_via_llm_via_QuerySQLDataBaseTool(py::object self, py::object llm_request,
                                                                          py::object database_name);
ZV_LATE(ar, ask_to_answer_query_requests_via_llm_via_QuerySQLDataBaseTool)

}  // namespace ar
