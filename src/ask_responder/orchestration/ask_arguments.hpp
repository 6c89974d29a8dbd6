// The arguments of the ask entry and of each of its attempts: the same
// thirteen parameters, the last one (the chat's delimit context) named apart
// by each function.
#pragma once

#include "ask_responder/module.hpp"
#include "common/py.hpp"

#include <utility>

namespace ar {

struct AskArguments {
    py::object self, entity, parse_vq_commands, execute_vq_commands, render_vq_commands_results,
        reuse_existing_db_query_sentences, LLM_SmartDataLake, agent_tools, SRO_sentence_schemas_in_all_ask_sentences,
        DbConnector_entity, answer_asks_via_vq, target_entities, delimit_SVO_structures;
};

// `Function(AskArguments)` as the module function of thirteen parameters that
// Python and the late-bound handles call.
template <auto Function>
auto with_ask_parameters(py::object self, py::object entity, py::object parse_vq_commands,
                         py::object execute_vq_commands, py::object render_vq_commands_results,
                         py::object reuse_existing_db_query_sentences, py::object LLM_SmartDataLake,
                         py::object agent_tools, py::object SRO_sentence_schemas_in_all_ask_sentences,
                         py::object DbConnector_entity, py::object answer_asks_via_vq, py::object target_entities,
                         py::object delimit_SVO_structures) {
    return Function(AskArguments{std::move(self), std::move(entity), std::move(parse_vq_commands),
                                 std::move(execute_vq_commands), std::move(render_vq_commands_results),
                                 std::move(reuse_existing_db_query_sentences), std::move(LLM_SmartDataLake),
                                 std::move(agent_tools), std::move(SRO_sentence_schemas_in_all_ask_sentences),
                                 std::move(DbConnector_entity), std::move(answer_asks_via_vq),
                                 std::move(target_entities), std::move(delimit_SVO_structures)});
}

// Calls an ask function's late-bound handle as the ask's functions call each
// other: `self` and `entity` by position, every other argument by keyword,
// the delimit context under `delimit_parameter`.
template <typename Handle>
auto call_with_ask_keywords(const Handle& function, const AskArguments& ask, const char* delimit_parameter) {
    return function(ask.self, ask.entity, "parse_vq_commands"_a = ask.parse_vq_commands,
                    "execute_vq_commands"_a = ask.execute_vq_commands,
                    "render_vq_commands_results"_a = ask.render_vq_commands_results,
                    "reuse_existing_db_query_sentences"_a = ask.reuse_existing_db_query_sentences,
                    "LLM_SmartDataLake"_a = ask.LLM_SmartDataLake, "agent_tools"_a = ask.agent_tools,
                    "SRO_sentence_schemas_in_all_ask_sentences"_a = ask.SRO_sentence_schemas_in_all_ask_sentences,
                    "DbConnector_entity"_a = ask.DbConnector_entity, "answer_asks_via_vq"_a = ask.answer_asks_via_vq,
                    "target_entities"_a = ask.target_entities,
                    py::arg(delimit_parameter) = ask.delimit_SVO_structures);
}

// Binds an ask function: with the entry's defaults, or (for the retry loop,
// which its callers give every argument) with none.
template <typename Function>
void def_ask_function(py::module_& m, const char* name, Function function, const char* delimit_parameter,
                      bool with_defaults) {
    if (!with_defaults) {
        m.def(name, function, py::arg("self"), py::arg("entity"), py::arg("parse_vq_commands"),
              py::arg("execute_vq_commands"), py::arg("render_vq_commands_results"),
              py::arg("reuse_existing_db_query_sentences"), py::arg("LLM_SmartDataLake"), py::arg("agent_tools"),
              py::arg("SRO_sentence_schemas_in_all_ask_sentences"), py::arg("DbConnector_entity"),
              py::arg("answer_asks_via_vq"), py::arg("target_entities"), py::arg(delimit_parameter));
        return;
    }
    py::object none = py::none();
    m.def(name, function, py::arg("self"), py::arg("entity"), py::arg("parse_vq_commands") = true,
          py::arg("execute_vq_commands") = true, py::arg("render_vq_commands_results") = true,
          py::arg("reuse_existing_db_query_sentences") = none, new_list_arg("LLM_SmartDataLake"),
          new_list_arg("agent_tools"), new_list_arg("SRO_sentence_schemas_in_all_ask_sentences"),
          py::arg("DbConnector_entity") = none, py::arg("answer_asks_via_vq") = none,
          py::arg("target_entities") = none, py::arg(delimit_parameter) = none);
}

}  // namespace ar
