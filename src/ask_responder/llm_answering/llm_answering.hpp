// The LLM and agent answering paths: direct LLM answers, the agent runs and
// their entry, dataframe questions and the LangChain agent's memory.
#pragma once

#include "ask_responder/module.hpp"
#include "common/py.hpp"
#include "common/tuple_result.hpp"

#include <tuple>

namespace ar {

py::object parse_and_answer_NL_asks_for_an_ask_via_llm(py::object self, py::object nl_asks_sentence,
                                                        py::object shown_by_default,
                                                        py::object render_vq_commands_results, py::object entity,
                                                        py::object LLM_SmartDataLake);
ZV_LATE(ar, parse_and_answer_NL_asks_for_an_ask_via_llm)

py::object get_or_create_langchain_agent_memory(py::object llm, py::object agent_iterations_memory,
                                                 py::object max_token_limit);
ZV_LATE(ar, get_or_create_langchain_agent_memory)
py::object create_agent_conversational_memory(py::object llm, py::object agent_iterations_memory,
                                              py::object max_token_limit);
ZV_LATE(ar, create_agent_conversational_memory)
// The final answer an agent's steps hold.
struct AgentFinalAnswer {
    py::object answer, success, citations, confidence, follow_ups, final_step_result;
    auto items() { return std::tie(answer, success, citations, confidence, follow_ups, final_step_result); }
};

// One LangChain agent run: its results, what it answered and the steps
// shown with it.
struct LangChainAgentResult {
    py::object results, answer, success, confidence, citations, follow_ups, steps, final_step_result, error;
    auto items() {
        return std::tie(results, answer, success, confidence, citations, follow_ups, steps, final_step_result, error);
    }
};

// One LangGraph agent run: the same, with the tokens it spent, the branch
// that ran and whether the model itself said it had an answer.
struct LangGraphAgentResult {
    py::object results, answer, success, confidence, citations, follow_ups, steps, final_step_result, error;
    py::object token_usage, branch, raw_has_answer;
    auto items() {
        return std::tie(results, answer, success, confidence, citations, follow_ups, steps, final_step_result, error,
                        token_usage, branch, raw_has_answer);
    }
};

// How a planner's result is recorded: all None when it is not.
struct PlannerResultStamp {
    py::object method, method_type, confidence, token_usage, savings_info;
    auto items() { return std::tie(method, method_type, confidence, token_usage, savings_info); }
};

AgentFinalAnswer extract_results_from_langchain_agent_messages(py::object messages, py::object final_step_result);
ZV_LATE(ar, extract_results_from_langchain_agent_messages)
LangChainAgentResult ask_to_answer_requests_via_langChain_agent(py::object self, py::object entity,
                                                                py::object ask_to_agent, py::object agent_tools,
                                                                py::object llm_verbose,
                                                                py::object agent_iterations_memory,
                                                                py::object max_token_limit);

PlannerResultStamp stamp_confidence_for_agentic_planner_result(py::object agent_results,
                                                               py::object agent_answer_success,
                                                               py::object deterministic_agent_token_usage,
                                                               py::object agent_answer);
ZV_LATE(ar, stamp_confidence_for_agentic_planner_result)
LangGraphAgentResult ask_to_answer_requests_via_langGraph_agent(py::object self, py::object entity,
                                                                py::object ask_to_agent, py::object agent_tools,
                                                                py::object llm_verbose,
                                                                py::object agent_iterations_memory,
                                                                py::object max_token_limit,
                                                                py::object use_agentic_planner_and_deterministic_executor,
                                                                py::object use_workflow_agent);
ZV_LATE(ar, ask_to_answer_requests_via_langGraph_agent)
py::object ask_to_answer_requests_via_agent(py::object self, py::object entity, py::object request_to_agent,
                                            py::object agent_tools, py::object max_agent_execution_retries,
                                            py::object show_answers, py::object render_vq_commands_results);
ZV_LATE(ar, ask_to_answer_requests_via_agent)

// The answer over the chat's result tables, and whether there is one.
struct DataframeAnswer {
    py::object answer_dict, success;
    auto items() { return std::tie(answer_dict, success); }
};

DataframeAnswer parse_and_answer_NL_asks_via_pandasai(py::object self, py::object entity, py::object LLM_SmartDataLake,
                                                      py::object nl_asks_sentence, py::object show_answers,
                                                      py::object shown_by_default, py::object reformat_answers_as_HTML);
ZV_LATE(ar, parse_and_answer_NL_asks_via_pandasai)

// The sandbox the dataframe-question library runs its generated code in: a
// subclass of the library's `Sandbox`, made once.
py::object make_dataframe_code_sandbox_class(py::handle module_name, py::handle sandbox_base);

}  // namespace ar
