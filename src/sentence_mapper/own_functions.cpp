// Which names of the module's namespace still hold the functions the module
// bound at import (see module.hpp).
#include "sentence_mapper/module.hpp"

namespace sm {
namespace {
// Unset where the module body did not run (the C++ tests): every call then
// goes through the namespace.
py::handle g_own_functions;
}  // namespace

void remember_own_functions(py::handle dict) {
    // A snapshot kept for the life of the process, like the module itself.
    g_own_functions = PyDict_Copy(dict.ptr());
    if (!g_own_functions) throw py::error_already_set();
}

bool is_own(py::handle current, py::handle key) {
    if (!g_own_functions) return false;
    PyObject* own = PyDict_GetItemWithError(g_own_functions.ptr(), key.ptr());
    if (own == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return own != nullptr && own == current.ptr();
}

}  // namespace sm
