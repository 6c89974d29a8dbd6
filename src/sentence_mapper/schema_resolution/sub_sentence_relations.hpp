// Relations between the entity types of one sub-sentence and those of
// another sub-sentence of the same sentence.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

namespace sm {

// Python callers receive (sub_sentence_relation_name, schema_entity_type_name,
// other_schema_entity_object_name, possible_sub_sentence_relations).
struct SubSentenceRelation {
    py::object sub_sentence_relation_name;
    py::object schema_entity_type_name;
    py::object other_schema_entity_object_name;
    py::object possible_sub_sentence_relations;
    auto items() {
        return std::tie(sub_sentence_relation_name, schema_entity_type_name, other_schema_entity_object_name,
                        possible_sub_sentence_relations);
    }
};

SubSentenceRelation determine_both_ways_relation_name_in_schema_with_other_sub_sentences(
    py::object SRO_sub_sentence_type, py::object schema_entity_type_name, py::object verb_name,
    py::object schema_entity_names, py::object other_schema_entities_determined, py::object sub_sentence_relation_name,
    py::object possible_sub_sentence_relations, py::object schema_relations, py::object schema_entity_attributes,
    py::object synonyms_df, py::object locale);

// The functions above as the module's other functions call them.
SM_LATE(determine_both_ways_relation_name_in_schema_with_other_sub_sentences)

}  // namespace sm
