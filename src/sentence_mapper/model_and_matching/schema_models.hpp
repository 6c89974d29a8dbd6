// Record classes of the schema elements a sentence term resolves to.
#pragma once

#include "common/py.hpp"

namespace sm {

// Real pydantic models, created in the module namespace at import:
// schema_entity_type_class (+ subject/object subclasses), schema_attribute_class,
// schema_relation_class.
py::object make_entity_type_class(py::handle module_name);
py::object make_entity_type_subclass(py::handle base, const char* name, py::handle module_name);
py::object make_attribute_class(py::handle module_name);
py::object make_relation_class(py::handle module_name);

}  // namespace sm
