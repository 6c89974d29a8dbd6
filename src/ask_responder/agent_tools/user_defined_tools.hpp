// Tools a user describes in "nl_tools.csv", each run by the chat model acting
// as the described tool.
#pragma once

#include "common/py.hpp"

namespace ar {

py::list get_user_defined_tools_definitions(py::object self, py::object df_dir_id, py::object assets_dir);
py::list create_user_defined_tools(py::object self);

// The folder the package's "config" folder sits in: the parent of the folder
// holding this module's file.
py::object package_dir();

}  // namespace ar
