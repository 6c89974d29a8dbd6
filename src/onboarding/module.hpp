// State shared by every source file of the onboarding module.
#pragma once

#include "common/late_bound.hpp"
#include "common/py.hpp"

namespace ob {

// The module's namespace; host names and the module's own functions are
// looked up in it at call time.
extern zv::module_namespace space;

template <typename... Args>
py::object call(const char* name, Args&&... args) {
    return space.call(name, std::forward<Args>(args)...);
}

inline py::object global(const char* name) { return space.global(name); }

}  // namespace ob
