// The agents' database-ask tool: corrects the database name and answers the
// request through the engine, an LLM-written SQL statement, or both.
#pragma once

#include "common/py.hpp"

namespace ar {

py::object run_ask_to_answer_query_requests_via_llm_tool_impl(py::object calling_class, py::object database_asks,
                                                             py::object database_name);

}  // namespace ar
