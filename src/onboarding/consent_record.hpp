// The switch that turns onboarding on and the stored answer to the consent question.
#pragma once

#include "common/py.hpp"
#include "onboarding/module.hpp"

namespace ob {

py::bool_ is_enabled();
py::none ensure_table(py::object engine);
py::object get_state(py::object session);
py::object set_consent(py::object session, py::object consent);

// The function above as the module's other functions call it.
ZV_LATE(ob, get_state)

}  // namespace ob
