#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

namespace sm {

// True when some sentence schema of the list holds a subject, object or attribute.
bool identify_a_populated_SRO_sentence_schema(py::object SRO_sentence_schemas_in_one_sentence);

// The functions above as the module's other functions call them.
SM_LATE(identify_a_populated_SRO_sentence_schema)

}  // namespace sm
