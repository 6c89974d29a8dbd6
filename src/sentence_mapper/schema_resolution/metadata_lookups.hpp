// Metadata rows of an entity type, attribute or relation, looked up by name
// in the schema tables.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

namespace sm {

py::object obtain_entity_type_metadata(py::object entity_type_name, py::object schema_entity_types);
py::object obtain_entity_attribute_metadata(py::object entity_type_name, py::object schema_attribute_name,
                                            py::object schema_entity_attributes);
py::object obtain_relation_metadata(py::object relation_name, py::object schema_relations,
                                    py::object schema_subject_name, py::object schema_object_name);
// Python callers receive (attribute_type, constraint_value_array).
struct AttributeInfo {
    py::object attribute_type;
    py::object constraint_value_array;
    auto items() { return std::tie(attribute_type, constraint_value_array); }
};

AttributeInfo get_attribute_info(py::object schema_attribute_name, py::object schema_subject_name,
                                 py::object schema_entity_attributes);

// The functions above as the module's other functions call them.
SM_LATE(get_attribute_info)
SM_LATE(obtain_entity_type_metadata)
SM_LATE(obtain_entity_attribute_metadata)
SM_LATE(obtain_relation_metadata)

}  // namespace sm
