// The final-answer protocol: the models a chat model answers with, the tool
// agents end a run with, and the no-model error.
#pragma once

#include "common/py.hpp"

namespace ar {

py::object make_no_llm_configured_error(py::handle module_name);
py::object make_citation_class(py::handle module_name);
// Reads List and Citation from the module namespace, which must hold them.
py::object make_rich_agent_answer_class(py::handle module_name, py::handle module_dict);
py::object make_submit_final_answer_implementation(py::handle module_name);
py::object make_submit_final_answer_tool(py::handle module_dict);

}  // namespace ar
