// State shared by every source file of the sentence_mapper module.
#pragma once

#include "common/late_bound.hpp"
#include "common/py.hpp"

namespace sm {

// The module's namespace. Every call to another function of the module or to
// a host name goes through it at call time.
extern zv::module_namespace space;

inline py::handle module_dict() { return space.dict(); }

// `late::fn`: the module function `sm::fn` as the module's other functions
// call it, under the name the module binds it to (`fn`, or `_fn` for a name
// the module keeps private).
#define SM_LATE(fn) ZV_LATE(sm, fn)
#define SM_LATE_PRIVATE(fn) ZV_LATE_PRIVATE(sm, fn)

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
