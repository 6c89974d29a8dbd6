// The host's entry point for one ask: the chat's delimit context carried in
// and out, and the whole ask answered again while its confidence stays low.
#pragma once

#include "ask_responder/module.hpp"
#include "common/py.hpp"

namespace ar {

py::object parse_and_execute_actions_for_all_sentences(
    py::object self, py::object entity, py::object parse_vq_commands, py::object execute_vq_commands,
    py::object render_vq_commands_results, py::object reuse_existing_db_query_sentences, py::object LLM_SmartDataLake,
    py::object agent_tools, py::object SRO_sentence_schemas_in_all_ask_sentences, py::object DbConnector_entity,
    py::object answer_asks_via_vq, py::object target_entities,
    py::object SVO_sub_sentences_structures_to_append_to_sentences);
ZV_LATE(ar, parse_and_execute_actions_for_all_sentences)

py::list _last_answered_delimit_SVO_structures();
ZV_LATE(ar, _last_answered_delimit_SVO_structures)

py::object _parse_and_execute_actions_for_all_sentences_with_retries(
    py::object self, py::object entity, py::object parse_vq_commands, py::object execute_vq_commands,
    py::object render_vq_commands_results, py::object reuse_existing_db_query_sentences, py::object LLM_SmartDataLake,
    py::object agent_tools, py::object SRO_sentence_schemas_in_all_ask_sentences, py::object DbConnector_entity,
    py::object answer_asks_via_vq, py::object target_entities, py::object chat_delimit_SVO_structures);
ZV_LATE(ar, _parse_and_execute_actions_for_all_sentences_with_retries)

}  // namespace ar
