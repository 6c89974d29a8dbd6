// State shared by every source file of the ask_responder module.
#pragma once

#include "common/finally.hpp"
#include "common/late_bound.hpp"
#include "common/py.hpp"

#include <array>
#include <cstddef>
#include <tuple>
#include <utility>

namespace ar {

using namespace pybind11::literals;

// The module's namespace. Every call to another function of the module or to
// a host name goes through it at call time, so the host and tests can rebind
// names after import.
extern zv::module_namespace space;

inline py::handle module_dict() { return space.dict(); }

template <typename... Args>
py::object call(const char* name, Args&&... args) {
    return space.call(name, std::forward<Args>(args)...);
}

template <typename Level, typename... Parts>
void log(Level level, Parts&&... parts) {
    space.log(level, std::forward<Parts>(parts)...);
}

inline py::object global(const char* name) { return space.global(name); }

// The chat's delimit list, `SVO_sub_sentences_structures_to_append_to_sentences`.
// Each ask holds its own (see ask_entry.cpp), so asks on several threads
// overlap without seeing each other's; outside an ask it is the module's.
py::object delimit_list();
void rebind_delimit_list(py::handle list);

// The module's lock, for the few caches its asks share (conversation
// memories). Held only around reading and writing them, never across a model
// call, a query or an ask; re-entrant.
py::handle module_lock();

// Python's `with module_lock: return body()`: the lock is given back on every
// exit from the body.
template <typename Body>
auto with_module_lock(Body&& body) {
    module_lock().attr("acquire")();
    return zv::finally(std::forward<Body>(body), [] { module_lock().attr("release")(); });
}

// Stands for "a new empty list for each call that omits the argument" in a
// default: Python defaults are made once, so the function swaps this marker
// for a list of its own when it runs.
py::handle new_list_marker();
inline py::object fresh_list_if_omitted(py::object value) {
    return value.is(new_list_marker()) ? py::object(py::list()) : value;
}
// The argument `name` with that marker as its default, shown as "[]" in the signature.
inline py::arg_v new_list_arg(const char* name) {
    return py::arg_v(name, py::reinterpret_borrow<py::object>(new_list_marker()), "[]");
}

// The three schema tables a schema loader gives, in its order.
struct SchemaTables {
    py::object schema_entity_types, schema_entity_attributes, schema_relations;
    auto items() { return std::tie(schema_entity_types, schema_entity_attributes, schema_relations); }
};

// Python's `a, b, ... = value` for exactly N items, with its ValueError.
template <std::size_t N>
std::array<py::object, N> unpack(py::handle value) {
    py::tuple items = zv::unpack(value, static_cast<Py_ssize_t>(N));
    std::array<py::object, N> out;
    for (std::size_t i = 0; i < N; ++i) out[i] = items[i];
    return out;
}

// getattr(obj, name, None), letting interrupts and exits through.
inline py::object attr_or_none(py::handle obj, const char* name) { return zv::attr_or(obj, name, py::none()); }

}  // namespace ar
