// The clause builders of one conversion: the select list, FROM, WHERE,
// ORDER BY and GROUP BY texts of a sentence schema's element groups, and the
// executable command composed from them.
//
// The schema tables, the locale, the synonyms table, the connector and the
// running sentence lists are those of the conversion's current turn: the
// builders read them from its context. What they receive is what differs from
// call to call: the dialect, the clause accumulator, the element group.
#pragma once

#include "common/py.hpp"
#include "common/tuple_result.hpp"
#include "sentence_mapper/conversion_context.hpp"

namespace sm {

// A clause accumulator after one element group: the clause text, the number
// of elements in it and the caller's list of keys, appended in place.
struct ClauseAdded {
    py::object clause;
    py::object elements_added_count;
    py::object elements_added;
    auto items() { return std::tie(clause, elements_added_count, elements_added); }
};

// The select list after one element group; the row limit its modifiers ask
// for (None without one).
struct AnyClauseAdded {
    py::object any_clause;
    py::object any_clause_elements_added_count;
    py::object any_clause_elements_added;
    py::object any_clause_elements_labels_added;
    py::object row_limit;
    auto items() {
        return std::tie(any_clause, any_clause_elements_added_count, any_clause_elements_added,
                        any_clause_elements_labels_added, row_limit);
    }
};

// How the select list writes one element: wrapped in prefix and suffix (a
// summary function), whether it is listed at all, and its label's suffix.
struct GroupByLogic {
    py::object prefix;
    py::object suffix;
    py::object include;
    py::object label_suffix;
    auto items() { return std::tie(prefix, suffix, include, label_suffix); }
};

// The command of one sentence schema and its select-list labels.
struct ComposedCommand {
    py::object sentence_executable_command;
    py::object sentence_executable_command_labels;
    auto items() { return std::tie(sentence_executable_command, sentence_executable_command_labels); }
};

class ClauseBuilder {
public:
    explicit ClauseBuilder(ConversionContext& context) : context_(context) {}

    // ---- select list, ORDER BY, GROUP BY, FROM, row limit, summaries
    // Each takes its clause accumulator (text, count, list of keys) and hands
    // it back updated; the list is the caller's, appended in place.
    py::object detect_row_limit_from_schema_element_modifiers(
        py::object schema_element_for_any_clause_schema_entity_type_modifiers);
    static py::list obtain_all_sentence_elements(py::object sentence_schema_group);
    // Summary keyword of one modifier phrase.
    py::object identify_summary_function(py::object attribute_modifier_list);
    // `identify_summary_function` is the callable it asks for summary
    // keywords, called as (attribute_modifier_list, synonyms_df).
    GroupByLogic apply_group_by_logic_to_any_element(
        py::object force_summary_functions_in_all_any_element, py::object identify_summary_function,
        py::object schema_attribute_subject_entity_type_name, py::object schema_element_for_any_clause,
        py::object schema_entity_type_name, py::object schema_entity_type_var_name,
        py::object sentence_schema_groups, py::object executable_command_type,
        bool apply_summary_function_to_any_element_not_in_groups = true);
    // `sentence_schema_groups` and `all_sentence_schema_elements_for_any_clause`
    // are the composed schema's, not the running lists.
    AnyClauseAdded add_schema_element_to_any_clause(
        py::object executable_command_type, py::object any_clause, py::object one_schema_element_for_any_clause,
        py::object any_clause_elements_added_count, py::list any_clause_elements_added,
        py::list any_clause_elements_labels_added, py::object element_type,
        py::object sentence_schema_groups = py::list(),
        py::object all_sentence_schema_elements_for_any_clause = py::list(),
        bool include_schema_entity_type_main_attribute_in_sql = true,
        py::object aggregated_select_elements = py::none());
    ClauseAdded add_schema_element_to_order_by_clause(
        py::object executable_command_type, py::object order_by_clause,
        py::object one_schema_element_for_order_by_clause, py::object order_by_clause_elements_added_count,
        py::list order_by_clause_elements_added, py::object aggregated_select_elements = py::none());
    ClauseAdded add_schema_element_to_group_by_clause(
        py::object executable_command_type, py::object group_by_clause,
        py::object one_schema_element_for_group_by_clause, py::object group_by_clause_elements_added_count,
        py::list group_by_clause_elements_added);
    ClauseAdded add_schema_element_to_from_clause(
        py::object executable_command_type, py::object from_clause, py::object one_schema_element_for_from_clause,
        py::object from_clause_elements_added_count, py::list from_clause_elements_added, py::object element_type);

    // ---- WHERE clause, relation joins and command composition
    // Relation joins, entity-type restrictions and attribute conditions of one
    // element group. Without `with_schema_entity_attributes` the builder reads
    // an empty attribute table instead of the turn's.
    ClauseAdded add_schema_element_to_where_clause(
        py::object executable_command_type, py::object where_clause, py::object one_schema_element_for_where_clause,
        py::object where_clause_elements_added_count, py::list where_clause_elements_added, py::object element_type,
        bool with_schema_entity_attributes = false);
    // The command of one sentence schema; the schema is left unchanged.
    ComposedCommand compose_executable_query_command(py::object SRO_sentence_schema);
    // Composes and stores the command and labels in the schema (unless told not
    // to) and hands the same schema back.
    py::object create_SRO_sentence_schema(py::object SRO_sentence_schema_to_create_sentence_executable_command,
                                          bool create_executable_commands = true);

    ConversionContext& context() const { return context_; }

private:
    ConversionContext& context_;
};

}  // namespace sm
