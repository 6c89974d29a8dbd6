// Entity type of a sentence term and the relation that joins it to the
// entity types already found in the sentence.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

namespace sm {

// Python callers receive the eight fields in this order. The relation is the
// schema's: its subject and object names and labels as the schema defines it.
struct SOEntityTypeAndRelation {
    py::object schema_SO_entity_type;
    py::object relation_schema_subject_name;
    py::object relation_schema_subject_label;
    py::object schema_relation_name;
    py::object relation_schema_label;
    py::object relation_schema_object_name;
    py::object relation_schema_object_label;
    py::object schema_SO_match_probability;
    auto items() {
        return std::tie(schema_SO_entity_type, relation_schema_subject_name, relation_schema_subject_label,
                        schema_relation_name, relation_schema_label, relation_schema_object_name,
                        relation_schema_object_label, schema_SO_match_probability);
    }
};

SOEntityTypeAndRelation determine_SO_entity_type_and_relation_in_schema(
    py::object determine_schema_subject_name_in_same_sub_sentence, py::object SO_name, py::object SO_modifiers,
    py::object schema_subjects_so_far_in_sentence, py::object schema_objects_so_far_in_sentence,
    py::object schema_entity_types, py::object schema_relations, py::object synonyms_df, py::object SO_type,
    py::object enforce_schema_relations_among_entity_types, py::object match_probability_threshold,
    py::object use_semantic_matching, py::object schema_entity_attributes);

// The functions above as the module's other functions call them.
SM_LATE(determine_SO_entity_type_and_relation_in_schema)

}  // namespace sm
