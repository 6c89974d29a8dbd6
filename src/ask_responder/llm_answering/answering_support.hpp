// Small helpers shared by the LLM and agent answering paths.
#pragma once

#include "ask_responder/module.hpp"

#include <utility>

namespace ar::answering {

inline py::object builtin(const char* name) {
    return py::reinterpret_borrow<py::object>(zv::cached([] { return py::module_::import("builtins"); })).attr(name);
}

// Raises a Python error the steps' handlers see like any other.
[[noreturn]] inline void raise_python(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw py::error_already_set();
}

inline py::object config() { return call("vq_obtain_config"); }
inline py::object tr(py::handle text) { return call("_", text); }
inline py::object tr(const char* text) { return call("_", py::str(text)); }
inline py::object confidence_reporting() { return global("confidence_reporting"); }
inline py::object plan_savings() { return global("plan_savings"); }

// Python's int(value).
inline py::object to_int(py::handle value) { return builtin("int")(value); }

// int(mapping.get(key, 0) or 0): a token count of a usage mapping.
inline py::object usage_count(py::handle usage, const char* key) {
    py::object value = py::reinterpret_borrow<py::object>(usage).attr("get")(key, 0);
    return zv::truthy(value) ? to_int(value) : py::object(py::int_(0));
}

// The ask as it is looked up and recorded: line breaks removed (lines joined
// without a blank), ends trimmed.
inline py::object clean_ask(py::handle text) {
    return py::reinterpret_borrow<py::object>(text).attr("replace")("\r", "").attr("replace")("\n", "").attr("strip")();
}

// The eid of an entity, None when there is none.
inline py::object eid_of(py::handle entity) {
    if (entity.is_none()) return py::none();
    return builtin("getattr")(entity, "eid", py::none());
}

inline bool is_instance_of_global(py::handle value, const char* class_name) {
    return py::isinstance(value, global(class_name));
}

inline py::object json_text(py::handle value) { return py::reinterpret_borrow<py::object>(zv::lib::json_dumps())(value); }

inline py::str underscores(int n) { return py::str(std::string(static_cast<std::size_t>(n), '_')); }

// round(value * 100) followed by "%" (half to even, as Python rounds).
inline py::str percent(py::handle confidence) {
    py::object scaled = py::reinterpret_borrow<py::object>(confidence) * py::int_(100);
    return py::str(py::str(builtin("round")(scaled)) + py::str("%"));
}

// `with context_manager as value: body(value)`: the manager's exit sees the
// body's Python error and may suppress it.
template <typename Body>
void with_context(py::object manager, Body&& body) {
    py::object type = py::type::of(manager);
    py::object entered = type.attr("__enter__")(manager);
    try {
        body(entered);
    } catch (py::error_already_set& e) {
        // An error raised from C++ has no traceback yet.
        py::object traceback = e.trace() ? py::object(e.trace()) : py::object(py::none());
        py::object suppressed = type.attr("__exit__")(manager, e.type(), e.value(), traceback);
        if (!zv::truthy(suppressed)) throw;
        return;
    }
    type.attr("__exit__")(manager, py::none(), py::none(), py::none());
}

// A copy of `mapping` whose keys went through the translation function.
inline py::dict translated_keys(py::handle mapping) {
    py::dict out;
    for (auto item : py::reinterpret_borrow<py::dict>(mapping)) out[tr(item.first)] = item.second;
    return out;
}

// "_" replaced by blanks, in title case.
inline py::object title_of(py::handle key) {
    return py::str(key).attr("replace")("_", " ").attr("title")();
}

}  // namespace ar::answering
