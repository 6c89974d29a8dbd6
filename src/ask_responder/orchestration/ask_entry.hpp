// The host's entry point for one ask: the chat's delimit context carried in
// and out, and the whole ask answered again while its confidence stays low.
#pragma once

#include "common/py.hpp"

namespace ar {

py::object parse_and_execute_actions_for_all_sentences(
    py::object self, py::object entity, py::object parse_vq_commands, py::object execute_vq_commands,
    py::object render_vq_commands_results, py::object reuse_existing_db_query_sentences, py::object LLM_SmartDataLake,
    py::object agent_tools, py::object SRO_sentence_schemas_in_all_ask_sentences, py::object DbConnector_entity,
    py::object answer_asks_via_vq, py::object target_entities,
    py::object SVO_sub_sentences_structures_to_append_to_sentences);

py::list _last_answered_delimit_SVO_structures();

py::object _parse_and_execute_actions_for_all_sentences_with_retries(
    py::object self, py::object entity, py::object parse_vq_commands, py::object execute_vq_commands,
    py::object render_vq_commands_results, py::object reuse_existing_db_query_sentences, py::object LLM_SmartDataLake,
    py::object agent_tools, py::object SRO_sentence_schemas_in_all_ask_sentences, py::object DbConnector_entity,
    py::object answer_asks_via_vq, py::object target_entities, py::object chat_delimit_SVO_structures);

// Asks of one process take turns: the module's delimit list is one per
// process, so an ask must not run while another one rebinds it. An ask
// re-entered from inside an ask (an agent's database tool, even on a worker
// thread that copied the ask's context) already holds the turn and goes on.
class AskTurn {
public:
    AskTurn();
    ~AskTurn();
    AskTurn(const AskTurn&) = delete;
    AskTurn& operator=(const AskTurn&) = delete;

    bool nested() const { return nested_; }

private:
    bool nested_ = false;
    py::object context_token_;
};

}  // namespace ar
