// State of one call of the query conversion entry
// (parse_SVO_structures_into_query_SRO_sentence_schemas_for_one_sentence).
//
// The entry builds one QueryConversion and drives it connector by connector.
// The clause builders, the term resolvers, the sub-sentence completion, the
// conversion step and the delimit step are its methods: they read this state
// directly, never rebind the variables set once, and append to the lists in
// place (sentence schemas hold these very lists as their inner lists).
#pragma once

#include "common/py.hpp"

namespace sm {

class QueryConversion {
public:
    // ---- set once, when the entry starts
    py::object self;
    py::object entity;
    py::object SVO_sub_sentences_structures_in_a_sentence;
    py::object synonyms_df;  // the caller's table, never augmented
    py::object locale;
    py::object sentence_text;
    py::object original_sentence_text;
    py::object sentence_action_to_execute;
    py::object sentence_action_specifics;
    py::object executable_commands_creation_level;
    py::object enforce_schema_relations_among_entity_types;
    // The caller's schema tables: defaults of the nested steps that name a
    // table were fixed when the entry started, so they keep these.
    py::object caller_schema_entity_types;
    py::object caller_schema_entity_attributes;
    py::object caller_schema_relations;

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

    // ---- clause builders (select list, ORDER BY, GROUP BY, FROM, row limit, summaries)
    // (declared by the clause-builder sources)

    // ---- WHERE clause, relation joins and command composition
    // (declared by the WHERE and composition sources)

    // ---- term resolution, sub-sentence completion, conversion and delimit steps
    // (declared by the conversion sources)
};

}  // namespace sm
