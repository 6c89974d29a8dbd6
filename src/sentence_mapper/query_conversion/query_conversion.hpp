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
    // Each takes its clause accumulator (text, count, list of keys) and hands
    // it back updated in a tuple; the list is the caller's, appended in place.
    py::object detect_row_limit_from_schema_element_modifiers(
        py::object schema_element_for_any_clause_schema_entity_type_modifiers, py::object locale);
    py::list obtain_all_sentence_elements(py::object sentence_schema_group);
    // Nested in add_schema_element_to_any_clause: summary keyword of one modifier phrase.
    py::object identify_summary_function(py::object attribute_modifier_list, py::object synonyms_df);
    // Nested in add_schema_element_to_any_clause: (prefix, suffix, include, label suffix).
    // `identify_summary_function` is the callable it asks for summary keywords.
    py::tuple apply_group_by_logic_to_any_element(
        py::object force_summary_functions_in_all_any_element, py::object identify_summary_function,
        py::object schema_attribute_subject_entity_type_name, py::object schema_element_for_any_clause,
        py::object schema_entity_attributes, py::object schema_entity_type_name,
        py::object schema_entity_type_var_name, py::object sentence_schema_groups,
        py::object executable_command_type, bool apply_summary_function_to_any_element_not_in_groups = true);
    py::tuple add_schema_element_to_any_clause(
        py::object executable_command_type, py::object any_clause, py::object one_schema_element_for_any_clause,
        py::object any_clause_elements_added_count, py::list any_clause_elements_added,
        py::list any_clause_elements_labels_added, py::object schema_entity_types,
        py::object schema_entity_attributes, py::object element_type, py::object sentence_schema_groups = py::list(),
        py::object all_sentence_schema_elements_for_any_clause = py::list(),
        bool include_schema_entity_type_main_attribute_in_sql = true,
        py::object aggregated_select_elements = py::none());
    py::tuple add_schema_element_to_order_by_clause(
        py::object executable_command_type, py::object order_by_clause,
        py::object one_schema_element_for_order_by_clause, py::object order_by_clause_elements_added_count,
        py::list order_by_clause_elements_added, py::object schema_entity_types,
        py::object aggregated_select_elements = py::none());
    py::tuple add_schema_element_to_group_by_clause(
        py::object executable_command_type, py::object group_by_clause,
        py::object one_schema_element_for_group_by_clause, py::object group_by_clause_elements_added_count,
        py::list group_by_clause_elements_added, py::object schema_entity_types);
    py::tuple add_schema_element_to_from_clause(
        py::object executable_command_type, py::object from_clause, py::object one_schema_element_for_from_clause,
        py::object from_clause_elements_added_count, py::list from_clause_elements_added, py::object element_type);

    // ---- WHERE clause, relation joins and command composition
    // The WHERE builder: relation joins, entity-type restrictions and attribute
    // conditions of one element group. A null handle for one of the last three
    // arguments stands for its default (an empty table, empty lists).
    py::tuple add_schema_element_to_where_clause(
        py::object executable_command_type, py::object where_clause, py::object one_schema_element_for_where_clause,
        py::object where_clause_elements_added_count, py::list where_clause_elements_added, py::object element_type,
        py::object schema_entity_attributes = py::object(),
        py::object schema_subjects_so_far_in_sentence = py::object(),
        py::object schema_objects_so_far_in_sentence = py::object());
    // (command text, select-list labels) of one sentence schema; the schema is left unchanged.
    py::tuple compose_executable_query_command(py::object SRO_sentence_schema);
    // Composes and stores the command and labels in the schema (unless told not
    // to) and hands the same schema back.
    py::object create_SRO_sentence_schema(py::object SRO_sentence_schema_to_create_sentence_executable_command,
                                          bool create_executable_commands = true);

    // ---- term resolution, sub-sentence completion, conversion and delimit steps
    // (declared by the conversion sources)
};

}  // namespace sm
