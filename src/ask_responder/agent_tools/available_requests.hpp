// Which of an agent's tools deal with a topic.
#pragma once

#include "common/py.hpp"

namespace ar {

py::str run_available_requests_tool_impl(py::object available_tools, py::object topic);

}  // namespace ar
