// Alternative relations between the same two entity types: one survives.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

namespace sm {

py::list keep_one_relation_per_entity_pair(py::object schema_relations_list);

// The functions above as the module's other functions call them.
SM_LATE(keep_one_relation_per_entity_pair)

}  // namespace sm
