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

}  // namespace ar
