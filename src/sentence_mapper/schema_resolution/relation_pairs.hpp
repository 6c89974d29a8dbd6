// Alternative relations between the same two entity types: one survives.
#pragma once

#include "common/py.hpp"

namespace sm {

py::list keep_one_relation_per_entity_pair(py::object schema_relations_list);

}  // namespace sm
