// A query's or an agent's raw result as one HTML answer for the chat view.
#pragma once

#include "common/py.hpp"

namespace ar {

py::str convert_list_results_into_HTML(py::object response_to_covert);

}  // namespace ar
