// Body of zorvane.modules.telemetry.onboarding: the consent record of the
// opt-in usage tally. Binds the host model and library names its functions
// call, then the constant and the four functions.
#include "onboarding/module.hpp"

namespace ob {

zv::module_namespace space;

// Defined next to the code it binds.
void bind_consent_record(py::module_& m);

}  // namespace ob

// One interpreter per process: the module's state (its namespace, cached
// library objects) is process-wide.
PYBIND11_MODULE(onboarding, m, py::multiple_interpreters::not_supported()) {
    using namespace ob;
    zv::namespace_binding binding(space, m.attr("__dict__"));
    zv::translate_cast_errors_to_type_errors();

    m.attr("os") = zv::lib::os_module();
    m.attr("datetime") = zv::lib::datetime_datetime();
    m.attr("timezone") = zv::lib::datetime_timezone();
    m.attr("UsageTallying") = py::module_::import("zorvane.modules.nlp.models").attr("UsageTallying");
    m.attr("select") = zv::lib::sqlmodel_select();
    m.attr("IntegrityError") = zv::lib::sqlalchemy_integrity_error();

    bind_consent_record(m);
    // What the body bound is the module's own: a late-bound call goes
    // straight to the C++ function while its name still holds it.
    if (space.dict().is(m.attr("__dict__"))) space.remember_own_functions();
    binding.keep();
}
