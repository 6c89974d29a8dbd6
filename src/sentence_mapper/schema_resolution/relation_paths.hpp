// Chains of relations between two entity types through the schema graph.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

namespace sm {

py::object create_schema_network_graph(py::object schema_relations);
py::list determine_both_ways_relations_path_in_schema_using_graph(
    py::object schema_subject_name, py::object verb_name, py::object SVO_sub_sentence, py::object schema_object_name,
    py::object schema_relations, py::object schema_entity_attributes, py::object maximum_path_distance,
    py::object patterns_to_exclude_paths_with_matching_entity_types, py::object locale);

// The default of the patterns to exclude, the one list of every call that omits it.
py::handle default_excluded_path_patterns();

// The functions above as the module's other functions call them.
SM_LATE(create_schema_network_graph)
SM_LATE(determine_both_ways_relations_path_in_schema_using_graph)

}  // namespace sm
