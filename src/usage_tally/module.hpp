// State shared by every source file of the usage_tally module.
#pragma once

#include "common/late_bound.hpp"
#include "common/py.hpp"

namespace ut {

// The module's namespace. Constants, module state, host names and the
// module's own functions are looked up in it at call time, so the host and
// tests can replace them (tests shorten the delays this way).
extern zv::module_namespace space;

template <typename... Args>
py::object call(const char* name, Args&&... args) {
    return space.call(name, std::forward<Args>(args)...);
}

inline py::object global(const char* name) { return space.global(name); }

inline void set_global(const char* name, py::handle value) {
    if (PyDict_SetItemString(space.dict().ptr(), name, value.ptr()) != 0) throw py::error_already_set();
}

// A debug line on the module's own log (standard logging, lazy %-formatting).
template <typename... Args>
void debug(const char* message, Args&&... args) {
    global("_log").attr("debug")(message, std::forward<Args>(args)...);
}

}  // namespace ut
