// State shared by every source file of the sentence_mapper module.
#pragma once

#include "common/py.hpp"

namespace sm {

// The module's namespace. Every call to another function of the module or to
// a host name goes through it at call time.
py::handle module_dict();
void set_module_dict(py::handle dict);

template <typename... Args>
py::object call(const char* name, Args&&... args) {
    return zv::call(module_dict(), name, std::forward<Args>(args)...);
}

template <typename Level, typename... Parts>
void log(Level level, Parts&&... parts) {
    zv::log(module_dict(), level, std::forward<Parts>(parts)...);
}

inline py::object global(const char* name) { return zv::lookup(module_dict(), name); }
inline py::object global(py::handle key) { return zv::lookup(module_dict(), key); }

// The module's own functions as bound at import. A caller that finds a name
// still bound to the module's own function may run the C++ directly rather
// than go back through Python; a replacement by the host or a test is still
// looked up and called.
void remember_own_functions(py::handle dict);
bool is_own(py::handle current, py::handle key);

}  // namespace sm
