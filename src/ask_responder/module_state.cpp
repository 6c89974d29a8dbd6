// The module namespace holder and the helpers of module.hpp.
#include "ask_responder/module.hpp"

#include <string>

namespace ar {

namespace {
py::handle g_module_dict;
}

py::handle module_dict() { return g_module_dict; }
void set_module_dict(py::handle dict) { g_module_dict = dict; }

py::handle new_list_marker() {
    return zv::cached([] { return py::module_::import("builtins").attr("object")(); });
}

void raise_not_available_yet(const char* name) {
    PyErr_SetString(PyExc_NotImplementedError,
                    (std::string(name) + ": not available yet in this build of ask_responder").c_str());
    throw py::error_already_set();
}

}  // namespace ar
