// One call of the query conversion entry
// (parse_SVO_structures_into_query_SRO_sentence_schemas_for_one_sentence).
//
// The entry builds one QueryConversion and drives it connector by connector.
// Its state is the ConversionContext it is built on; the term resolvers, the
// sub-sentence completion, the conversion step and the delimit step are its
// methods, and the step classes behind them (the connector search, the term
// resolution) and the clause builders hold the context by reference. None
// rebinds the variables set once.
#pragma once

#include "common/py.hpp"
#include "common/tuple_result.hpp"
#include "sentence_mapper/conversion_context.hpp"
#include "sentence_mapper/clause_builders/clause_builder.hpp"

namespace sm {

struct SentenceSchemaElements;  // delimit_context.hpp

// What the last-resort attribute search of a term hands back. The C++ tests
// read it as a tuple in this order.
struct AttributeFromClassification {
    py::object possible_schema_attributes;
    py::object schema_attribute_match_probability;
    py::object schema_SO_added;
    py::object schema_SO_entity_type;
    py::object schema_SO_match_probability;
    py::object schema_relation_name;
    py::object schema_relation_sequence;
    py::object schema_subjects;
    py::object schema_relation_elements;
    py::object schema_objects;
    auto items() {
        return std::tie(possible_schema_attributes, schema_attribute_match_probability, schema_SO_added,
                        schema_SO_entity_type, schema_SO_match_probability, schema_relation_name,
                        schema_relation_sequence, schema_subjects, schema_relation_elements, schema_objects);
    }
};

// The running lists and relation counter after one term, and the element it
// added (None when it added none).
struct ResolvedTerm {
    py::object schema_subjects;
    py::object schema_objects;
    py::object schema_relation_elements;
    py::object schema_attribute_elements;
    py::object schema_relation_sequence;
    py::object schema_SO_added;
    auto items() {
        return std::tie(schema_subjects, schema_objects, schema_relation_elements, schema_attribute_elements,
                        schema_relation_sequence, schema_SO_added);
    }
};

// A sub-sentence related to the others.
struct CompletedSubSentence {
    py::object sub_sentence_relation_name;
    py::object schema_subject_name;
    py::object schema_object_name;
    py::object schema_relation_elements;
    py::object possible_sub_sentence_relations;
    auto items() {
        return std::tie(sub_sentence_relation_name, schema_subject_name, schema_object_name, schema_relation_elements,
                        possible_sub_sentence_relations);
    }
};

// Variables of one call of the sub-sentence conversion step. The conversion
// step owns one of these for its call, fills the parameters it was given and
// hands it to the term phases and to the order/group checks, which read and
// rebind the running lists through it. The running lists start as the lists
// the conversion step was given (the entry's own lists at the first call) and
// are rebound to what the resolver returns after each call, so sentence
// schemas built earlier keep the list objects they were built with.
struct SubSentenceWalk {
    // ---- parameters of the conversion step that the phases read
    py::object SVO_sub_sentences_structures_in_a_sentence;
    py::object sentence_schema_subjects;
    py::object sentence_schema_objects;
    py::object sentence_schema_relations;
    py::object sentence_schema_attributes;
    py::object synonyms_df;  // the conversion step's table (the entry passes candidate_synonyms_df)
    py::object schema_relation_sequence = py::int_(1);  // rebound to what each resolver call returns
    py::object locale;
    py::object sentence_text;
    py::object sentence_executable_command_type;
    py::object sentence_action_to_execute;
    py::object sentence_action_specifics;
    py::object executable_commands_creation_level;
    py::object DbConnector_entity = py::none();
    py::object enforce_schema_relations_among_entity_types = py::bool_(true);
    py::object main_sub_sentence_applies = py::none();

    // ---- variables of the call
    bool create_executable_commands = true;
    py::list SRO_sentence_schemas_in_one_sentence{};
    bool sentence_has_explicit_group_request = false;
    long schema_sub_sentence_row = 0;
    py::object antecedent_schema_element = py::none();
    py::object last_schema_subject_added = py::none();
    py::object last_schema_object_added = py::none();
    long original_sub_sentence_object_count = 0;
    py::object schema_subject_name = py::str(" ");
    py::object schema_object_name = py::str(" ");
    py::object verb_name = py::str(" ");
    py::object sentence_schema_objects_to_start_with{};  // handed to the resolver as its object list
    py::object determine_attributes_from_classification = py::bool_(false);
    // The subject phase's last resolver result: the object phase reads it to
    // settle the subject name before its first term. Reset by the subject phase.
    py::object schema_subject_added = py::none();
};

class QueryConversion : public ConversionContext {
public:
    explicit QueryConversion(const ConversionInputs& inputs) : ConversionContext(inputs) {}

    // ---- term resolution, sub-sentence completion, conversion and delimit steps
    // (declared by the conversion sources)

    // -- term resolution and sub-sentence completion
    // (attribute_by_classification.cpp, subject_object_resolution.cpp, sub_sentence_completion.cpp)

    // Last resort for a term that named nothing: the attribute whose values or
    // token class the term's words match.
    AttributeFromClassification determine_attribute_from_classification_or_value_search_for_subj_or_obj(
        py::object SVO_sub_sentence, py::object determine_attributes_from_classification, py::object locale,
        py::object SO_element_seq, py::object SO_modifiers_from_classification_or_value_search,
        py::object schema_attribute_elements, py::object schema_attribute_sequence,
        py::object schema_SO_added_from_classification_or_value_search, py::object schema_subjects,
        py::object schema_relation_elements, py::object schema_objects,
        py::object schema_relation_sequence_from_classification, py::object synonyms_df,
        py::object identify_attribute_as_subject_or_object, py::object classification_or_value_search_method,
        py::object DbConnector_entity);

