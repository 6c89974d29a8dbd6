// The namespace of an extension module, and calls to the module's own
// functions that the compiler can check.
//
// The module's functions call each other (and the host) through the names of
// the module's namespace, looked up when called, so that the host and tests
// can bind something else there. A `late_bound` handle names one of the
// module's own C++ functions: while the name still holds the function the
// module bound at import, the handle calls the C++ function directly (no
// argument conversion, no Python frame); otherwise it calls whatever is bound
// there, with the arguments as the call site spells them. A function that
// returns a struct to C++ (a tuple to Python, see tuple_result.hpp) gives the
// struct through the handle either way: a replacement's result is unpacked
// into it as Python's `a, b, ... = result` would.
#pragma once

#include "common/py.hpp"
#include "common/tuple_result.hpp"

#include <pybind11/detail/exception_translation.h>

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zv {

// One extension module's namespace: its dict, and a snapshot of the
// functions the module body bound (to tell them from replacements).
class module_namespace {
public:
    // Called by the module body. The module keeps the namespace of its first
    // initialisation for the life of the process: a second initialisation
    // (a re-import after the module was dropped from sys.modules) does not
    // repoint the functions of the first one at another namespace.
    bool bind(py::handle dict) {
        if (dict_ != nullptr) return false;
        Py_INCREF(dict.ptr());
        dict_ = dict.ptr();
        return true;
    }

    // The C++ tests point the namespace at the installed module, and let go of
    // it before the interpreter stops.
    void bind_for_tests(py::handle dict) {
        release();
        if (dict) bind(dict);
    }

    void release() {
        Py_XDECREF(own_);
        Py_XDECREF(dict_);
        own_ = dict_ = nullptr;
    }

    py::handle dict() const { return dict_; }

    // After the module body: what each name holds now is the module's own.
    void remember_own_functions() {
        Py_XDECREF(own_);
        own_ = PyDict_Copy(dict_);
        if (own_ == nullptr) throw py::error_already_set();
    }

    // True while `current`, the value now bound to `key`, is what the module
    // body bound there. Without a snapshot (the C++ tests, which do not run
    // the body) nothing is own, and every call goes through the namespace.
    bool is_own(py::handle current, py::handle key) const {
        if (own_ == nullptr) return false;
        PyObject* own = PyDict_GetItemWithError(own_, key.ptr());
        if (own == nullptr && PyErr_Occurred()) throw py::error_already_set();
        return own != nullptr && own == current.ptr();
    }

    py::object global(const char* name) const { return lookup(dict_, name); }
    py::object global(py::handle key) const { return lookup(dict_, key); }

    template <typename... Args>
    py::object call(const char* name, Args&&... args) const {
        return zv::call(dict_, name, std::forward<Args>(args)...);
    }

    template <typename Level, typename... Parts>
    void log(Level level, Parts&&... parts) const {
        zv::log(dict_, level, std::forward<Parts>(parts)...);
    }

private:
    PyObject* dict_ = nullptr;  // a strong reference, kept for the process
    PyObject* own_ = nullptr;
};

// An argument the call site leaves to the function's default: the direct C++
// call passes `value` (the default the module binds), a replacement gets no
// argument at all, as the original call gave none.
template <typename T>
struct omitted_t {
    T value;
};
template <typename T>
omitted_t<T> omitted(T value) {
    return {std::move(value)};
}

namespace detail {

template <typename F>
struct signature_of;
template <typename R, typename... P>
struct signature_of<R (*)(P...)> {
    using result = R;
    using params = std::tuple<P...>;
    static constexpr std::size_t arity = sizeof...(P);
};

template <typename T>
struct is_omitted : std::false_type {};
template <typename T>
struct is_omitted<omitted_t<T>> : std::true_type {};

template <typename A>
decltype(auto) plain(A&& a) {
    using D = std::decay_t<A>;
    if constexpr (std::is_same_v<D, py::arg_v>) {
        return (a.value);
    } else if constexpr (is_omitted<D>::value) {
        return (a.value);
    } else {
        return std::forward<A>(a);
    }
}

// An argument as a Python object: objects and handles as they are, item and
// attribute accessors read, C++ values converted.
template <typename A>
py::object as_python(A&& a) {
    using V = std::decay_t<A>;
    if constexpr (std::is_base_of_v<py::handle, V>) {
        return py::reinterpret_borrow<py::object>(a);
    } else if constexpr (std::is_convertible_v<V, py::object>) {
        return py::object(std::forward<A>(a));
    } else {
        return py::cast(std::forward<A>(a));
    }
}

// One argument as the C++ parameter takes it.
template <typename P, typename A>
decltype(auto) to_param(A&& a) {
    using T = std::remove_cv_t<std::remove_reference_t<P>>;
    using V = std::decay_t<A>;
    if constexpr (std::is_base_of_v<py::handle, T>) {
        return T(as_python(std::forward<A>(a)));
    } else if constexpr (std::is_base_of_v<py::handle, V> || std::is_convertible_v<V, py::object>) {
        return as_python(std::forward<A>(a)).template cast<T>();
    } else {
        return T(std::forward<A>(a));
    }
}

template <typename R>
py::object as_object(R&& result) {
    using D = std::decay_t<R>;
    if constexpr (std::is_base_of_v<py::object, D>) {
        return py::object(std::forward<R>(result));
    } else {
        return py::cast(std::forward<R>(result));
    }
}

template <typename A>
void add_python_argument(py::list& positional, py::dict& keywords, A&& a) {
    using D = std::decay_t<A>;
    if constexpr (std::is_same_v<D, py::arg_v>) {
        keywords[a.name] = a.value;
    } else if constexpr (is_omitted<D>::value) {
        // left to the replacement's own default
    } else {
        positional.append(as_python(std::forward<A>(a)));
    }
}

}  // namespace detail

// The module function `Fn`, bound under one name in `Space`. Call it with
// every parameter of `Fn` in order: positional ones as values, those the
// call passes by keyword as `"name"_a = value`, those it leaves to their
// default as `zv::omitted(default)`.
template <module_namespace& Space, auto Fn>
class late_bound {
    using sig = detail::signature_of<decltype(Fn)>;
    static constexpr bool gives_struct = tuple_result<typename sig::result>;

public:
    // The struct of a function that returns one, else the Python object.
    using result_type = std::conditional_t<gives_struct, typename sig::result, py::object>;

    explicit constexpr late_bound(const char* name) : name_(name) {}

    const char* name() const { return name_; }

    // The name as a str made once.
    py::handle key() const {
        PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> slot;
        return slot.call_once_and_store_result([this] { return py::object(py::str(name_)); }).get_stored();
    }

    // What the name holds now.
    py::object current() const { return Space.global(key()); }

    // True while the name holds the module's own function.
    bool is_own() const { return Space.is_own(current(), key()); }
    bool is_own(py::handle current) const { return Space.is_own(current, key()); }

    template <typename... A>
    result_type operator()(A&&... args) const {
        py::object bound = current();
        return call_bound(bound, std::forward<A>(args)...);
    }

    // The same with the bound value read once by the caller (a loop calling
    // one function many times reads the name once, as before).
    template <typename... A>
    result_type call_bound(py::handle bound, A&&... args) const {
        static_assert(sizeof...(A) == sig::arity, "pass every parameter of the module function");
        if (Space.is_own(bound, key())) {
            try {
                return direct(std::index_sequence_for<A...>{}, std::forward<A>(args)...);
            } catch (const py::error_already_set&) {
                throw;
            } catch (...) {
                // What the binding would have raised in Python (a cast
                // failure is a TypeError), so that a caller catching
                // Python errors sees the same error as before.
                py::detail::try_translate_exceptions();
                throw py::error_already_set();
            }
        }
        py::list positional;
        py::dict keywords;
        (detail::add_python_argument(positional, keywords, std::forward<A>(args)), ...);
        py::tuple tuple = py::reinterpret_steal<py::tuple>(PyList_AsTuple(positional.ptr()));
        if (!tuple) throw py::error_already_set();
        PyObject* result = PyObject_Call(bound.ptr(), tuple.ptr(), keywords.empty() ? nullptr : keywords.ptr());
        if (result == nullptr) throw py::error_already_set();
        if constexpr (gives_struct) {
            return from_sequence<result_type>(py::reinterpret_steal<py::object>(result));
        } else {
            return py::reinterpret_steal<py::object>(result);
        }
    }

private:
    template <std::size_t... I, typename... A>
    result_type direct(std::index_sequence<I...>, A&&... args) const {
        using params = typename sig::params;
        if constexpr (gives_struct) {
            return Fn(detail::to_param<std::tuple_element_t<I, params>>(detail::plain(std::forward<A>(args)))...);
        } else if constexpr (std::is_void_v<typename sig::result>) {
            Fn(detail::to_param<std::tuple_element_t<I, params>>(detail::plain(std::forward<A>(args)))...);
            return py::none();
        } else {
            return detail::as_object(
                Fn(detail::to_param<std::tuple_element_t<I, params>>(detail::plain(std::forward<A>(args)))...));
        }
    }

    const char* name_;
};

}  // namespace zv

