// Import statements of a module body, spelled as Python spells them.
#pragma once

#include "common/py.hpp"

#include <pybind11/eval.h>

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
    for (const char* name : names) m.attr(name) = import_from(module, name);
}

}  // namespace zv

namespace zv {

// A Python function `def name(params): return __impl(call_args)`.
// LangChain tools and pydantic validators read their callable's signature at
// run time, and a C++ function has none; this gives the C++ implementation
// the parameter list (names, annotations, defaults) those libraries read.
// Names used in `params` (defaults, annotations) come from `names`.
inline py::object python_signature(py::handle impl, const char* name, const char* params, const char* call_args,
                                   py::dict names = py::dict(), py::handle module_name = py::none()) {
    names["__impl"] = impl;
    names["__builtins__"] = py::module_::import("builtins");
    std::string source = std::string("def ") + name + "(" + params + "):\n    return __impl(" + call_args + ")\n";
    py::exec(source, names);
    py::object function = names[name];
    if (!module_name.is_none()) function.attr("__module__") = module_name;
    return function;
}

}  // namespace zv
