// SRO_sentence_schema_class: one sentence mapped onto the schema, with its
// log text form and its JSON text form.
#pragma once

#include "common/py.hpp"

namespace sm {

// Builds the dataclass in the module namespace (needs `dataclass` and `field`
// bound there already).
py::object make_sentence_schema_class(py::handle module_dict);

}  // namespace sm
