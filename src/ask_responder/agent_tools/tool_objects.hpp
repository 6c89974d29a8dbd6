// Tool objects and argument schemas of the agents' small tools, made at import.
#pragma once

#include "common/py.hpp"

namespace ar {

py::object make_ask_human_input_class(py::handle module_name);
py::object make_ask_human_clarification_tool(py::handle module_dict, py::handle module_name);
py::object make_search_database_tool(py::handle module_dict, py::handle module_name);
py::object make_get_date_of_today_tool(py::handle module_dict, py::handle module_name);
py::object make_ask_asks_about_documents_tool(py::handle module_dict, py::handle module_name);
py::object make_generic_llm_tool_input_class(py::handle module_name);
py::object make_tools_creator_class(py::handle module_name);

}  // namespace ar
