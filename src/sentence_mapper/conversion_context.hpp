// The state of one call of the query conversion entry: what the call was
// given, and the tables, lists and counters of the current connector's turn.
// The conversion's steps, the clause builders and the term resolution read it
// here instead of receiving it again; the lists are appended to in place
// (sentence schemas hold these very lists as their inner lists).
#pragma once

#include "common/py.hpp"

namespace sm {

// What one call of the entry was given and every step reads as it is. The
// defaults are those of a conversion that was given nothing (tests build
// conversions from a few of them).
struct ConversionInputs {
    py::object self = py::none();
    py::object entity = py::none();
    py::object SVO_sub_sentences_structures_in_a_sentence = py::list();
    py::object synonyms_df = py::none();
    py::object locale = py::str("en");
    py::object sentence_text = py::str("");
    py::object sentence_action_to_execute = py::str("");
    py::object sentence_action_specifics = py::list();
    py::object executable_commands_creation_level = py::str("by sentence");
    py::object enforce_schema_relations_among_entity_types = py::bool_(true);
    // The caller's schema tables.
    py::object schema_entity_types = py::none();
    py::object schema_entity_attributes = py::none();
    py::object schema_relations = py::none();
    py::object SVO_sub_sentences_structures_to_append_to_this_sentence = py::none();
    py::object colloquial_SVO_structures_for_this_sentence = py::none();
    py::object main_sub_sentence_applies = py::none();
};

struct ConversionContext {
    // The connector turns start from the caller's schema tables and synonyms.
    explicit ConversionContext(const ConversionInputs& inputs);

    // ---- set once, when the entry starts
    const py::object self;
    const py::object entity;
    const py::object SVO_sub_sentences_structures_in_a_sentence;
    const py::object synonyms_df;  // the caller's table, never augmented
    const py::object locale;
    const py::object sentence_text;
    const py::object original_sentence_text;
    const py::object sentence_action_to_execute;
    const py::object sentence_action_specifics;
    const py::object executable_commands_creation_level;
    const py::object enforce_schema_relations_among_entity_types;
    // The caller's schema tables: defaults of the nested steps that name a
    // table were fixed when the entry started, so they keep these.
    const py::object caller_schema_entity_types;
    const py::object caller_schema_entity_attributes;
    const py::object caller_schema_relations;
    // Arguments of the entry that only the delimit step and the turns read.
    const py::object SVO_sub_sentences_structures_to_append_to_this_sentence;
    const py::object colloquial_SVO_structures_for_this_sentence;
    const py::object main_sub_sentence_applies;

    // ---- set anew at the start of each connector's turn
    py::object DbConnector_entity_element = py::none();
    py::object schema_entity_types;
    py::object schema_entity_attributes;
    py::object schema_relations;
    py::object sentence_executable_command_type;
    py::object candidate_synonyms_df;
    py::list order_verbs;
    py::list group_verbs;
    py::list schema_entities_determined;
    long SO_entity_sequence = 1;
    long schema_attribute_sequence = 1;
    long schema_relation_sequence = 1;
    py::list sentence_schema_subjects;
    py::list sentence_schema_relations;
    py::list sentence_schema_objects;
    py::list sentence_schema_attributes;
    py::list sentence_schema_orders;
    py::list sentence_schema_groups;
    py::list sentence_schema_unmatched_svo_terms;
    py::list sentence_schema_modifier_consumed_svo_terms;
    // The schemas of the current connector's turn.
    py::object SRO_sentence_schemas_in_one_sentence = py::list();
};

}  // namespace sm
