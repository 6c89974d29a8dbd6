// State shared by every source file of the sentence_mapper module.
#pragma once

#include "common/late_bound.hpp"
#include "common/py.hpp"

namespace sm {

// The module's namespace. Every call to another function of the module or to
// a host name goes through it at call time.
extern zv::module_namespace space;

inline py::handle module_dict() { return space.dict(); }

// A module function called through its name (see common/late_bound.hpp).
template <auto Fn>
using own = zv::late_bound<space, Fn>;

template <typename... Args>
py::object call(const char* name, Args&&... args) {
    return space.call(name, std::forward<Args>(args)...);
}

template <typename Level, typename... Parts>
void log(Level level, Parts&&... parts) {
    space.log(level, std::forward<Parts>(parts)...);
}

inline py::object global(const char* name) { return space.global(name); }
inline py::object global(py::handle key) { return space.global(key); }

}  // namespace sm