    // One subject or object term to an entity type, a graph path or
    // attributes, appended to the running lists.
    ResolvedTerm determine_and_append_sentence_SO_as_entity_type_or_attribute_in_schema(
        py::object schema_subject_name, py::object verb_name, py::object SO_element_name, py::object SO_element_type,
        py::object SVO_sub_sentence, py::object SO_entity_sequence, py::object SO_element_seq,
        py::object schema_relation_sequence, py::object schema_attribute_sequence, py::object schema_subjects,
        py::object schema_objects, py::object schema_relation_elements, py::object schema_attribute_elements,
        py::object synonyms_df, py::object locale,
        py::object determine_attributes_from_classification = py::bool_(true),
        py::object enforce_schema_relations_among_entity_types = py::bool_(true),
        py::object DbConnector_entity = py::none(),
        py::object SO_high_enough_match_probability_threshold = py::int_(90),
        py::object use_semantic_matching = py::bool_(true));

    // Logs a sub-sentence and relates it to the entities determined in the
    // others. A null `schema_relations` means the default: the relation table
    // the entry was called with.
    CompletedSubSentence complete_sub_sentence_and_relate_it_to_other_sub_sentences(
        py::object SVO_sub_sentence, py::object SRO_schema_sub_sentence_type, py::object schema_subject_name,
        py::object verb_name, py::object schema_object_name, py::object schema_subjects,
        py::object schema_relation_elements, py::object schema_objects,
        py::object all_sentence_SRO_schema_sub_sentences, py::object schema_relations = py::object());

    // -- phases of the conversion step (sub_sentence_terms.cpp, orders_groups_summaries.cpp)

    // Before the walk: does the sentence ask for grouping itself? Sets
    // walk.sentence_has_explicit_group_request.
    void determine_explicit_group_request(SubSentenceWalk& walk);
    // The subject terms of one sub-sentence (resets last_schema_subject_added
    // and schema_subject_added; may set walk.schema_subject_name).
    void map_sub_sentence_subject_terms(SubSentenceWalk& walk, py::handle SVO_sub_sentence);
    // The object terms of one sub-sentence, each followed by the order, group
    // and summary checks (resets last_schema_object_added).
    void map_sub_sentence_object_terms(SubSentenceWalk& walk, py::handle SVO_sub_sentence);
    // Order, group and summary checks after one object term.
    void record_orders_groups_and_summaries_after_object(SubSentenceWalk& walk, py::handle SVO_sub_sentence,
                                                         long object_element_seq, py::handle schema_object_added);
    // One resolver call of a phase: rebinds the walk's running lists and
    // relation counter and returns the element added (or None).
    py::object resolve_term_of_sub_sentence(SubSentenceWalk& walk, py::handle SVO_sub_sentence, py::handle words,
                                            const char* SO_element_type, long SO_element_seq,
                                            py::object use_semantic_matching = py::object());
    // -- end of term resolution, completion and phases

    // -- conversion step, delimit step and the entry's turns
    // (conversion_step.cpp, delimit_context.cpp, conversion_entry.cpp)

    // The sub-sentence structures of one sentence into sentence schemas with
    // their commands, one per sub-sentence or one for the sentence. The walk
    // starts on the given lists and on the turn's connector, keyword table,
    // relation counter and sentence settings as they are at the call.
    py::list convert_SVO_sub_sentences_structures_in_a_sentence_into_SRO_sentence_schema(
        py::object SVO_sub_sentences_structures_in_a_sentence, py::object sentence_schema_subjects,
        py::object sentence_schema_objects, py::object sentence_schema_relations,
        py::object sentence_schema_attributes, py::object main_sub_sentence_applies = py::none());
    // The walk's variables at the start of one sub-sentence (reference back, text, verb).
    void begin_sub_sentence(SubSentenceWalk& walk, py::handle SVO_sub_sentence);
    // Relates one walked sub-sentence to the others and, by sub-sentence,
    // records its schema.
    void relate_and_record_sub_sentence(SubSentenceWalk& walk, py::handle SVO_sub_sentence, bool by_sub_sentence);
    // One sentence schema from the walk's running lists, with its command;
    // what create_SRO_sentence_schema hands back.
    py::object build_SRO_sentence_schema_of_walk(SubSentenceWalk& walk, py::object nl_sentence_text);

    // The sentence's own elements combined with other sub-sentence
    // structures (the chat's delimits, colloquial readings).
    py::list delimit_this_sentence_by(py::object SVO_structures_to_append, const SentenceSchemaElements& start);
    // The delimit step of a connector's turn: may replace
    // SRO_sentence_schemas_in_one_sentence.
    void apply_delimit_and_colloquial_context();

    // The entry's call: connector choice, each connector's turn, scoring.
    py::tuple choose_connector_and_convert(py::object DbConnector_entity, py::object sentence_executable_command_type,
                                           py::object SRO_sentence_schema_for_one_sentence_to_start_this_sentence_with,
                                           py::object actions_to_execute_able_to_reuse_previous_SRO_when_empty);
};

}  // namespace sm
