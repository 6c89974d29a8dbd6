// The LangChain tool-calling agent: its conversation memory, its run and the
// reading of its final answer.
#include "ask_responder/llm_answering/answering_support.hpp"
#include "ask_responder/agent_tools/tool_sets.hpp"
#include "ask_responder/llm_answering/llm_answering.hpp"
#include "ask_responder/llm_answering/prompts.hpp"
#include "common/finally.hpp"

namespace ar {
namespace {

using namespace answering;

// Most chats whose conversation memory is kept at once; the oldest goes first.
constexpr std::size_t kMaxChatMemories = 256;

// The chat whose conversation an agent run carries (None outside a run).
py::object chat_memory_var() {
    // The context variable is made once and cached. Its default of None is what
    // get_or_create_langchain_agent_memory reads as "no chat named", and in that case the call
    // gets a memory of its own.
    return py::reinterpret_borrow<py::object>(zv::cached([] {
        return zv::lib::context_var()("zorvane_agent_memory_chat", "default"_a = py::none());
    }));
}

// The chat of a sentence: the one the host's chat scope names, else the
// sentence's own conversation.
py::object chat_of(py::handle entity) {
    // A sentence with no eid has no chat. Returning None leaves the run's context variable unset.
    py::object eid = eid_of(entity);
    if (eid.is_none()) return py::none();
    py::object scope = call("resolve_chat_scope", entity);
    py::object chat_id = zv::attr_or(scope, "chat_id", py::none());
    // Host-named chats and per-sentence chats get different prefixes, so a chat id and an eid with
    // the same value never share a key. For example, chat id 7 gives "chat-7" while eid 7 gives
    // "chat-eid-7".
    if (!chat_id.is_none()) return py::str("chat-") + py::str(chat_id);
    return py::str("chat-eid-") + py::str(eid);
}

}  // namespace

// The memory kind depends on which limit is given. A window of the last k exchanges wins over a
// token limit, and with neither the whole conversation is kept.
py::object create_agent_conversational_memory(py::object llm, py::object agent_iterations_memory,
                                              py::object max_token_limit) {
    // The agent executor returns its intermediate steps beside the output:
    // the memory must be told which of them is the answer to keep.
    if (!agent_iterations_memory.is_none()) {
        return call("ConversationBufferWindowMemory", "memory_key"_a = "chat_history", "k"_a = agent_iterations_memory,
                    "return_messages"_a = true, "output_key"_a = "output");
    }
    // The summary memory is handed the llm so it can condense older turns once the history passes
    // max_token_limit tokens.
    if (!max_token_limit.is_none()) {
        return call("ConversationSummaryBufferMemory", "llm"_a = llm, "memory_key"_a = "chat_history",
                    "max_token_limit"_a = max_token_limit, "return_messages"_a = true, "output_key"_a = "output");
    }
    return call("ConversationBufferMemory", "memory_key"_a = "chat_history", "output_key"_a = "output");
}

py::object get_or_create_langchain_agent_memory(py::object llm, py::object agent_iterations_memory,
                                                 py::object max_token_limit) {
    // k is the window size a stored memory must match. Any argument that to_int rejects with an
    // ordinary Python error counts as 3. Other errors propagate.
    py::object k;
    try {
        k = to_int(agent_iterations_memory);
    } catch (py::error_already_set& e) {
        if (!zv::is_ordinary(e)) throw;
        k = py::int_(3);
    }
    // A conversation belongs to one chat: memories are kept per chat, and a
    // call that names no chat gets a memory of its own.
    py::object chat = chat_memory_var().attr("get")();
    // Outside a run, or for a sentence with no chat key, each call builds a fresh memory, so
    // nothing is carried from one ask to the next.
    if (chat.is_none()) return late::create_agent_conversational_memory(llm, agent_iterations_memory, max_token_limit);
    // Asks of several chats look for their memories at once: the first ones
    // of a process would each start a table of their own, and the last one
    // kept would drop the others' memories.
    return with_module_lock([&] {
        // The table lives in the module dict under "langchain_agent_memory", which
        // bind_langchain_agent starts as None. Anything that is not a dict is replaced by an empty
        // dict, which is stored back below.
        py::handle dict = module_dict();
        py::object memories = zv::lookup(dict, "langchain_agent_memory");
        if (!PyDict_Check(memories.ptr())) memories = py::dict();
        py::object memory = memories.attr("get")(chat);
        // A stored memory is reused only when its k attribute equals the wanted k; a memory
        // without k reads as None. Otherwise it is rebuilt, so a change of window size takes
        // effect.
        if (memory.is_none() || !zv::eq(zv::attr_or(memory, "k", py::none()), k)) {
            memory = late::create_agent_conversational_memory(llm, agent_iterations_memory, max_token_limit);
            // Removing the chat before reinserting it puts it at the end of the dict's insertion
            // order, so it counts as the newest.
            memories.attr("pop")(chat, py::none());
            // Dicts keep insertion order, so next(iter(memories)) is the oldest chat. Evicting
            // until fewer than 256 remain leaves room for the new entry and keeps the table at
            // kMaxChatMemories or below.
            while (py::len(memories) >= kMaxChatMemories)
                memories.attr("pop")(builtin("next")(builtin("iter")(memories)));
            memories[chat] = memory;
            // The table is written back because memories may be the fresh dict made above. A
            // failed write raises the pending Python error.
            if (PyDict_SetItemString(dict.ptr(), "langchain_agent_memory", memories.ptr()) < 0)
                throw py::error_already_set();
        }
        return memory;
    });
}

// Scans the intermediate steps from newest to oldest for a ToolAgentAction that called
// submit_final_answer, and reads the answer from its arguments. Without one, the last step's
// output is used instead.
AgentFinalAnswer extract_results_from_langchain_agent_messages(py::object messages, py::object final_step_result) {
    py::object answer = py::str("No answer provided.");
    py::object target = py::none();
    Py_ssize_t target_index = -1;
    py::object action_type = global("ToolAgentAction");
    // The scan runs backwards, so the latest submit_final_answer call wins when there are several.
    // Only list or tuple steps, such as (action, observation) pairs, are searched.
    for (Py_ssize_t i = py::len(messages) - 1; i >= 0; --i) {
        py::object message = messages[py::int_(i)];
        if (PyList_Check(message.ptr()) || PyTuple_Check(message.ptr())) {
            for (py::handle item : message) {
                if (py::isinstance(item, action_type) && zv::has_attr(item, "tool") &&
                    zv::eq(item.attr("tool"), py::str("submit_final_answer"))) {
                    target = py::reinterpret_borrow<py::object>(item);
                    target_index = i;
                    break;
                }
            }
        }
        // Stops the outer scan as soon as the inner loop found the call. target_index keeps that
        // step's position.
        if (!target.is_none()) break;
    }
    if (target.is_none()) {
        // With no final-answer call, the last element of the last step becomes the answer: with
        // success True and confidence 1 when truthy, otherwise the fallback text with success
        // False and confidence 0. An empty messages list raises here.
        py::object last = messages[py::int_(-1)];
        py::object output = last[py::int_(-1)];
        if (zv::truthy(output)) return {output, py::bool_(true), py::list(), py::int_(1), py::list(), final_step_result};
        return {py::str("No answer provided."), py::bool_(false), py::list(), py::int_(0), py::list(), final_step_result};
    }
    // These are the defaults when the call's arguments give no dict: success True, confidence 1,
    // and no citations or follow-ups.
    py::object success = py::bool_(true);
    py::object confidence = py::int_(1);
    py::object citations = py::list();
    py::object follow_ups = py::list();
    py::object args = target.attr("tool_input");
    // Tool input given as text is parsed as a Python literal. For example, "{'answer': 'x',
    // 'has_answer': True, 'confidence': 0.8}" becomes a dict that is read below.
    if (zv::is_str(args)) {
        try {
            args = zv::lib::literal_eval()(args);
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            // Not a literal: the text itself is the answer.
            answer = py::dict("answer"_a = args);
        }
    }
    // The keys answer, has_answer and confidence must be present, or the lookup raises. Citations
    // and follow_ups are optional and stay empty lists.
    if (PyDict_Check(args.ptr())) {
        answer = args[py::str("answer")];
        success = args[py::str("has_answer")];
        confidence = args[py::str("confidence")];
        if (zv::contains(args, py::str("citations"))) citations = args[py::str("citations")];
        if (zv::contains(args, py::str("follow_ups"))) follow_ups = args[py::str("follow_ups")];
        // A final answer in the first step has no step before it.
        if (target_index > 0) {
            py::object raw = messages[py::int_(target_index - 1)];
            // From an (action, observation) pair, only the observation is kept.
            if (PyList_Check(raw.ptr()) || PyTuple_Check(raw.ptr())) raw = raw[py::int_(-1)];
            // A string observation becomes its literal value when it is one (for example "[1, 2]"
            // becomes a list) and otherwise stays text. A dict is kept as is, and anything else is
            // stringified.
            if (zv::is_str(raw)) {
                try {
                    raw = zv::lib::literal_eval()(raw);
                } catch (py::error_already_set&) {
                }
                final_step_result = raw;
            } else if (PyDict_Check(raw.ptr())) {
                final_step_result = raw;
            } else {
                final_step_result = py::str(raw);
            }
        }
    }
    // The order is that of AgentFinalAnswer: answer, success, citations, confidence, follow_ups,
    // final_step_result.
    return {answer, success, citations, confidence, follow_ups, final_step_result};
}

namespace {

// One run of the LangChain agent: the members are what the run reports.
class LangChainAgentRun {
public:
    LangChainAgentRun(py::object entity, py::object ask, py::object tools, py::object llm_verbose,
                      py::object iterations_memory, py::object max_token_limit)
        : entity_(std::move(entity)), ask_(std::move(ask)), tools_(std::move(tools)),
          llm_verbose_(std::move(llm_verbose)), iterations_memory_(std::move(iterations_memory)),
          max_token_limit_(std::move(max_token_limit)) {}

