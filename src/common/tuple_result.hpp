// Results with named fields inside, tuples at the edge.
//
// A module function whose Python callers receive a tuple returns a struct in
// C++; the struct lists its fields in tuple order with `items()`:
//
//     struct text_match {
//         py::object found, best_match, probability;
//         auto items() { return std::tie(found, best_match, probability); }
//     };
//
// Python receives the struct as the tuple its callers received before (the
// type caster below), and a call through a late-bound handle turns what a
// replacement returned back into the struct (`zv::from_sequence`).
#pragma once

#include "common/py.hpp"

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zv {

template <typename S>
concept tuple_result = std::is_class_v<S> && requires(S& s) { std::tuple_size<decltype(s.items())>::value; };

template <tuple_result S>
inline constexpr Py_ssize_t tuple_result_size = std::tuple_size_v<decltype(std::declval<S&>().items())>;

// `a, b, ... = result`: the result as a tuple of exactly `n` items, raising
// what Python raises otherwise (a TypeError for what is not iterable, a
// ValueError for a wrong count). Like Python, it reads at most one item past
// `n`, so an endless iterator is refused rather than read forever.
inline py::tuple unpack(py::handle result, Py_ssize_t n) {
    if (PyTuple_CheckExact(result.ptr()) && PyTuple_GET_SIZE(result.ptr()) == n) {
        return py::reinterpret_borrow<py::tuple>(result);
    }
    py::tuple items(n);
    Py_ssize_t got = 0;
    for (py::handle item : py::iter(result)) {
        if (got == n) {
            PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", n);
            throw py::error_already_set();
        }
        PyTuple_SET_ITEM(items.ptr(), got++, py::reinterpret_borrow<py::object>(item).release().ptr());
    }
    if (got < n) {
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", n, got);
        throw py::error_already_set();
    }
    return items;
}

// The struct as the tuple of its fields, the same objects in the same order.
template <tuple_result S>
py::tuple to_tuple(S& result) {
    return std::apply([](auto&... field) { return py::make_tuple(field...); }, result.items());
}

// The struct from a sequence of exactly as many items as it has fields.
template <tuple_result S>
S from_sequence(py::handle sequence) {
    py::tuple items = unpack(sequence, tuple_result_size<S>);
    S result;
    std::apply(
        [&](auto&... field) {
            std::size_t i = 0;
            ((field = items[i++].template cast<std::remove_reference_t<decltype(field)>>()), ...);
        },
        result.items());
    return result;
}

}  // namespace zv

namespace pybind11::detail {

// A struct result crosses to Python as the tuple of its fields, so the
// binding of a function returning one is written as for any other function.
template <typename S>
class type_caster<S, std::enable_if_t<zv::tuple_result<S>>> {
public:
    PYBIND11_TYPE_CASTER(S, const_name("tuple"));

    // Python never hands such a struct to C++ as an argument.
    bool load(handle, bool) { return false; }

    static handle cast(const S& result, return_value_policy, handle) {
        S fields = result;
        return zv::to_tuple(fields).release();
    }
};

}  // namespace pybind11::detail
