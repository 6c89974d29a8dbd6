// Resolution of one sentence term to an attribute (column) of the schema:
// the subject's attributes first, then those of the entity types the sentence
// already names, then the sub-sentence's subject words, the whole schema and,
// when allowed, a match by meaning.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

namespace sm {

// Python callers receive (schema_subject_name, possible_schema_attributes,
// SVO_attribute_modifiers_lists, match_probability).
struct AttributeInSchema {
    py::object schema_subject_name;
    py::object possible_schema_attributes;
    py::object SVO_attribute_modifiers_lists;
    py::object match_probability;
    auto items() {
        return std::tie(schema_subject_name, possible_schema_attributes, SVO_attribute_modifiers_lists,
                        match_probability);
    }
};

// Candidate rows of the attributes a term names, and how well it names them.
struct FoundAttributes {
    py::object attribute_names_df;
    py::object match_probability;
};

// What determine_attribute_in_schema is given, in the order of its parameters.
struct AttributeDeterminationArguments {
    const py::object schema_subject_name;
    const py::object attribute_name;
    const py::object object_element_seq;
    const py::object SVO_sub_sentence;
    const py::object schema_entity_attributes;
    const py::object schema_subjects_so_far_in_sentence;
    const py::object schema_objects_so_far_in_sentence;
    const py::object synonyms_df;
    const py::object identify_attribute_as_subject_or_object;
    const py::object find_exact_attribute_name;
    const py::object locale;
    const py::object match_probability_threshold;
    const py::object attribute_types;
    const py::object schema_attribute_max_row_to_select;
    const py::object attribute_found_in_schema_entities_so_far_probability_factor;
    const py::object use_semantic_matching;
};

// One call of determine_attribute_in_schema. The search steps run inside a
// call and share its settings, so they are methods reading this state.
class AttributeDetermination : private AttributeDeterminationArguments {
public:
    explicit AttributeDetermination(AttributeDeterminationArguments arguments);

    AttributeInSchema run();

    // Prepares a term (leading-words reduction, attribute synonyms, aggregate
    // words) and searches it in the candidate rows.
    FoundAttributes determine_attributes_from_possible_attributes(py::object possible_attribute_names_df,
                                                                  py::object attribute_name,
                                                                  py::object attribute_probability_factor);
    // Exact, fuzzy, then word-by-word search of a prepared term.
    FoundAttributes find_attributes_from_possible_attributes(py::object possible_attribute_names_df,
                                                             py::object attribute_name,
                                                             py::object attribute_probability_factor,
                                                             py::object max_len_for_word_by_word_similarity_matching);
    static py::str normalize_attribute_label(py::handle attribute_label);

private:
    // ---- the answer kept so far
    py::object schema_attribute_name;
    py::list schema_attributes;
    py::object match_probability;
    py::object SVO_attribute_modifiers_lists;
    py::list schema_entities_so_far_in_sentence;
    py::object attributes_df;
    py::object best_match_probability;

    void collect_modifier_groups();
    void collect_entities_so_far();
    py::object passes_type_filter(py::handle table) const;
    py::object rows_of_entity_types(py::handle names) const;
    bool take(py::handle potential_attributes_df, py::handle probability);
    void search_tiers();
    void make_records();
    void choose_one_record();
    void add_modifier_words();
    void log_result() const;
    FoundAttributes found_attributes(py::handle attribute_name, py::object attribute_names_df,
                                     py::object probability) const;
    py::object attribute_search_keywords(py::handle word) const;
};

AttributeInSchema determine_attribute_in_schema(py::object schema_subject_name, py::object attribute_name,
                                                py::object object_element_seq, py::object SVO_sub_sentence,
                                                py::object schema_entity_attributes,
                                                py::object schema_subjects_so_far_in_sentence,
                                                py::object schema_objects_so_far_in_sentence, py::object synonyms_df,
                                                py::object identify_attribute_as_subject_or_object,
                                                py::object find_exact_attribute_name, py::object locale,
                                                py::object match_probability_threshold, py::object attribute_types,
                                                py::object schema_attribute_max_row_to_select,
                                                py::object attribute_found_in_schema_entities_so_far_probability_factor,
                                                py::object use_semantic_matching);

// The functions above as the module's other functions call them.
SM_LATE(determine_attribute_in_schema)

}  // namespace sm
