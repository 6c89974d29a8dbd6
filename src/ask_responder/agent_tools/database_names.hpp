// Which databases an agent may address, and the correction of a name an
// agent invented.
#pragma once

#include "ask_responder/module.hpp"
#include "common/py.hpp"
#include "common/tuple_result.hpp"

#include <tuple>

namespace ar {

py::object get_current_database_name(py::object calling_class);
ZV_LATE(ar, get_current_database_name)
py::list get_all_database_names(py::object calling_class);
ZV_LATE(ar, get_all_database_names)
// The database a request is sent to (None when there is none) and a note
// saying how an unknown name was corrected (None when it was not).
struct DatabaseNameResolution {
    py::object name, note;
    auto items() { return std::tie(name, note); }
};

DatabaseNameResolution resolve_database_name(py::object requested_name, py::object available_database_names,
                                             py::object calling_class);
ZV_LATE_PRIVATE(ar, resolve_database_name)

}  // namespace ar
