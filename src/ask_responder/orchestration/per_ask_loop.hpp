// One answering attempt over a whole ask: parse it, answer its sentences one by
// one (replayed, started from a stored query, or routed), answer its extra
// lines directly, then render, export and summarise.
#pragma once

#include "ask_responder/module.hpp"
#include "ask_responder/orchestration/ask_arguments.hpp"
#include "common/py.hpp"

#include <array>
#include <cstddef>

namespace ar {


// The delimit context is the chat's `chat_delimit_SVO_structures`.
py::tuple parse_and_execute_actions_for_all_sentences_once(AskArguments ask);
namespace late {
inline constexpr zv::late_bound<space, &with_ask_parameters<&parse_and_execute_actions_for_all_sentences_once>>
    _parse_and_execute_actions_for_all_sentences_once{"_parse_and_execute_actions_for_all_sentences_once"};
}  // namespace late

// The state of one attempt. Methods are the attempt's steps; the working state
// is carried from sentence to sentence in the members.
class AskAttempt {
public:
    explicit AskAttempt(AskArguments ask);

    py::tuple run();

    // Nested steps of the attempt.
    static void export_knowledge_base_data_lake(py::handle entity, py::handle LLM_SmartDataLake,
                                                py::handle df_dir_id, py::handle assets_dir);
    static void log_SVO_SRO_sentence_structures_parsed(py::handle SRO_sentence_schemas_in_all_ask_sentences,
                                                       py::handle SVO_sub_sentences_structures_in_all_ask_sentences);

private:
    void prepare();
    py::list parse_ask();
    void answer_sentence(py::handle record);
    // Replays the stored answer (true) or leaves the sentence to be routed,
    // possibly starting from the stored query.
    bool replay_stored_answer(py::handle record, py::handle existing_NLAnswer_entity, py::handle sentence_text);
    py::list reuse_stored_query(py::handle existing_NLAnswer_entity);
    bool stored_answer_in_chat_scope(py::handle existing_NLAnswer_entity);
    void answer_direct_asks();
    void answer_direct_ask_line(py::handle line, bool answer_asks_via_pandasai, bool answer_asks_via_agent,
                                bool answer_asks_via_llm);
    void append_view(py::handle sentence_ask_text, py::handle element, py::handle support, py::handle confidence,
                     py::handle saved_in, py::handle saved_out, py::handle consumed_in, py::handle consumed_out);
    void append_answer_view(py::handle line, py::handle element, py::handle answer_dict);
    py::object ask_text_of(py::handle sentence_text) const;
    void load_in_memory_schema();

    // The attempt's arguments; the working state below and the ones it
    // rebinds (connector, data lake, agent tools) carry on from sentence to sentence.
    AskArguments ask_;

    py::object schema_entity_types_ = py::none(), schema_entity_attributes_ = py::none(),
               schema_relations_ = py::none(), sentence_executable_command_type_ = py::none();
    py::object locale_ = py::none(), nlp_ = py::none(), synonyms_df_ = py::none(), redis_db_ = py::none();
    py::object vq_render_views_content_ = py::none();
    py::object view_content_ = py::str("");
    py::list SVO_sub_sentences_structures_in_all_ask_sentences_;
    long SVO_structure_sequence_ = 0;
};

}  // namespace ar