    // Sets the run's chat, answers, always resets the chat, and then prepends the details block to
    // the HTML steps.
    LangChainAgentResult run() {
        log(1, "");
        // The run's conversation is its chat's: the host names the chat, else
        // it is the sentence's own. It is set for the run only, whatever ends it.
        py::object chat_var = chat_memory_var();
        // The second lambda runs however the first ends, including a non-ordinary error rethrown
        // from answer_or_fail. chat_token_ stays None when no chat was set, so nothing is reset
        // then.
        zv::finally([&] { answer_or_fail(chat_var); },
                    [&] {
                        if (!chat_token_.is_none()) chat_var.attr("reset")(chat_token_);
                    });
        log(1, "langChain agent answer:", answer_, "text_color"_a = "GREEN");
        // The details block is built from the final fields. After a failure it shows success False
        // and confidence 0, ahead of whatever steps were set (an empty string if none were).
        steps_ = details_block() + steps_;
        return {results_, answer_, success_, confidence_, citations_, follow_ups_, steps_, final_step_result_,
                py::bool_(error_)};
    }

private:
    void answer_or_fail(py::handle chat_var) {
        try {
            // The chat is set before answer() so that get_or_create_langchain_agent_memory,
            // reached through answer, finds this chat's memory.
            if (py::object chat_key = chat_of(entity_); !chat_key.is_none()) chat_token_ = chat_var.attr("set")(chat_key);
            answer();
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            log(1, "Exception in ask_to_answer_requests_via_langChain_agent:", e.value());
            // A missing-LLM error gets its own translated fallback text, and any other ordinary
            // error gets the generic no-answer text.
            answer_ = tr(global(py::isinstance(e.value(), global("_NoLLMConfiguredError"))
                                    ? "NLP_NO_LLM_CONFIGURED_FALLBACK"
                                    : "NLP_NO_ANSWER_FALLBACK"));
            success_ = py::bool_(false);
            confidence_ = py::int_(0);
            citations_ = py::list();
            follow_ups_ = py::list();
            error_ = true;
        }
    }

