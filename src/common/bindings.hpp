// Import statements of a module body, spelled as Python spells them.
#pragma once

#include "common/py.hpp"

#include <initializer_list>
#include <string>

namespace zv {

// `import module` / `import module as alias`.
inline void bind_module(py::module_& m, const char* module, const char* as = nullptr) {
    m.attr(as ? as : module) = py::module_::import(module);
}

// `from module import name, ...`: a name the module lacks is imported as its
// submodule, as Python's import statement does.
inline void bind_from(py::module_& m, const char* module, std::initializer_list<const char*> names) {
    py::module_ source = py::module_::import(module);
    for (const char* name : names) {
        py::object value = zv::has_attr(source, name)
                               ? py::object(source.attr(name))
                               : py::object(py::module_::import((std::string(module) + "." + name).c_str()));
        m.attr(name) = value;
    }
}

}  // namespace zv