// `late::fn`: the function `module_ns::fn` of a module as the module's other
// functions call it, under the name the module binds it to (`fn`, or `_fn`
// for a name the module keeps private). Written in the module's namespace
// after the function's declaration; `module_ns::space` is the module's
// namespace.
#define ZV_LATE(module_ns, fn) \
    namespace late { \
    inline constexpr ::zv::late_bound<::module_ns::space, &::module_ns::fn> fn{#fn}; \
    }
#define ZV_LATE_PRIVATE(module_ns, fn) \
    namespace late { \
    inline constexpr ::zv::late_bound<::module_ns::space, &::module_ns::fn> _##fn{"_" #fn}; \
    }

namespace zv {

// A module body's hold on its namespace: binds `space` to the module's dict
// (unless an earlier initialisation holds it) and, when the body fails before
// `keep()`, lets go of it again, so that a later import binds its own.
class namespace_binding {
public:
    namespace_binding(module_namespace& space, py::handle dict) : space_(space), bound_here_(space.bind(dict)) {}
    ~namespace_binding() {
        if (bound_here_) space_.release();
    }
    namespace_binding(const namespace_binding&) = delete;
    namespace_binding& operator=(const namespace_binding&) = delete;

    void keep() { bound_here_ = false; }

private:
    module_namespace& space_;
    bool bound_here_;
};

}  // namespace zv
