// Body of zorvane.modules.telemetry.usage_tally: the opt-in anonymous usage
// tally. Binds the libraries, the consent module of its own package and the
// host names its functions call, then has each source bind its constants,
// module state and functions, in the module's order. Everything the functions
// read from here is read at call time.
#include "usage_tally/module.hpp"

#include "common/bindings.hpp"

#include <string>

namespace ut {

zv::module_namespace space;

// What each source binds, defined next to the code it binds; called below in
// the module's order.
void bind_delivery_settings(py::module_& m);
void bind_tally_constants(py::module_& m);
void bind_labels_and_counter(py::module_& m);
void bind_tally_content(py::module_& m);
void bind_delivery(py::module_& m);

namespace {

void bind_imports(py::module_& m) {
    using zv::bind_from;
    namespace lib = zv::lib;
    m.attr("json") = lib::json_module();
    m.attr("logging") = lib::logging_module();
    m.attr("os") = lib::os_module();
    m.attr("platform") = lib::platform_module();
    m.attr("re") = lib::re_module();
    m.attr("threading") = lib::threading_module();
    m.attr("time") = lib::time_module();
    m.attr("urllib") = lib::urllib_module();
    m.attr("importlib_metadata") = lib::importlib_metadata();
    m.attr("Counter") = lib::collections_counter();
    m.attr("datetime") = lib::datetime_datetime();
    m.attr("timedelta") = lib::datetime_timedelta();
    m.attr("timezone") = lib::datetime_timezone();

    std::string package = py::str(m.attr("__name__")).attr("rpartition")(".")[py::int_(0)].cast<std::string>();
    m.attr("onboarding") = py::module_::import(package.empty() ? "onboarding" : (package + ".onboarding").c_str());
    bind_from(m, "zorvane.modules.nlp.models", {"InstallationConfig", "UsageTallying"});
    m.attr("Session") = lib::sqlmodel_session();
    m.attr("select") = lib::sqlmodel_select();
    bind_from(m, "zorvane.modules.nlp.platform.data_mgmt_utils", {"vq_obtain_config"});
}

}  // namespace
}  // namespace ut

// One interpreter per process: the module's state (its namespace, cached
// library objects) is process-wide.
PYBIND11_MODULE(usage_tally, m, py::multiple_interpreters::not_supported()) {
    using namespace ut;
    zv::namespace_binding binding(space, m.attr("__dict__"));
    zv::translate_cast_errors_to_type_errors();

    bind_imports(m);
    bind_delivery_settings(m);
    bind_tally_constants(m);
    m.attr("_log") = m.attr("logging").attr("getLogger")(m.attr("__name__"));
    bind_labels_and_counter(m);
    bind_tally_content(m);
    bind_delivery(m);
    // What the body bound is the module's own: a late-bound call goes
    // straight to the C++ function while its name still holds it.
    if (space.dict().is(m.attr("__dict__"))) space.remember_own_functions();
    binding.keep();
}
