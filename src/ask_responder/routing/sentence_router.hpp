// The per-sentence router: a publish directive, the native engine under a
// relation-candidate retry loop, then the fallback order.
#pragma once

#include "ask_responder/module.hpp"
#include "ask_responder/routing/sentence_state.hpp"
#include "common/py.hpp"

#include <tuple>

namespace ar {

// What the sentence leaves for the ask's next sentences. Its callers unpack
// ten values: the sentence's schema list comes first and third (one list).
struct RoutedSentence {
    py::object SRO_sentence_schemas_for_one_sentence, SRO_sentence_schemas_for_multiple_sentences, LLM_SmartDataLake,
        sentence_executable_command_type, DbConnector_entity, schema_entity_types, schema_entity_attributes,
        schema_relations, vq_render_views_content;
    auto items() {
        return std::tie(SRO_sentence_schemas_for_one_sentence, SRO_sentence_schemas_for_multiple_sentences,
                        SRO_sentence_schemas_for_one_sentence, LLM_SmartDataLake, sentence_executable_command_type,
                        DbConnector_entity, schema_entity_types, schema_entity_attributes, schema_relations,
                        vq_render_views_content);
    }
};

RoutedSentence parse_and_execute_actions_for_a_sentence_via_vq_or_llm(
    py::object self, py::object entity, py::object sentence_text, py::object sentence_doc_as_html,
    py::object SVO_sub_sentences_structures_in_a_sentence, py::object sentence_executable_command_type,
    py::object DbConnector_entity, py::object schema_entity_types, py::object schema_entity_attributes,
    py::object schema_relations, py::object synonyms_df, py::object redis_db, py::object locale,
    py::object SRO_sentence_schemas_in_all_ask_sentences, py::object existing_SRO_sentence_schemas_in_one_sentence,
    py::object parse_vq_commands, py::object execute_vq_commands, py::object render_vq_commands_results,
    py::object LLM_SmartDataLake, py::object DF_DataLake, py::object agent_tools, py::object SVO_structure_sequence,
    py::object vq_render_views_content, py::object answer_asks_via_vq);
ZV_LATE(ar, parse_and_execute_actions_for_a_sentence_via_vq_or_llm)

// One router call: the sentence's state and how far it has been answered;
// its steps are the methods.
class SentenceRouter : public SentenceState {
public:
    explicit SentenceRouter(SentenceState sentence) : SentenceState(std::move(sentence)) {}

    py::object view_content = py::str("");
    py::object sentence_action_to_execute = py::none();
    bool sentence_ask_successfully_answered = false;

    RoutedSentence run();

    void take_publish_directive();
    void run_native_pass();
    // The fallback order and its first path.
    void run_fallback_order();
    void answer_via_dataset_set_operation();
    bool still_open() const;

private:
    struct NativeAttemptOutcome {
        bool all_query_actions_returned_no_rows;
        bool relation_alternative_available;
    };
    NativeAttemptOutcome run_native_attempt(py::handle max_relation_index);
    void append_answer_dict(py::handle answer_dict, py::handle element);
    void answer_via_other_paths();
};

}  // namespace ar
