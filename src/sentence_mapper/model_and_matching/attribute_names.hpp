// Main-attribute name lists and de-duplication of attribute elements.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

namespace sm {

py::list normalize_attribute_name_list(py::object raw_attribute_names);
py::list deduplicate_schema_attributes_and_combine_their_modifiers(py::object schema_attribute_list);

// The functions above as the module's other functions call them.
SM_LATE_PRIVATE(normalize_attribute_name_list)
SM_LATE(deduplicate_schema_attributes_and_combine_their_modifiers)

}  // namespace sm
