/*
 * Turns free-form values into coarse labels for the usage tally and counts the exception classes
 * of logged errors. `safe_label` passes through only text that fully matches `_IDENTIFIER`, and
 * `db_class` maps a server type through `_DB_CLASSES`; both fall back to "other".
 * `_ErrorTypeCounter` is a logging.Handler subclass built at import time. Its `emit` adds to a
 * Counter under a lock, and its `drain` swaps in a new Counter. `collect_errors` drains the
 * module's `_error_counter`, merges the counts into the stored row's `pending_error_counts` JSON
 * and commits. Names such as `Counter`, `json` and the two tables are looked up in the module
 * namespace at call time.
 */
#include "labels_and_counter.hpp"

#include "common/finally.hpp"
#include "usage_tally/module.hpp"

#include <initializer_list>
#include <utility>

using namespace pybind11::literals;

namespace ut {
namespace {

// `body()` holding the counter's lock, released on every exit.
template <typename Body>
auto holding_counts_lock(py::handle self, Body&& body) {
    py::object lock = self.attr("_counts_lock");
    // The lock is acquired before the release guard exists, so an acquire that raises never leads
    // to a release of a lock not held.
    lock.attr("acquire")();
    return zv::finally(std::forward<Body>(body), [&] { lock.attr("release")(); });
}

// `Counter` is read from the module namespace on each call, so a replacement bound there is the
// one used.
py::object new_counter() { return global("Counter")(); }

void counter_init(py::object self) {
    py::object logging = global("logging");
    // The class is built with type() and its `__init__` replaced, so the base initializer must be
    // called explicitly. Level ERROR means logging hands this handler only records at ERROR or
    // above.
    logging.attr("Handler").attr("__init__")(self, "level"_a = logging.attr("ERROR"));
    self.attr("_counts_lock") = global("threading").attr("Lock")();
    self.attr("_counts") = new_counter();
}

// A record with no exc_info attribute, or a falsy one, counts nothing. A tuple whose class slot is
// None, as sys.exc_info() gives outside an except block, counts nothing either. Only the class
// name is kept: a logged ValueError counts under "ValueError", and a name that fails the label
// pattern counts under "other".
void counter_emit(py::object self, py::object record) {
    py::object exc_info = zv::attr_or(record, "exc_info", py::none());
    if (!zv::truthy(exc_info)) return;
    py::object exc_class = exc_info[py::int_(0)];
    if (exc_class.is_none()) return;
    py::object label = late::_safe_label(exc_class.attr("__name__"));
    holding_counts_lock(self, [&] {
        py::object counts = self.attr("_counts");
        // A Counter gives 0 for a missing key, so the first occurrence of a label goes from 0 to
        // 1.
        py::object current = counts[label];
        counts[label] = current + py::int_(1);
    });
}

// The swap happens under the lock. Records emitted after it go to the new Counter, and the caller
// gets the old one to itself.
py::object counter_drain(py::object self) {
    return holding_counts_lock(self, [&] {
        py::object taken = self.attr("_counts");
        self.attr("_counts") = new_counter();
        return taken;
    });
}

// Python's bool is a subclass of int, so a stored `true` would pass PyLong_Check; it is excluded
// so that it does not count as 1.
bool is_int_count(py::handle value) { return PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr()); }

}  // namespace

// Text of length zero qualifies; any value that is neither None nor str does not.
bool is_none_or_empty_text(py::handle value) {
    return value.is_none() || (zv::is_str(value) && PyUnicode_GET_LENGTH(value.ptr()) == 0);
}

// Examples: None or "" gives "other"; "ValueError" and "v1.2-final" come back unchanged; "two
// words" and a name longer than 64 characters give "other", because the pattern must match the
// whole value.
py::str safe_label(py::object value) {
    if (is_none_or_empty_text(value)) return py::str("other");
    if (!global("_IDENTIFIER").attr("fullmatch")(value).is_none()) return py::str(value);
    return py::str("other");
}

// Example: " PostgreSQL+psycopg " is stripped and lowered to "postgresql+psycopg", and cut at the
// first "+" to "postgresql", which the table maps to "postgres". A falsy server type becomes ""
// and gives "other".
py::str db_class(py::object server_type) {
    py::object text = zv::truthy(server_type) ? server_type : py::str("");
    py::object key = text.attr("strip")().attr("lower")().attr("split")("+", 1)[py::int_(0)];
    return py::str(global("_DB_CLASSES").attr("get")(key, "other"));
}

