// The relation that joins two entity types of a schema, chosen by the verb
// of the sentence among the alternatives.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

namespace sm {

// Python callers receive (relation_name, relation_names, possible_relation_names).
struct AllRelationNames {
    py::object relation_name;
    py::object relation_names;
    py::object possible_relation_names;
    auto items() { return std::tie(relation_name, relation_names, possible_relation_names); }
};

// Python callers receive the six fields in this order: the relation, its two
// ends as the schema defines it (swapped when it runs from the object to the
// subject), "to" or "from", and the two ends' variable names.
struct BothWaysRelation {
    py::object schema_relation_name;
    py::object schema_subject_name;
    py::object schema_object_name;
    py::object relation_direction;
    py::object schema_subject_variable_name;
    py::object schema_object_variable_name;
    auto items() {
        return std::tie(schema_relation_name, schema_subject_name, schema_object_name, relation_direction,
                        schema_subject_variable_name, schema_object_variable_name);
    }
};

AllRelationNames determine_all_relation_names_in_schema(py::object schema_subject_name, py::object verb_name,
                                                        py::object schema_object_name, py::object schema_relations,
                                                        py::object locale, py::object schema_entity_types_to_exclude,
                                                        py::object identify_keywords_synonyms_on_subject_name,
                                                        py::object match_probability_threshold);
py::object determine_one_way_relation_name_in_schema(py::object schema_subject_name, py::object verb_name,
                                                     py::object schema_object_name, py::object schema_relations,
                                                     py::object schema_entity_attributes, py::object synonyms_df,
                                                     py::object locale,
                                                     py::object identify_keyword_synonyms_for_subject_name);
BothWaysRelation determine_both_ways_relation_name_in_schema(py::object schema_subject_name, py::object verb_name,
                                                             py::object schema_object_name,
                                                             py::object schema_subject_variable_name,
                                                             py::object schema_object_variable_name,
                                                             py::object schema_relations,
                                                             py::object schema_entity_attributes,
                                                             py::object synonyms_df, py::object locale);

// The functions above as the module's other functions call them.
SM_LATE(determine_all_relation_names_in_schema)
SM_LATE(determine_one_way_relation_name_in_schema)
SM_LATE(determine_both_ways_relation_name_in_schema)

}  // namespace sm
