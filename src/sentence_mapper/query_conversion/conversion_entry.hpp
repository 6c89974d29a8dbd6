// Entry of query sentence conversion for one sentence.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

namespace sm {

// Tries the sentence on the connectors in the chat's scope and keeps the one
// whose sentence schemas cover the largest share of its subjects and
// objects. Result: (schemas, connector or None, best match probability).
py::tuple parse_SVO_structures_into_query_SRO_sentence_schemas_for_one_sentence(
    py::object self, py::object entity, py::object SVO_sub_sentences_structures_in_a_sentence,
    py::object schema_entity_types, py::object schema_entity_attributes, py::object schema_relations,
    py::object synonyms_df, py::object locale, py::object sentence_text, py::object sentence_executable_command_type,
    py::object SRO_sentence_schema_for_one_sentence_to_start_this_sentence_with,
    py::object SVO_sub_sentences_structures_to_append_to_this_sentence, py::object sentence_action_to_execute,
    py::object sentence_action_specifics, py::object DbConnector_entity, py::object executable_commands_creation_level,
    py::object enforce_schema_relations_among_entity_types,
    py::object actions_to_execute_able_to_reuse_previous_SRO_when_empty,
    py::object colloquial_SVO_structures_for_this_sentence, py::object main_sub_sentence_applies);

// The defaults of the function above that callers leave out: one list each, shared by every call.
py::handle default_sub_sentences_to_append();
py::handle default_actions_reusing_earlier_schema();

// The functions above as the module's other functions call them.
SM_LATE(parse_SVO_structures_into_query_SRO_sentence_schemas_for_one_sentence)

}  // namespace sm