// Building the class with type() makes it a real Python subclass of logging.Handler. Setting
// `__module__` and `__qualname__` makes its repr name this module.
py::object make_error_type_counter_class(py::handle module_name) {
    py::dict ns;
    ns["__module__"] = module_name;
    ns["__qualname__"] = "_ErrorTypeCounter";
    ns["__doc__"] = "Counts the exception class of every logged error; keeps nothing else.";
    py::object bases = py::make_tuple(global("logging").attr("Handler"));
    py::object cls = zv::lib::builtin_type()("_ErrorTypeCounter", bases, ns);
    // pybind11 treats a function named "__init__" as the constructor of one of
    // its own classes, so this one carries another name.
    cls.attr("__init__") = py::cpp_function(&counter_init, py::name("_init_counter"), py::is_method(cls));
    cls.attr("emit") = py::cpp_function(&counter_emit, py::name("emit"), py::is_method(cls), py::arg("record"));
    cls.attr("drain") = py::cpp_function(&counter_drain, py::name("drain"), py::is_method(cls));
    return cls;
}

// Examples: for names, '["installed", 3]' reads as ["installed"]; for counts, '{"KeyError": 2,
// "a": true, "b": "3"}' reads as {"KeyError": 2}.
py::object read_stored_json(py::handle state, const char* field, StoredShape shape) {
    const bool names = shape == StoredShape::names;
    auto empty = [&]() -> py::object { return names ? py::object(py::list()) : py::object(py::dict()); };
    py::object text = state.attr(field);
    // None or "" reads as empty without a debug line.
    if (!zv::truthy(text)) return empty();

    py::object parsed;
    try {
        parsed = global("json").attr("loads")(text);
    } catch (py::error_already_set& e) {
        // Errors that zv::is_ordinary rejects are rethrown rather than read as empty.
        if (!zv::is_ordinary(e)) throw;
        debug("Usage tally: stored %s is not valid JSON; read as empty", field);
        return empty();
    }
    if (names ? !PyList_Check(parsed.ptr()) : !PyDict_Check(parsed.ptr())) {
        debug("Usage tally: stored %s is not a JSON %s; read as empty", field, names ? "array" : "object");
        return empty();
    }
    // Keep only members of the expected kind, so a hand-edited value cannot
    // make the set and sum operations on it fail.
    if (names) {
        py::list kept;
        for (py::handle item : parsed) {
            if (zv::is_str(item)) kept.append(item);
        }
        return kept;
    }
    py::dict kept;
    for (auto item : py::reinterpret_borrow<py::dict>(parsed)) {
        if (is_int_count(item.second)) kept[item.first] = item.second;
    }
    return kept;
}

// When no counter is installed or nothing was logged since the last drain, the session is left
// untouched and nothing is committed.
py::none collect_errors(py::object session, py::object state) {
    py::object counter = global("_error_counter");
    if (counter.is_none()) return py::none();
    py::object fresh = counter.attr("drain")();
    if (!zv::truthy(fresh)) return py::none();

    // Example: stored {"KeyError": 1} plus fresh counts of KeyError 2 and ValueError 1 are stored
    // as {"KeyError": 3, "ValueError": 1}.
    py::object pending = global("Counter")(read_stored_json(state, "pending_error_counts", StoredShape::counts));
    pending.attr("update")(fresh);
    state.attr("pending_error_counts") = global("json").attr("dumps")(py::dict(pending));
    session.attr("add")(state);
    session.attr("commit")();
    return py::none();
}

namespace {

// Where a server type names a database class of its own; every other type is
// "other". A driver suffix ("postgresql+psycopg") is cut before the lookup.
py::dict db_classes() {
    // Several server types share one class, e.g. "postgresql" with "postgres" and "ibm_db_sa" with
    // "db2".
    static const std::initializer_list<std::pair<const char*, const char*>> table = {
        {"postgres", "postgres"}, {"postgresql", "postgres"}, {"mysql", "mysql"},       {"mariadb", "mariadb"},
        {"sqlite", "sqlite"},     {"mssql", "mssql"},         {"oracle", "oracle"},     {"db2", "db2"},
        {"ibm_db_sa", "db2"},     {"informix", "informix"},   {"snowflake", "snowflake"}, {"duckdb", "duckdb"},
        {"clickhouse", "clickhouse"}, {"bigquery", "bigquery"},
    };
    py::dict out;
    for (const auto& [key, value] : table) out[key] = value;
    return out;
}

}  // namespace

// The label pattern and table, the label functions, the counter class and its
// slot, and `_collect_errors`, in this order.
void bind_labels_and_counter(py::module_& m) {
    // The labels a tally may carry as they are; anything else is "other".
    m.attr("_IDENTIFIER") = m.attr("re").attr("compile")(R"(^[A-Za-z_][A-Za-z0-9_.\-]{0,63}$)");
    // Bound once at import; `db_class` reads it through the namespace, so a replacement takes
    // effect on the next call.
    m.attr("_DB_CLASSES") = db_classes();
    m.def("_safe_label", &safe_label, py::arg("value"));
    m.def("db_class", &db_class, py::arg("server_type"));
    m.attr("_ErrorTypeCounter") = make_error_type_counter_class(m.attr("__name__"));
    // Starts as None, which makes `_collect_errors` return at once until an instance is assigned
    // here.
    m.attr("_error_counter") = py::none();
    m.def("_collect_errors", &collect_errors, py::arg("session"), py::arg("state"));
}

}  // namespace ut
