// What the model paths tell the chat model, side by side, so that the
// instructions of one path can be read against those of the others.
#pragma once

#include "common/py.hpp"

namespace ar::prompts {

// The LangGraph agents' system prompt, a str.format template of
// {tools_list}, {today_str} and {dataset_registry_summary}.
extern const char* const langgraph_agent_system;
// The LangChain tool-calling agent's system message, a prompt template of
// {tools_list} and {today_str}.
extern const char* const langchain_agent_system;
// The direct answer's system message: no figures without the data.
extern const char* const direct_llm_system;
// A user-defined tool's instructions, a str.format template of the tool's
// name and description.
extern const char* const user_defined_tool_instructions;
// What the SQL writer is told after a failed or empty attempt: the head, the
// failed query, one of the two reasons, then the tail.
extern const char* const sql_retry_feedback_head;
extern const char* const sql_retry_feedback_tail;
extern const char* const sql_retry_empty_reason;
extern const char* const sql_retry_error_reason;

// Today's date in ISO form (YYYY-MM-DD), as the agents' prompts give it.
py::object today_iso();

}  // namespace ar::prompts
