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

}  // namespace ar
