// One way to talk to Python from the extension modules.
//
// Names of the system's own functions and of the host are looked up in the
// owning module's dict at call time (so the host and tests can replace them);
// library objects that never change are imported once and cached.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/gil_safe_call_once.h>

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace py = pybind11;

namespace zv {

using namespace pybind11::literals;

// The value bound to `name` in `module_dict`, read now. Raises NameError like
// Python does when the name is not bound.
inline py::object lookup(py::handle module_dict, const char* name) {
    PyObject* value = PyDict_GetItemString(module_dict.ptr(), name);
    if (value == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(value);
}

// The same with a key made once (a cached str), for names looked up on every
// step of a matching loop.
inline py::object lookup(py::handle module_dict, py::handle key) {
    PyObject* value = PyDict_GetItemWithError(module_dict.ptr(), key.ptr());
    if (value == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", key.ptr());
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(value);
}

// Calls the function bound to `name` in `module_dict` with positional and
// keyword arguments (pybind11's `"kw"_a = value` syntax).
template <typename... Args>
py::object call(py::handle module_dict, const char* name, Args&&... args) {
    return lookup(module_dict, name)(std::forward<Args>(args)...);
}

// A library object made once on first use and kept for the life of the
// process: `cached([] { return py::module_::import("json").attr("dumps"); })`.
// Each lambda type gets its own slot.
template <typename Make>
py::handle cached(Make make) {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> slot;
    return slot.call_once_and_store_result([&] { return py::object(make()); }).get_stored();
}

// `datetime.now(timezone.utc).replace(tzinfo=None)` with the `datetime` and
// `timezone` names of the module, read now: the current UTC time without a
// zone mark, as the host stores times.
inline py::object naive_utc_now(py::handle module_dict) {
    py::object now = lookup(module_dict, "datetime").attr("now")(lookup(module_dict, "timezone").attr("utc"));
    return now.attr("replace")("tzinfo"_a = py::none());
}

// vq_log(level, *parts) of the module's host bindings, looked up at call time.
// `level` keeps its Python kind: pass 1 for the summary level, 1.5 for detail.
template <typename Level, typename... Parts>
void log(py::handle module_dict, Level level, Parts&&... parts) {
    // Matching logs several lines per compared word: the key is made once.
    py::handle key = cached([] { return py::str("vq_log"); });
    lookup(module_dict, key)(level, std::forward<Parts>(parts)...);
}

// True when the pending Python error is an ordinary `Exception`; interrupts
// and exits (`BaseException` only) must keep propagating.
inline bool is_ordinary(const py::error_already_set& e) { return e.matches(PyExc_Exception); }

// Every library object the extension modules use from C++, imported on
// first use (an optional library is not imported before it is needed).
namespace lib {
inline py::handle json_dumps() { return cached([] { return py::module_::import("json").attr("dumps"); }); }
inline py::handle json_loads() { return cached([] { return py::module_::import("json").attr("loads"); }); }
inline py::handle literal_eval() { return cached([] { return py::module_::import("ast").attr("literal_eval"); }); }
inline py::handle dataframe() { return cached([] { return py::module_::import("pandas").attr("DataFrame"); }); }
inline py::handle series() { return cached([] { return py::module_::import("pandas").attr("Series"); }); }
inline py::handle fuzzy_extract() { return cached([] { return py::module_::import("fuzzywuzzy.process").attr("extract"); }); }
inline py::handle fuzzy_ratio() { return cached([] { return py::module_::import("fuzzywuzzy.fuzz").attr("ratio"); }); }
inline py::handle detect_delimiter() { return cached([] { return py::module_::import("detect_delimiter").attr("detect"); }); }
inline py::handle translator_class() { return cached([] { return py::module_::import("translate").attr("Translator"); }); }
inline py::handle pandas_concat() { return cached([] { return py::module_::import("pandas").attr("concat"); }); }
inline py::handle pandas_isna() { return cached([] { return py::module_::import("pandas").attr("isna"); }); }
inline py::handle datetime_date() { return cached([] { return py::module_::import("datetime").attr("date"); }); }
inline py::handle datetime_datetime() { return cached([] { return py::module_::import("datetime").attr("datetime"); }); }
inline py::handle sqlalchemy_inspect() { return cached([] { return py::module_::import("sqlalchemy").attr("inspect"); }); }
inline py::handle deepcopy() { return cached([] { return py::module_::import("copy").attr("deepcopy"); }); }
inline py::handle builtin_round() { return cached([] { return py::module_::import("builtins").attr("round"); }); }
inline py::handle builtin_bool() { return cached([] { return py::module_::import("builtins").attr("bool"); }); }
inline py::handle builtin_type() { return cached([] { return py::module_::import("builtins").attr("type"); }); }
inline py::handle socket_shutdown() {
    return cached([] { return py::module_::import("socket").attr("socket").attr("shutdown"); });
}
inline py::handle socket_shut_rdwr() { return cached([] { return py::module_::import("socket").attr("SHUT_RDWR"); }); }
inline py::handle threading_event() { return cached([] { return py::module_::import("threading").attr("Event"); }); }
inline py::handle threading_timer() { return cached([] { return py::module_::import("threading").attr("Timer"); }); }
inline py::handle html_escape() { return cached([] { return py::module_::import("html").attr("escape"); }); }
inline py::handle builtins() { return cached([] { return py::module_::import("builtins"); }); }
// ask_responder: routing, orchestration, module body
inline py::handle re_compile() { return cached([] { return py::module_::import("re").attr("compile"); }); }
inline py::handle context_var() { return cached([] { return py::module_::import("contextvars").attr("ContextVar"); }); }
inline py::handle module_type() { return cached([] { return py::module_::import("types").attr("ModuleType"); }); }
inline py::handle threading_rlock() { return cached([] { return py::module_::import("threading").attr("RLock"); }); }
inline py::handle os_environ() { return cached([] { return py::module_::import("os").attr("environ"); }); }
inline py::handle sqlalchemy_make_url() {
    return cached([] { return py::module_::import("sqlalchemy.engine").attr("make_url"); });
}

// usage_tally and onboarding: the libraries and library names their module bodies bind.
inline py::handle json_module() { return cached([] { return py::module_::import("json"); }); }
inline py::handle logging_module() { return cached([] { return py::module_::import("logging"); }); }
inline py::handle os_module() { return cached([] { return py::module_::import("os"); }); }
inline py::handle platform_module() { return cached([] { return py::module_::import("platform"); }); }
inline py::handle re_module() { return cached([] { return py::module_::import("re"); }); }
inline py::handle threading_module() { return cached([] { return py::module_::import("threading"); }); }
inline py::handle time_module() { return cached([] { return py::module_::import("time"); }); }
// `urllib` with its `request` and `parse` submodules loaded, as `import urllib.request, urllib.parse` leaves it.
inline py::handle urllib_module() {
    return cached([] {
        py::module_::import("urllib.request");
        py::module_::import("urllib.parse");
        return py::module_::import("urllib");
    });
}
inline py::handle importlib_metadata() { return cached([] { return py::module_::import("importlib.metadata"); }); }
inline py::handle collections_counter() { return cached([] { return py::module_::import("collections").attr("Counter"); }); }
inline py::handle datetime_timedelta() { return cached([] { return py::module_::import("datetime").attr("timedelta"); }); }
inline py::handle datetime_timezone() { return cached([] { return py::module_::import("datetime").attr("timezone"); }); }
inline py::handle sqlmodel_session() { return cached([] { return py::module_::import("sqlmodel").attr("Session"); }); }
inline py::handle sqlmodel_select() { return cached([] { return py::module_::import("sqlmodel").attr("select"); }); }
inline py::handle sqlalchemy_integrity_error() {
    return cached([] { return py::module_::import("sqlalchemy.exc").attr("IntegrityError"); });
}

// ask_responder's model answering paths and agent tools. A module is cached
// where its attributes are read at call time (a test or the host may replace
// one); an optional library is imported on first use, and a failed import is
// tried again on the next.
inline py::handle os_path() { return cached([] { return py::module_::import("os").attr("path"); }); }
inline py::handle sys_module() { return cached([] { return py::module_::import("sys"); }); }
inline py::handle shutil_module() { return cached([] { return py::module_::import("shutil"); }); }
inline py::handle subprocess_module() { return cached([] { return py::module_::import("subprocess"); }); }
inline py::handle tempfile_module() { return cached([] { return py::module_::import("tempfile"); }); }
inline py::handle json_load() { return cached([] { return py::module_::import("json").attr("load"); }); }
inline py::handle pickle_dumps() { return cached([] { return py::module_::import("pickle").attr("dumps"); }); }
inline py::handle base64_decode() { return cached([] { return py::module_::import("base64").attr("b64decode"); }); }
inline py::handle uuid4() { return cached([] { return py::module_::import("uuid").attr("uuid4"); }); }
inline py::handle string_io() { return cached([] { return py::module_::import("io").attr("StringIO"); }); }
inline py::handle stat_is_regular() { return cached([] { return py::module_::import("stat").attr("S_ISREG"); }); }
inline py::handle sysconfig_paths() { return cached([] { return py::module_::import("sysconfig").attr("get_paths"); }); }
inline py::handle find_spec() { return cached([] { return py::module_::import("importlib.util").attr("find_spec"); }); }
inline py::handle user_by_name() { return cached([] { return py::module_::import("pwd").attr("getpwnam"); }); }
inline py::handle threading_lock() { return cached([] { return py::module_::import("threading").attr("Lock"); }); }
inline py::handle pandas_read_json() { return cached([] { return py::module_::import("pandas").attr("read_json"); }); }
inline py::handle pandas_api_types() {
    return cached([] { return py::module_::import("pandas").attr("api").attr("types"); });
}
inline py::handle pydantic_field() { return cached([] { return py::module_::import("pydantic").attr("Field"); }); }
inline py::handle pydantic_create_model() {
    return cached([] { return py::module_::import("pydantic").attr("create_model"); });
}
inline py::handle pydantic_field_validator() {
    return cached([] { return py::module_::import("pydantic").attr("field_validator"); });
}
inline py::handle sqlmodel_module() { return cached([] { return py::module_::import("sqlmodel"); }); }
inline py::handle sqlalchemy_module() { return cached([] { return py::module_::import("sqlalchemy"); }); }
inline py::handle sqlalchemy_event() { return cached([] { return py::module_::import("sqlalchemy.event"); }); }
inline py::handle sqlalchemy_null_pool() {
    return cached([] { return py::module_::import("sqlalchemy.pool").attr("NullPool"); });
}
inline py::handle sqlite_limit_length() {
    return cached([] { return py::module_::import("sqlite3").attr("SQLITE_LIMIT_LENGTH"); });
}
inline py::handle sqlglot_module() { return cached([] { return py::module_::import("sqlglot"); }); }
inline py::handle sqlglot_expressions() { return cached([] { return py::module_::import("sqlglot.expressions"); }); }
inline py::handle sqlglot_error_level() {
    return cached([] { return py::module_::import("sqlglot.errors").attr("ErrorLevel"); });
}
inline py::handle messages_placeholder() {
    return cached([] { return py::module_::import("langchain_core.prompts").attr("MessagesPlaceholder"); });
}
inline py::handle runnable_lambda() {
    return cached([] { return py::module_::import("langchain_core.runnables").attr("RunnableLambda"); });
}
inline py::handle sql_database() {
    return cached([] { return py::module_::import("langchain_community.utilities").attr("SQLDatabase"); });
}
inline py::handle langchain_community_tools() {
    return cached([] { return py::module_::import("langchain_community.tools"); });
}
inline py::handle document_loaders() {
    return cached([] { return py::module_::import("langchain_community.document_loaders"); });
}
inline py::handle chroma() {
    return cached([] { return py::module_::import("langchain_community.vectorstores").attr("Chroma"); });
}
inline py::handle text_splitter() {
    return cached(
        [] { return py::module_::import("langchain_text_splitters").attr("RecursiveCharacterTextSplitter"); });
}
inline py::handle pandasai_sandbox() {
    return cached([] { return py::module_::import("pandasai.sandbox").attr("Sandbox"); });
}
inline py::handle pandasai_smart_datalake() {
    return cached([] { return py::module_::import("pandasai.smart_datalake").attr("SmartDatalake"); });
}
inline py::handle pandasai_exceptions() { return cached([] { return py::module_::import("pandasai.exceptions"); }); }

// sentence_mapper's schema models, answer records and SQL literals.
inline py::handle pydantic_base_model() { return cached([] { return py::module_::import("pydantic").attr("BaseModel"); }); }
inline py::handle sys_modules() { return cached([] { return py::module_::import("sys").attr("modules"); }); }
inline py::handle sqlalchemy_update() { return cached([] { return py::module_::import("sqlalchemy").attr("Update"); }); }
inline py::handle abc_sequence() { return cached([] { return py::module_::import("collections.abc").attr("Sequence"); }); }
inline py::handle numpy_generic() { return cached([] { return py::module_::import("numpy").attr("generic"); }); }
inline py::handle datetime_time() { return cached([] { return py::module_::import("datetime").attr("time"); }); }
inline py::handle decimal_class() { return cached([] { return py::module_::import("decimal").attr("Decimal"); }); }
}  // namespace lib

// The built-in `name` (getattr, open, round, ...), read now from the builtins
// module, so a test that replaces one sees its replacement.
inline py::object builtin(const char* name) { return lib::builtins().attr(name); }

// Python's str(obj) as a C++ string (UTF-8).
inline std::string str(py::handle obj) { return py::str(obj).cast<std::string>(); }

// Python truthiness.
inline bool truthy(py::handle obj) {
    int r = PyObject_IsTrue(obj.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// Python's comparison operators and `item in container`, raising what Python raises.
inline bool compare(py::handle a, py::handle b, int op) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}
inline bool eq(py::handle a, py::handle b) { return compare(a, b, Py_EQ); }
inline bool lt(py::handle a, py::handle b) { return compare(a, b, Py_LT); }
inline bool le(py::handle a, py::handle b) { return compare(a, b, Py_LE); }
inline bool gt(py::handle a, py::handle b) { return compare(a, b, Py_GT); }
// The result of `a op b` as Python gives it, which need not be a bool (on
// an SQL column it is the condition to put in a query).
inline py::object rich_compare(py::handle a, py::handle b, int op) {
    PyObject* result = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}
inline bool contains(py::handle container, py::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// Python's getattr(obj, name, default): only an AttributeError gives the
// default; anything else the attribute raises (an interrupt, an exit, an
// error of a property) propagates. pybind11's own forms swallow them all.
inline py::object attr_or(py::handle obj, const char* name, py::object default_value) {
    PyObject* value = PyObject_GetAttrString(obj.ptr(), name);
    if (value != nullptr) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return default_value;
}
// The same with the name as a Python object (a name that is not text is
// getattr's TypeError).
inline py::object attr_or(py::handle obj, py::handle name, py::object default_value) {
    PyObject* value = PyObject_GetAttr(obj.ptr(), name.ptr());
    if (value != nullptr) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return default_value;
}

// Python's hasattr(obj, name), with the same errors as `attr_or`.
inline bool has_attr(py::handle obj, const char* name) {
    PyObject* value = PyObject_GetAttrString(obj.ptr(), name);
    if (value != nullptr) {
        Py_DECREF(value);
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

// `from module import name`, at the moment of the call: the module's attribute
// when it has one, else its submodule, as Python's import statement does.
inline py::object import_from(const char* module, const char* name) {
    py::module_ source = py::module_::import(module);
    if (zv::has_attr(source, name)) return source.attr(name);
    py::object submodule_name = py::reinterpret_steal<py::object>(PyUnicode_FromFormat("%s.%s", module, name));
    if (!submodule_name) throw py::error_already_set();
    PyObject* submodule = PyImport_Import(submodule_name.ptr());
    if (submodule == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(submodule);
}

// A value the C++ side cannot take as the integer or text it needs is the
// caller's TypeError, as it would be in Python, not pybind11's RuntimeError
// (which no step that "catches every error" would catch).
inline py::error_already_set type_error_from(const py::cast_error& e) {
    std::string_view what = e.what();
    // pybind11 names the Python type as <class 'int'>, and the C++ type only
    // in debug builds: say which value it was.
    std::string_view::size_type start = what.find("<class '");
    std::string_view::size_type end = start == std::string_view::npos ? start : what.find("'>", start);
    if (end != std::string_view::npos) {
        std::string type(what.substr(start + 8, end - start - 8));
        PyErr_Format(PyExc_TypeError, "a value of type '%s' cannot be used here", type.c_str());
    } else {
        PyErr_SetString(PyExc_TypeError, std::string(what.substr(0, what.find(" (#define"))).c_str());
    }
    return py::error_already_set();
}

// Turns such a failure into a TypeError at the edge of every function of
// the module being initialised.
inline void translate_cast_errors_to_type_errors() {
    py::register_local_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const py::cast_error& e) {
            type_error_from(e).restore();
        }
    });
}

// A new list of texts.
inline py::list str_list(std::initializer_list<const char*> items) {
    py::list out;
    for (const char* item : items) out.append(item);
    return out;
}

// "" and " ": the markers of a name not determined. Anything else, None
// included, is a name.
inline bool is_blank(py::handle name) {
    if (!PyUnicode_Check(name.ptr())) return false;
    Py_ssize_t size = PyUnicode_GetLength(name.ptr());
    if (size == 0) return true;
    return size == 1 && PyUnicode_ReadChar(name.ptr(), 0) == ' ';
}

// Python's `a + b`, raising what Python raises (text and a number: TypeError).
inline py::object plus(py::handle a, py::handle b) {
    PyObject* r = PyNumber_Add(a.ptr(), b.ptr());
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// Python's `list(items)`: a new list of the items of any iterable.
inline py::list list_copy(py::handle items) {
    PyObject* r = PySequence_List(items.ptr());
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(r);
}

inline bool is_str(py::handle obj) { return PyUnicode_Check(obj.ptr()); }
inline bool is_list(py::handle obj) { return PyList_Check(obj.ptr()); }

}  // namespace zv