    void answer() {
        py::handle placeholder = zv::lib::messages_placeholder();
        // obtain_chat_llm must give three items: the model, a configured flag, and a third item
        // this branch does not read.
        py::tuple chat = call("obtain_chat_llm");
        if (py::len(chat) != 3) raise_python(PyExc_ValueError, "obtain_chat_llm must give exactly three items");
        py::object llm = chat[0];
        // A falsy flag is raised as _NoLLMConfiguredError so that answer_or_fail picks the no-LLM
        // fallback.
        if (!zv::truthy(chat[1])) {
            PyErr_SetObject(global("_NoLLMConfiguredError").ptr(), py::str("No LLM API key/provider configured.").ptr());
            throw py::error_already_set();
        }
        py::object memory = late::get_or_create_langchain_agent_memory(llm, iterations_memory_, max_token_limit_);
        // The prompt is the system text, the chat_history placeholder, the human input and the
        // agent_scratchpad for tool calls. The placeholder name must equal the memory's
        // memory_key, "chat_history".
        py::list parts;
        parts.append(py::make_tuple("system", prompts::langchain_agent_system));
        parts.append(placeholder("variable_name"_a = "chat_history"));
        parts.append(py::make_tuple("human", "{input}"));
        parts.append(py::make_tuple("placeholder", "{agent_scratchpad}"));
        // partial fills tools_list and today_str in the system text, leaving only input,
        // chat_history and agent_scratchpad for run time.
        py::object prompt = global("ChatPromptTemplate")
                                .attr("from_messages")(parts)
                                .attr("partial")("tools_list"_a = tool_names_text(tools_),
                                                 "today_str"_a = prompts::today_iso());
        log(1, "");
        log(1, underscores(85));
        log(1, "Answering the ask with langChain:", ask_, "text_color"_a = "GREEN");
        log(1, underscores(85));
        log(1, "");
        py::object agent = call("create_tool_calling_agent", llm, tools_, prompt);
        // With return_intermediate_steps the executor returns more than one output key. That is
        // why every memory is made with output_key "output".
        py::object executor = call("AgentExecutor", "agent"_a = agent, "tools"_a = tools_, "memory"_a = memory,
                                   "verbose"_a = llm_verbose_, "return_intermediate_steps"_a = true);
        // The ask is rewritten by colloquial_terms.text_for_llm before the executor runs it
        // through the clarification handler.
        results_ = late::handle_agent_request_with_user_clarifications(
            executor, global("colloquial_terms").attr("text_for_llm")(ask_));
        steps_ = call("parse_agent_results_steps_as_html", results_[py::str("intermediate_steps")]);
        // This default final step result may be replaced by the extractor with the observation
        // just before the final-answer call.
        final_step_result_ =
            call("obtain_final_step_result_from_agent_results", results_[py::str("intermediate_steps")]);
        py::object intermediate_steps = results_[py::str("intermediate_steps")];
        AgentFinalAnswer extracted =
            late::extract_results_from_langchain_agent_messages(intermediate_steps, final_step_result_);
        answer_ = std::move(extracted.answer);
        success_ = std::move(extracted.success);
        citations_ = std::move(extracted.citations);
        confidence_ = std::move(extracted.confidence);
        follow_ups_ = std::move(extracted.follow_ups);
        final_step_result_ = std::move(extracted.final_step_result);
    }

