// Body of zorvane.modules.telemetry.onboarding: the consent record of the
// opt-in usage tally. Binds the host model and library names its functions
// call, the constant and the four functions.
#include "onboarding/module.hpp"

#include "consent_record.hpp"

namespace ob {

namespace {
py::handle g_module_dict;
}

py::handle module_dict() { return g_module_dict; }
void set_module_dict(py::handle dict) { g_module_dict = dict; }

}  // namespace ob

PYBIND11_MODULE(onboarding, m) {
    using namespace ob;
    set_module_dict(m.attr("__dict__"));
    zv::translate_cast_errors_to_type_errors();

    m.attr("os") = py::module_::import("os");
    py::module_ datetime = py::module_::import("datetime");
    m.attr("datetime") = datetime.attr("datetime");
    m.attr("timezone") = datetime.attr("timezone");
    m.attr("UsageTallying") = py::module_::import("zorvane.modules.nlp.models").attr("UsageTallying");
    m.attr("select") = py::module_::import("sqlmodel").attr("select");
    m.attr("IntegrityError") = py::module_::import("sqlalchemy.exc").attr("IntegrityError");

    m.attr("ONBOARDING_ENV") = "ZORVANE_FREE_TIER_ONBOARDING";

    m.def("is_enabled", &is_enabled);
    m.def("ensure_table", &ensure_table, py::arg("engine"));
    m.def("get_state", &get_state, py::arg("session"));
    m.def("set_consent", &set_consent, py::arg("session"), py::arg("consent"));
}
