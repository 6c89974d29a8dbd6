// Small Python-semantics helpers shared by the term resolvers and phases of
// the query conversion.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/model_and_matching/schema_models.hpp"
#include "sentence_mapper/module.hpp"

#include <string>

namespace sm::conv {

using namespace pybind11::literals;

// "" and " " both mean that nothing was determined.
using zv::is_blank;

inline bool eq_text(py::handle value, const char* text) { return zv::eq(value, py::str(text)); }

using zv::contains;
using zv::lt;

using zv::plus;

inline py::object as_object(py::handle h) { return py::reinterpret_borrow<py::object>(h); }
inline py::object as_object(const char* text) { return py::str(text); }

// Python's `a + b + ...` over texts and objects.
template <typename... Rest>
py::object cat(py::handle first, const Rest&... rest) {
    py::object out = as_object(first);
    ((out = plus(out, as_object(rest))), ...);
    return out;
}

inline py::object increment(py::handle counter) { return plus(counter, py::int_(1)); }

inline py::str rule(int length) { return py::str(std::string(static_cast<size_t>(length), '_')); }

inline py::object upper(py::handle text) { return text.attr("upper")(); }

// `a, b, ... = result` for results that are not the module's own structs.
using zv::unpack;

// `seq[i]` when `len(seq) > i`, else nothing (a null object).
inline py::object item_if_present(py::handle seq, long i) {
    if (i >= 0 && static_cast<long>(py::len(seq)) > i) return seq[py::int_(i)];
    return py::object();
}

// A new list holding the items (py::list(x) would hand back x itself when it
// already is a list).
using zv::list_copy;

// The entity-type or attribute element's modifier list, read as the element's own list object.
inline py::object modifiers_of(py::handle element) {
    return is_attribute_element(element) ? element.attr("schema_attribute_modifiers")
                                         : element.attr("schema_entity_type_modifiers");
}

}  // namespace sm::conv
