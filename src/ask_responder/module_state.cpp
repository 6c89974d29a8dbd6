// The module namespace holder and the helpers of module.hpp.
#include "ask_responder/module.hpp"

#include <string>

namespace ar {

zv::module_namespace space;

py::handle new_list_marker() {
    return zv::cached([] { return zv::builtin("object")(); });
}

py::handle module_lock() {
    return zv::cached([] { return zv::lib::threading_rlock()(); });
}

// Python's lock lets other threads run while this one waits for it.
ModuleLockHold::ModuleLockHold() { module_lock().attr("acquire")(); }

ModuleLockHold::~ModuleLockHold() {
    // Given back even while an error is on its way out.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    try {
        module_lock().attr("release")();
    } catch (py::error_already_set&) {
    }
    PyErr_Restore(type, value, traceback);
}

}  // namespace ar