    py::object details_block() {
        return answer_references(agent_answer_details(success_, confidence_, citations_, follow_ups_, results_,
                                                      "This answer was provided by the Chain agent:"));
    }

    // chat_token_ is the token from ContextVar.set, or None when no chat was set. results_ stays
    // None when the run fails before the executor.
    py::object entity_, ask_, tools_, llm_verbose_, iterations_memory_, max_token_limit_;
    py::object chat_token_ = py::none();
    py::object results_ = py::none(), steps_ = py::str(""), final_step_result_ = py::str("");
    py::object answer_, success_, confidence_, citations_, follow_ups_;
    bool error_ = false;
};

}  // namespace

// self is unused. Each call builds and runs a fresh LangChainAgentRun.
LangChainAgentResult ask_to_answer_requests_via_langChain_agent(py::object /*self*/, py::object entity,
                                                                py::object ask_to_agent, py::object agent_tools,
                                                                py::object llm_verbose,
                                                                py::object agent_iterations_memory,
                                                                py::object max_token_limit) {
    return LangChainAgentRun(std::move(entity), std::move(ask_to_agent), std::move(agent_tools), std::move(llm_verbose),
                             std::move(agent_iterations_memory), std::move(max_token_limit))
        .run();
}

void bind_langchain_agent(py::module_& m) {
    py::object none = py::none();
    // The memory table starts as None; the first get_or_create_langchain_agent_memory inside a
    // chat replaces it with a dict.
    m.attr("langchain_agent_memory") = none;
    m.def("get_or_create_langchain_agent_memory", &get_or_create_langchain_agent_memory, py::arg("llm"),
          py::arg("agent_iterations_memory"), py::arg("max_token_limit"));
    m.def("create_agent_conversational_memory", &create_agent_conversational_memory, py::arg("llm"),
          py::arg("agent_iterations_memory"), py::arg("max_token_limit"));
    m.def("extract_results_from_langchain_agent_messages", &extract_results_from_langchain_agent_messages,
          py::arg("messages"), py::arg("final_step_result"));
    // With these defaults (no window, a token limit of 10000) the agent gets the summary buffer
    // memory.
    m.def("ask_to_answer_requests_via_langChain_agent", &ask_to_answer_requests_via_langChain_agent,
          py::arg("self"), py::arg("entity"), py::arg("ask_to_agent"), py::arg("agent_tools"),
          py::arg("llm_verbose") = true, py::arg("agent_iterations_memory") = none,
          py::arg("max_token_limit") = 10000);
}

}  // namespace ar
