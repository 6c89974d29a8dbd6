#include "consent_record.hpp"

#include "onboarding/module.hpp"

using namespace pybind11::literals;

namespace ob {
namespace {

py::object first_row(py::handle session) {
    py::object model = global("UsageTallying");
    return session.attr("exec")(call("select", model)).attr("first")();
}

}  // namespace

py::bool_ is_enabled() {
    py::object value = global("os").attr("environ").attr("get")(global("ONBOARDING_ENV"), "");
    py::object normalized = value.attr("strip")().attr("lower")();
    for (const char* on : {"1", "true", "yes"}) {
        if (zv::eq(normalized, py::str(on))) return py::bool_(true);
    }
    return py::bool_(false);
}

py::none ensure_table(py::object engine) {
    global("UsageTallying").attr("__table__").attr("create")("bind"_a = engine, "checkfirst"_a = true);
    return py::none();
}

py::object get_state(py::object session) {
    py::object row = first_row(session);
    if (!row.is_none()) return row;

    row = global("UsageTallying")();
    session.attr("add")(row);
    try {
        session.attr("commit")();
    } catch (py::error_already_set& e) {
        // The row has a fixed key: when another caller added it between our
        // read and our commit, the insert fails on that key and their row is
        // the one to use. Any other failure reaches the caller.
        if (!e.matches(global("IntegrityError"))) throw;
        session.attr("rollback")();
        py::object existing = first_row(session);
        if (existing.is_none()) throw;
        return existing;
    }
    session.attr("refresh")(row);
    return row;
}

py::object set_consent(py::object session, py::object consent) {
    py::object row = late::get_state(session);
    row.attr("consent") = consent;
    row.attr("decided_at") = zv::naive_utc_now(space.dict());
    session.attr("add")(row);
    session.attr("commit")();
    session.attr("refresh")(row);
    return row;
}

// The switch's environment variable and the four functions, in this order.
void bind_consent_record(py::module_& m) {
    m.attr("ONBOARDING_ENV") = "ZORVANE_FREE_TIER_ONBOARDING";
    m.def("is_enabled", &is_enabled);
    m.def("ensure_table", &ensure_table, py::arg("engine"));
    m.def("get_state", &get_state, py::arg("session"));
    m.def("set_consent", &set_consent, py::arg("session"), py::arg("consent"));
}

}  // namespace ob
