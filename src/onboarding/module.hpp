// State shared by every source file of the onboarding module.
#pragma once

#include "common/py.hpp"

namespace ob {

// The module's namespace; host names and the module's own functions are
// looked up in it at call time.
py::handle module_dict();
void set_module_dict(py::handle dict);

template <typename... Args>
py::object call(const char* name, Args&&... args) {
    return zv::call(module_dict(), name, std::forward<Args>(args)...);
}

inline py::object global(const char* name) { return zv::lookup(module_dict(), name); }

}  // namespace ob
