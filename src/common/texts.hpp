// Python objects for the constant texts a function passes on every call (log
// texts, keyword names, method names): made once per call site, on first use,
// and shared by every later call instead of being rebuilt from C strings.
#pragma once

#include "common/py.hpp"

// A str made from a string literal once; each use site gets its own slot.
#define ZV_TEXT(literal) (::zv::cached([] { return ::py::str(literal); }))

namespace zv {

// `obj.name()` with the method name interned once: `call_method(s, ZV_TEXT("lower"))`.
inline py::object call_method(py::handle obj, py::handle name) {
    PyObject* result = PyObject_CallMethodNoArgs(obj.ptr(), name.ptr());
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

inline py::object call_method(py::handle obj, py::handle name, py::handle arg) {
    PyObject* result = PyObject_CallMethodOneArg(obj.ptr(), name.ptr(), arg.ptr());
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

}  // namespace zv
