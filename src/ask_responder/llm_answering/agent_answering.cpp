// The agent answering path: the LangGraph agent run, the confidence of a
// planner's result and the entry that retries, stamps and records.
#include "ask_responder/llm_answering/answering_support.hpp"
#include "ask_responder/llm_answering/llm_answering.hpp"

namespace ar {
namespace {

using namespace answering;

constexpr const char* kLangGraphSystemPromptTemplate = R"~~(
            You are a helpful and highly meticulous agent designed to follow instructions carefully.
            
            **CRITICAL INSTRUCTION:**
            You MUST end the conversation by calling the tool 'submit_final_answer'.
            Do NOT output the final answer as plain text. 
            Do NOT output the final answer inside a "Final Answer:" prefix.
            Call 'submit_final_answer' with the correct arguments.
            
            **CRITICAL RULE FOR FAILURE DETECTION:**
                Before calling 'submit_final_answer', analyze the output of the previous tool.
                If the tool output contains phrases like:
                - "could not be created"
                - "could not be found"
                - "no data available"
                - "error"
                
                Then you MUST configure 'submit_final_answer' as follows:
                - has_answer: False
                - confidence: 0.0
                - answer: "I tried to find/create X, but the system reported: [Insert Tool Error Message]"
        
                Do NOT claim success if the tool reported a failure.
                
            **CRITICAL RULE FOR AGENT PLAN EXECUTION**
            If you need to use a tool, call it IMMEDIATELY. Do not announce what you are going to do. Do not say 'I will use the tool'. Just use it.
            
            The tools available are: {tools_list}.
            Only use these tools, do not use tools that are not in this list.
        
            **CRITICAL CONTEXT:**
            The current date today is: {today_str}.
            Whenever you need "today's date", use this value.

            {dataset_registry_summary}

            **CRITICAL RULE FOR CLARIFICATION:**
            If the human's request is ambiguous or missing a required parameter, determine it using available tools.
            If you cannot determine it, you MUST ask for clarification.
            EXCEPTION: If the missing parameter is a "date" and the user asked for "latest" or "most recent", DO NOT ask for clarification. Proceed immediately to the MISSING DATE INPUTS rule.

            **CRITICAL RULE FOR database_name ARGUMENTS:**
            NEVER guess a `database_name` (do not reuse a table name, model name, or any word from the human's
            request as if it were a database name — they are not the same thing). Before calling any tool that
            takes a `database_name` argument, first call `get_all_database_names_tool` (or
            `get_current_database_name_tool` for just the host app's own database) and use one of the names it
            returns. If a tool reports that a database_name you provided is not available, call
            `get_all_database_names_tool` and retry with one of the names it returns — do not repeat the same guess.

            **CRITICAL RULE FOR MISSING DATE INPUTS:**
            If the human asks for the most recent/latest information and no date is provided:
            1. Start with today's date ({today_str}). Use the tool with this date.
            2. If the tool returns no data (null/None), calculate the date for yesterday and try again.
            3. Repeat strictly for a maximum of 30 days back.            
        
            Example of a clarification thought:
            Thought: The human wants to search, but did not provide a query. I must ask for the query. 
            CLARIFICATION_NEEDED: What specific term or name should I use to search the database?
            
            Once you have all the necessary parameters for each tool, proceed to execute it.
            
            DO NOT proceed with a tool call until all necessary parameters are available.
            )~~";

constexpr const char* kPlannerBranch = "agentic_planner_deterministic_executor";

bool is_mapping(py::handle value) { return PyDict_Check(value.ptr()); }

py::object today_iso() { return py::module_::import("datetime").attr("date").attr("today")().attr("isoformat")(); }

py::str tool_names_text(py::handle tools) {
    py::list names;
    for (py::handle t : tools) names.append(t.attr("name"));
    return py::repr(names);
}

// An execution confidence is capped at 0.1 when the answer is empty or reads
// as a failed tool or query output.
py::object capped_execution_confidence(py::object exec_conf, py::handle agent_answer) {
    bool failed = !zv::truthy(agent_answer) ||
                  (zv::is_str(agent_answer) && zv::truthy(call("_looks_like_failed_tool_or_query_output", agent_answer)));
    if (failed && zv::lt(py::float_(0.1), exec_conf)) return py::float_(0.1);
    return exec_conf;
}

class LangGraphAgentRun {
public:
    LangGraphAgentRun(py::object entity, py::object ask, py::object tools, py::object use_planner,
                      py::object use_workflow)
        : entity_(std::move(entity)), ask_(std::move(ask)), tools_(std::move(tools)),
          use_planner_(std::move(use_planner)), use_workflow_(std::move(use_workflow)) {}

    py::tuple run() {
        answer_ = tr(global("NLP_NO_ANSWER_FALLBACK"));
        usage_ = py::dict("input_tokens"_a = 0, "output_tokens"_a = 0);
        log(1, "");
        try {
            prepare();
            if (zv::truthy(use_planner_)) {
                branch_ = py::str(kPlannerBranch);
                run_planner();
            } else if (zv::truthy(use_workflow_)) {
                branch_ = py::str("workflow_agent");
                run_workflow();
            } else {
                branch_ = py::str("general_agent");
                run_general();
            }
            extract();
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            log(1, "An error has occurred in ask_to_answer_requests_via_langGraph_agent:");
            log(1, e.value());
            answer_ = tr(global(py::isinstance(e.value(), global("_NoLLMConfiguredError"))
                                    ? "NLP_NO_LLM_CONFIGURED_FALLBACK"
                                    : "NLP_NO_ANSWER_FALLBACK"));
            success_ = py::bool_(false);
            raw_has_answer_ = py::bool_(false);
            confidence_ = py::int_(0);
            citations_ = py::list();
            follow_ups_ = py::list();
            error_ = true;
        }
        log(1, "langGraph agent answer:", answer_, "text_color"_a = "GREEN");
        if (!branch_.is_none() && zv::eq(branch_, py::str(kPlannerBranch)) && is_mapping(results_)) {
            py::object plan_conf = results_.attr("get")("plan_confidence_score", 1.0);
            py::object exec_conf = capped_execution_confidence(results_.attr("get")("execution_confidence", 1.0), answer_);
            confidence_ = confidence_reporting().attr("compute_combined_confidence")(plan_conf, exec_conf);
        }
        steps_ = details_block() + steps_;
        return py::make_tuple(results_, answer_, success_, confidence_, citations_, follow_ups_, steps_,
                              final_step_result_, py::bool_(error_), usage_, branch_, raw_has_answer_);
    }

private:
    void prepare() {
        py::tuple chat = call("obtain_chat_llm");
        if (py::len(chat) != 3) raise_python(PyExc_ValueError, "obtain_chat_llm must give exactly three items");
        llm_ = chat[0];
        llm_type_ = chat[2];
        if (!zv::truthy(chat[1])) {
            PyErr_SetObject(global("_NoLLMConfiguredError").ptr(), py::str("No LLM API key/provider configured.").ptr());
            throw py::error_already_set();
        }
        checkpointer_ = call("MemorySaver");
        py::dict configurable;
        configurable["thread_id"] = py::str("chat-eid-") + py::str(entity_.attr("eid"));
        thread_config_ = py::dict("configurable"_a = configurable);
        py::object today = today_iso();
        log(1, "");
        log(1, underscores(85));
        log(1, "Answering the ask with langGraph:", ask_, "text_color"_a = "GREEN");
        log(1, "use_agentic_planner_and_deterministic_executor:", use_planner_);
        log(1, "use_workflow_agent:", use_workflow_);
        log(1, underscores(85));
        log(1, "");
        prompt_ = py::str(kLangGraphSystemPromptTemplate)
                      .format("tools_list"_a = tool_names_text(tools_), "today_str"_a = today,
                              "dataset_registry_summary"_a = call("build_registry_summary_for_prompt", tools_));
    }

    py::object agent_text() { return global("colloquial_terms").attr("text_for_llm")(ask_); }

    void run_planner() {
        py::object reporting = confidence_reporting();
        reporting.attr("log_answering_method_attempt")(reporting.attr("METHOD_AGENTIC_PLAN_DETERMINISTIC_EXEC"), ask_);
        results_ = call("answer_ask_using_agentic_planner_and_deterministic_executor", agent_text(), llm_, tools_,
                        "checkpointer"_a = checkpointer_, "fallback_system_prompt"_a = prompt_,
                        "agent_config"_a = thread_config_);
        if (is_mapping(results_) && zv::contains(results_, py::str("_full_run_token_usage"))) {
            usage_ = results_[py::str("_full_run_token_usage")];
        }
    }

    void invoke_graph(py::object graph) {
        py::list human;
        human.append(call("HumanMessage", "content"_a = agent_text()));
        py::dict input("messages"_a = human);
        with_context(plan_savings().attr("capture_token_usage")(), [&](py::object usage) {
            usage_ = usage;
            results_ = graph.attr("invoke")(input, "config"_a = thread_config_);
        });
    }

    void run_workflow() {
        py::object graph = call("create_workflow_agent_app", llm_, tools_,
                                "system_prompt_template"_a = kLangGraphSystemPromptTemplate,
                                "checkpointer"_a = checkpointer_, "llm_type"_a = llm_type_);
        invoke_graph(graph);
        try {
            py::object savings = plan_savings();
            py::object messages = is_mapping(results_) ? results_.attr("get")("messages") : py::none();
            py::object built = savings.attr("build_candidate_from_tool_calls")(messages, tools_);
            if (zv::truthy(built)) {
                py::tuple pair = py::tuple(built);
                if (py::len(pair) != 2) raise_python(PyExc_ValueError, "a candidate plan is a key and a plan");
                savings.attr("upsert_candidate_plan")(
                    pair[0], pair[1], "token_key"_a = savings.attr("FULL_AGENTIC_TOKENS_KEY"),
                    "input_tokens"_a = usage_.attr("get")("input_tokens", 0),
                    "output_tokens"_a = usage_.attr("get")("output_tokens", 0),
                    "baseline_source"_a = savings.attr("BASELINE_SOURCE_PROMOTED"));
            }
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            log(1, py::str("\u26A0\uFE0F Could not record full\u2011agentic baseline candidate: ") + py::str(e.value()),
                "text_color"_a = "YELLOW");
        }
    }

    void run_general() {
        py::object capped = call("cap_agent_tools_for_llm_provider", tools_, "llm_type"_a = llm_type_);
        py::object graph =
            call("create_agent", llm_, capped, "system_prompt"_a = prompt_, "checkpointer"_a = checkpointer_);
        invoke_graph(graph);
    }

    void extract() {
        try {
            py::object messages = results_[py::str("messages")];
            steps_ = call("parse_agent_results_steps_as_html", call("get_agent_intermediate_steps", messages));
            final_step_result_ =
                call("obtain_final_step_result_from_agent_results", call("get_agent_intermediate_steps", messages));
            py::tuple extracted = call("extract_results_from_langgraph_agent_messages", messages, final_step_result_);
            if (py::len(extracted) != 7) raise_python(PyExc_ValueError, "the agent message extractor must give seven items");
            answer_ = extracted[0];
            success_ = extracted[1];
            citations_ = extracted[2];
            confidence_ = extracted[3];
            follow_ups_ = extracted[4];
            final_step_result_ = extracted[5];
            raw_has_answer_ = extracted[6];
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            log(1,
                "An error has occurred in ask_to_answer_requests_via_langGraph_agent when parsing content and results. "
                "Skipping this step",
                e.value());
            py::object answer = results_[py::str("answer")];
            answer_ = zv::truthy(answer) ? answer : py::object(py::str(results_));
            raw_has_answer_ = py::bool_(false);
        }
    }

    py::object details_block() {
        py::dict details;
        details["Answer Success"] = success_;
        details["Answer Confidence"] = percent(confidence_);
        details["Retries"] = confidence_reporting().attr("get_current_answer_retries")();
        details["Answer Citations"] = citations_;
        details["Suggested Follow Ups"] = follow_ups_;
        bool mapping = is_mapping(results_);
        details["Responding Node"] = mapping && zv::contains(results_, py::str("responding_node"))
                                         ? title_of(results_[py::str("responding_node")])
                                         : tr("This answer was provided by the Workflow Graph agent:");
        details["Plan Reasoning"] = mapping && zv::contains(results_, py::str("planner_reasoning"))
                                        ? py::object(results_[py::str("planner_reasoning")])
                                        : py::object(py::str(""));
        if (is_mapping(answer_)) {
            for (auto item : py::reinterpret_borrow<py::dict>(answer_)) {
                if (zv::eq(item.first, py::str("llm_response"))) continue;
                details[title_of(item.first)] = item.second;
            }
        }
        return py::str("<h4>") + tr("Answer References") + py::str(":</h4>") + py::str("<hr>") +
               call("vq_reformat_content_as_html", translated_keys(details)) + py::str("<hr>");
    }

    py::object entity_, ask_, tools_, use_planner_, use_workflow_;
    py::object llm_, llm_type_, checkpointer_, thread_config_, prompt_;
    py::object results_ = py::none(), answer_, success_ = py::bool_(false), confidence_ = py::int_(0);
    py::object citations_ = py::list(), follow_ups_ = py::list(), steps_ = py::str(""), final_step_result_ = py::str("");
    py::object usage_, branch_ = py::none(), raw_has_answer_ = py::bool_(false);
    bool error_ = false;
};

// The settings of the agent entry, read once per call.
struct AgentSettings {
    py::object max_retries, llm_verbose, iterations_memory, max_token_limit, use_planner, use_workflow, reuse;
};

py::object none_or_int(py::object text) {
    if (zv::eq(text, py::str("None"))) return py::none();
    return to_int(text);
}

class AgentAnswering {
public:
    AgentAnswering(py::object self, py::object entity, py::object request, py::object tools, py::object max_retries,
                   py::object show_answers, py::object render_results)
        : self_(std::move(self)), entity_(std::move(entity)), request_(std::move(request)), tools_(std::move(tools)),
          show_answers_(std::move(show_answers)), render_results_(std::move(render_results)) {
        settings_.max_retries = std::move(max_retries);
    }

    py::object run() {
        read_settings();
        answer_ = tr(global("NLP_NO_ANSWER_FALLBACK"));
        if (!reuse_stored_answer()) {
            run_agent();
            compose();
        }
        answer_support();
        for (const char* key : {"answer_view_content", "steps_view_content", "final_step_result"}) {
            if (!zv::contains(answer_dict_, py::str(key))) answer_dict_[py::str(key)] = py::str("");
        }
        append_list("Answer Citations", citations_);
        append_list("Suggested Follow Ups", follow_ups_);
        if (!zv::truthy(existing_) && !method_.is_none() && answered()) record();
        stamp_user();
        return answer_dict_;
    }

private:
    void read_settings() {
        py::object cfg = config();
        if (settings_.max_retries.is_none())
            settings_.max_retries = to_int(cfg.attr("get")("nlp", "max_agent_execution_retries", "fallback"_a = "1"));
        settings_.llm_verbose = cfg.attr("getboolean")("LLM", "llm_verbose");
        settings_.iterations_memory = none_or_int(cfg[py::str("LLM")][py::str("agent_iterations_memory")]);
        settings_.max_token_limit = none_or_int(cfg[py::str("LLM")][py::str("max_token_limit")]);
        settings_.use_planner = cfg.attr("getboolean")("nlp", "use_agentic_planner_and_deterministic_executor");
        settings_.use_workflow = cfg.attr("getboolean")("nlp", "use_workflow_agent");
        settings_.reuse = cfg.attr("getboolean")("nlp", "use_db_query_in_nlp_if_available_for_agents");
    }

    bool reuse_stored_answer() {
        if (!zv::truthy(settings_.reuse)) return false;
        existing_ = call("obtain_existing_db_query_for_sentence", self_, entity_, request_,
                         "use_db_query_in_nlp_if_available"_a = settings_.reuse,
                         "db_query_dialect"_a = global("native_data_access_dialect"));
        if (existing_.is_none()) {
            existing_ = call("obtain_existing_db_query_for_sentence", self_, entity_, request_,
                             "use_db_query_in_nlp_if_available"_a = settings_.reuse, "db_query_dialect"_a = "RQL");
        }
        py::tuple extracted = call("extract_answer_from_NLAnswer", existing_);
        answer_dict_ = extracted[0];
        bool success = zv::truthy(extracted[1]);
        if (success && !existing_.is_none()) {
            for (const char* key : {"answer_confidence", "saved_input_tokens", "saved_output_tokens",
                                    "consumed_input_tokens", "consumed_output_tokens"}) {
                answer_dict_[py::str(key)] = existing_.attr(key);
            }
            return true;
        }
        return false;
    }

    py::tuple run_once() {
        return late::ask_to_answer_requests_via_langGraph_agent(self_, entity_, request_, tools_,
                    "llm_verbose"_a = settings_.llm_verbose, "agent_iterations_memory"_a = settings_.iterations_memory,
                    "max_token_limit"_a = settings_.max_token_limit,
                    "use_agentic_planner_and_deterministic_executor"_a = settings_.use_planner,
                    "use_workflow_agent"_a = settings_.use_workflow);
    }

    // Unpacks the 12 items of a run into the state; returns the token usage.
    py::object take(py::object result) {
        py::tuple items = py::tuple(result);
        if (py::len(items) != 12) raise_python(PyExc_ValueError, "an agent run gives exactly 12 items");
        results_ = items[0];
        answer_ = items[1];
        success_ = items[2];
        confidence_ = items[3];
        citations_ = items[4];
        follow_ups_ = items[5];
        steps_ = items[6];
        final_step_result_ = items[7];
        error_ = items[8];
        branch_ = items[10];
        raw_has_answer_ = items[11];
        return items[9];
    }

    void stamp_planner(py::object tokens) {
        py::tuple stamp = late::stamp_confidence_for_agentic_planner_result(results_, success_, tokens, answer_);
        method_ = stamp[0];
        method_type_ = stamp[1];
        stamped_confidence_ = stamp[2];
        stamped_tokens_ = stamp[3];
        savings_info_ = stamp[4];
    }

    void run_agent() {
        py::object use_langgraph = config().attr("getboolean")("nlp", "use_langGraph_agent");
        try {
            py::tuple chat = call("obtain_chat_llm");
            if (!zv::truthy(chat[1])) {
                PyErr_SetObject(global("_NoLLMConfiguredError").ptr(),
                                py::str("No LLM API key/provider configured.").ptr());
                throw py::error_already_set();
            }
            error_ = py::bool_(false);
            while (true) {
                if (zv::truthy(use_langgraph) && zv::truthy(settings_.use_planner)) {
                    py::object tokens = py::none();
                    try {
                        tokens = take(run_once());
                    } catch (py::error_already_set& e) {
                        if (!zv::is_ordinary(e)) throw;
                        log(1, "Exception in agentic planner + deterministic executor branch (falling back to "
                               "workflow agent):");
                        log(1, e.value());
                        results_ = py::dict();
                        success_ = py::bool_(false);
                        raw_has_answer_ = py::bool_(false);
                        error_ = py::bool_(true);
                        branch_ = py::str(kPlannerBranch);
                        tokens = py::none();
                    }
                    stamp_planner(tokens);
                }
                bool planner = zv::truthy(settings_.use_planner);
                if ((planner && (zv::truthy(error_) || !zv::truthy(success_))) ||
                    (!planner && zv::truthy(settings_.use_workflow))) {
                    py::object tokens = take(run_once());
                    if (!branch_.is_none() && zv::eq(branch_, py::str(kPlannerBranch))) {
                        stamp_planner(tokens);
                    } else if (zv::truthy(success_)) {
                        py::object reporting = confidence_reporting();
                        method_ = reporting.attr("METHOD_WORKFLOW_AGENT");
                        method_type_ = reporting.attr("METHOD_TYPE_PROBABILISTIC");
                        stamped_confidence_ = confidence_;
                        stamped_tokens_ = tokens;
                    }
                }
                if (zv::truthy(raw_has_answer_)) break;
                if (!zv::lt(py::int_(retries_), settings_.max_retries)) break;
                ++retries_;
                log(1, "");
                log(1,
                    py::str("  \U0001F501 agent self-reported no answer found -- retrying (retry ") +
                        py::str(py::int_(retries_)) + py::str(" of ") + py::str(settings_.max_retries) + py::str(")."),
                    "text_color"_a = "YELLOW");
                log(1, "");
                error_ = py::bool_(false);
            }
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            log(1, "");
            log(1, "An exception occurred while invoking the agent.");
            log(1, "I could not answer the request with any of LangGraph or LangChain agents.");
            log(1, "request_to_agent:", request_);
            log(1, "");
            log(1, e.value());
            // The attempt failed: it must not be recorded as an answer.
            error_ = py::bool_(true);
            if (py::isinstance(e.value(), global("_NoLLMConfiguredError"))) {
                answer_ = tr(global("NLP_NO_LLM_CONFIGURED_FALLBACK"));
                success_ = py::bool_(false);
                raw_has_answer_ = py::bool_(false);
            }
        }
    }

    bool savings_known() const { return !savings_info_.is_none(); }
    bool tokens_known() const { return savings_info_.is_none() && zv::truthy(stamped_tokens_); }

    py::object stamped_count(const char* key) const {
        py::object tokens = zv::truthy(stamped_tokens_) ? stamped_tokens_ : py::object(py::dict());
        return usage_count(tokens, key);
    }

    void compose() {
        py::object response = answer_;
        if (PyDict_Check(answer_.ptr()) && zv::contains(answer_, py::str("llm_response")))
            response = answer_[py::str("llm_response")];
        py::object as_html = response.is_none() ? py::object(py::str("")) : call("vq_reformat_content_as_html", response);
        py::object view = py::str("<br>") + as_html + py::str("<br>");
        view = call("render_enriched_agent_answer", self_, entity_, view, final_step_result_);
        if (!method_.is_none()) {
            py::str header = py::str(py::str("<h4>") + py::str(tr("Answer References")) + py::str(":</h4><hr>"));
            if (zv::contains(steps_, header)) {
                py::dict rows;
                rows[tr("Answering Method")] = method_;
                rows[tr("Answering Method Type")] = method_type_;
                rows[tr("Retries")] = confidence_reporting().attr("get_current_answer_retries")();
                if (retries_ != 0) rows[tr("Agent Answer Retries")] = retries_;
                if (savings_known() || tokens_known()) {
                    rows[tr("Input Tokens Consumed")] = stamped_count("input_tokens");
                    rows[tr("Output Tokens Consumed")] = stamped_count("output_tokens");
                    rows[tr("Input Tokens Saved")] =
                        savings_known() ? py::object(savings_info_.attr("get")("saved_input_tokens", 0)) : py::object(py::int_(0));
                    rows[tr("Output Tokens Saved")] =
                        savings_known() ? py::object(savings_info_.attr("get")("saved_output_tokens", 0)) : py::object(py::int_(0));
                }
                steps_ = steps_.attr("replace")(header, header + call("vq_reformat_content_as_html", rows), 1);
            }
        }
        answer_dict_["answer_view_content"] = view;
        answer_dict_["steps_view_content"] = steps_;
        answer_dict_["final_step_result"] = final_step_result_;
    }

    void answer_support() {
        if (!zv::truthy(show_answers_) || !zv::truthy(entity_.attr("show_nl_sentence_composition"))) return;
        if (!zv::truthy(answer_dict_.attr("get")("steps_view_content", ""))) return;
        call("render_results_details_header", self_, "details_bar_text"_a = tr("Show / Hide answer support:"),
             "background_color"_a = "var(--vq-bg-tertiary, WhiteSmoke)", "shown_by_default"_a = false,
             "render_vq_commands_results"_a = render_results_);
        call("render_results_details_footer", self_, "render_vq_commands_results"_a = render_results_);
    }

    void append_list(const char* label, py::handle items) {
        if (!zv::truthy(items)) return;
        py::object view = answer_dict_[py::str("answer_view_content")];
        view = view + py::str("<br>") + py::str("<h5>") + py::str(tr(label)) + py::str("</h5>");
        // Citations and follow-ups are the model's text: shown, and stored
        // with the view, as text only.
        for (py::handle item : items) view = view + py::str("<li>") + html_text(item) + py::str("</li>");
        answer_dict_["answer_view_content"] = view;
    }

    // A failed attempt is shown but never recorded: a later ask of the same
    // sentence would otherwise replay the failure as its answer.
    bool answered() const {
        if (zv::truthy(error_) || !zv::truthy(answer_)) return false;
        if (zv::eq(answer_, tr(global("NLP_NO_ANSWER_FALLBACK")))) return false;
        return !(zv::is_str(answer_) && zv::truthy(call("_looks_like_failed_tool_or_query_output", answer_)));
    }

    py::object execution_mode() const {
        py::object reporting = confidence_reporting();
        py::object savings = plan_savings();
        if (zv::eq(method_, reporting.attr("METHOD_WORKFLOW_AGENT"))) return savings.attr("EXECUTION_MODE_WORKFLOW_AGENT");
        if (zv::eq(method_, reporting.attr("METHOD_DETERMINISTIC_PLAN")))
            return savings.attr("EXECUTION_MODE_FULL_DETERMINISTIC");
        if (zv::eq(method_, reporting.attr("METHOD_AGENTIC_PLAN_DETERMINISTIC_EXEC")))
            return savings.attr("EXECUTION_MODE_AGENTIC_PLANNER_DETERMINISTIC");
        return py::none();
    }

    void record() {
        py::object recorded = call("insert_nl_answer_and_associate_connector", self_, entity_,
                                   "nl_sentence"_a = request_, "locale"_a = entity_.attr("nl_sentence_language"),
                                   "nl_answer_content_json"_a = json_text(answer_dict_),
                                   "answer_confidence"_a = stamped_confidence_,
                                   "answering_method_type"_a = method_type_, "answering_method"_a = method_);
        py::object mode = execution_mode();
        py::object savings = plan_savings();
        try {
            if (savings_known() && !recorded.is_none()) {
                py::object tokens = zv::truthy(stamped_tokens_) ? stamped_tokens_ : py::object(py::dict());
                savings.attr("stamp_nlanswer_savings")(
                    recorded.attr("eid"), "plan_name"_a = py::none(),
                    "execution_mode"_a = savings.attr("EXECUTION_MODE_AGENTIC_PLANNER_DETERMINISTIC"),
                    "savings"_a = savings_info_, "consumed_input_tokens"_a = tokens.attr("get")("input_tokens", 0),
                    "consumed_output_tokens"_a = tokens.attr("get")("output_tokens", 0));
            } else if (!mode.is_none() && !recorded.is_none() && zv::truthy(stamped_tokens_)) {
                py::object in_tokens = stamped_count("input_tokens");
                py::object out_tokens = stamped_count("output_tokens");
                if (zv::gt(in_tokens, py::int_(0)) || zv::gt(out_tokens, py::int_(0))) {
                    py::dict measured;
                    measured["baseline_input_tokens"] = in_tokens;
                    measured["baseline_output_tokens"] = out_tokens;
                    measured["saved_input_tokens"] = 0;
                    measured["saved_output_tokens"] = 0;
                    measured["baseline_source"] = savings.attr("BASELINE_SOURCE_MEASURED");
                    savings.attr("stamp_nlanswer_savings")(recorded.attr("eid"), "plan_name"_a = py::none(),
                                                           "execution_mode"_a = mode, "savings"_a = measured,
                                                           "consumed_input_tokens"_a = in_tokens,
                                                           "consumed_output_tokens"_a = out_tokens);
                }
            }
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
        }
        answer_dict_["answer_confidence"] = stamped_confidence_;
        if (savings_known()) {
            answer_dict_["saved_input_tokens"] = savings_info_.attr("get")("saved_input_tokens", 0);
            answer_dict_["saved_output_tokens"] = savings_info_.attr("get")("saved_output_tokens", 0);
            answer_dict_["consumed_input_tokens"] = stamped_count("input_tokens");
            answer_dict_["consumed_output_tokens"] = stamped_count("output_tokens");
        } else if (zv::truthy(stamped_tokens_)) {
            answer_dict_["saved_input_tokens"] = 0;
            answer_dict_["saved_output_tokens"] = 0;
            answer_dict_["consumed_input_tokens"] = stamped_count("input_tokens");
            answer_dict_["consumed_output_tokens"] = stamped_count("output_tokens");
        }
    }

    void stamp_user() {
        try {
            py::object reporting = confidence_reporting();
            py::object username = reporting.attr("_current_request_user").attr("get")();
            if (zv::truthy(username))
                reporting.attr("stamp_nlsentence_user")("nlsentence_eid"_a = entity_.attr("eid"), "username"_a = username);
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
        }
    }

    py::object self_, entity_, request_, tools_, show_answers_, render_results_;
    AgentSettings settings_;
    py::object answer_dict_ = py::dict(), existing_ = py::none();
    py::object results_ = py::none(), answer_, success_ = py::bool_(false), confidence_ = py::int_(0);
    py::object citations_ = py::list(), follow_ups_ = py::list(), steps_ = py::str(""), final_step_result_ = py::str("");
    py::object error_ = py::bool_(false), branch_ = py::none(), raw_has_answer_ = py::bool_(false);
    py::object method_ = py::none(), method_type_ = py::none(), stamped_confidence_ = py::none();
    py::object stamped_tokens_ = py::none(), savings_info_ = py::none();
    long retries_ = 0;
};

}  // namespace

py::tuple stamp_confidence_for_agentic_planner_result(py::object agent_results, py::object agent_answer_success,
                                                      py::object deterministic_agent_token_usage,
                                                      py::object agent_answer) {
    py::object none = py::none();
    if (!PyDict_Check(agent_results.ptr())) return py::make_tuple(none, none, none, none, none);
    py::object reporting = confidence_reporting();
    py::object route = agent_results.attr("get")("route_decision");
    bool deterministic = !route.is_none() && zv::eq(route, py::str("deterministic"));
    if (!deterministic && !zv::truthy(agent_answer_success)) return py::make_tuple(none, none, none, none, none);

    py::object plan_conf;
    if (deterministic) {
        plan_conf = agent_results.attr("get")("plan_confidence_score", 1.0);
    } else {
        plan_conf = agent_results.attr("get")("plan_confidence_score");
        if (plan_conf.is_none()) {
            try {
                plan_conf = config().attr("getfloat")("nlp", "default_agentic_plan_confidence_level", "fallback"_a = 0.8);
            } catch (py::error_already_set& e) {
                if (!zv::is_ordinary(e)) throw;
                plan_conf = py::float_(0.8);
            }
        }
    }
    py::object exec_conf = capped_execution_confidence(agent_results.attr("get")("execution_confidence", 1.0), agent_answer);
    py::object combined = reporting.attr("compute_combined_confidence")(plan_conf, exec_conf);
    py::object savings_info = none;
    if (deterministic) {
        try {
            py::object savings = plan_savings();
            py::object planner_tokens = agent_results.attr("get")("agentic_planner_tokens");
            if (!zv::truthy(planner_tokens)) planner_tokens = py::dict();
            py::object plan = agent_results.attr("get")("execution_plan");
            py::int_ step_count(zv::truthy(plan) ? py::len(plan) : 0);
            py::object registry = savings.attr("load_registry")();
            py::dict planner;
            planner[savings.attr("AGENTIC_PLANNER_TOKENS_KEY")] = planner_tokens;
            py::tuple full = py::tuple(savings.attr("estimate_full_agentic_tokens_from_planner")(registry, planner, step_count));
            if (py::len(full) != 2) raise_python(PyExc_ValueError, "the estimate gives input and output tokens");
            py::dict baseline;
            baseline[savings.attr("FULL_AGENTIC_TOKENS_KEY")] =
                py::dict("input_tokens"_a = full[0], "output_tokens"_a = full[1]);
            baseline[savings.attr("AGENTIC_PLANNER_TOKENS_KEY")] = planner_tokens;
            baseline[savings.attr("BASELINE_SOURCE_KEY")] = savings.attr("BASELINE_SOURCE_ESTIMATED");
            savings_info = savings.attr("compute_execution_savings")(
                baseline, savings.attr("EXECUTION_MODE_AGENTIC_PLANNER_DETERMINISTIC"));
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            savings_info = none;
        }
    }
    return py::make_tuple(reporting.attr("METHOD_AGENTIC_PLAN_DETERMINISTIC_EXEC"),
                          reporting.attr("METHOD_TYPE_PROBABILISTIC"), combined, deterministic_agent_token_usage,
                          savings_info);
}

py::tuple ask_to_answer_requests_via_langGraph_agent(py::object /*self*/, py::object entity, py::object ask_to_agent,
                                                     py::object agent_tools, py::object /*llm_verbose*/,
                                                     py::object /*agent_iterations_memory*/,
                                                     py::object /*max_token_limit*/,
                                                     py::object use_agentic_planner_and_deterministic_executor,
                                                     py::object use_workflow_agent) {
    return LangGraphAgentRun(std::move(entity), std::move(ask_to_agent), std::move(agent_tools),
                             std::move(use_agentic_planner_and_deterministic_executor), std::move(use_workflow_agent))
        .run();
}

py::object ask_to_answer_requests_via_agent(py::object self, py::object entity, py::object request_to_agent,
                                            py::object agent_tools, py::object max_agent_execution_retries,
                                            py::object show_answers, py::object render_vq_commands_results) {
    return AgentAnswering(std::move(self), std::move(entity), std::move(request_to_agent), std::move(agent_tools),
                          std::move(max_agent_execution_retries), std::move(show_answers),
                          std::move(render_vq_commands_results))
        .run();
}

void bind_agent_answering(py::module_& m) {
    py::object none = py::none();
    m.def("stamp_confidence_for_agentic_planner_result", &stamp_confidence_for_agentic_planner_result,
          py::arg("agent_results"), py::arg("agent_answer_success"), py::arg("deterministic_agent_token_usage"),
          py::arg("agent_answer") = none);
    m.def("ask_to_answer_requests_via_langGraph_agent", &ask_to_answer_requests_via_langGraph_agent,
          py::arg("self"), py::arg("entity"), py::arg("ask_to_agent"), py::arg("agent_tools"),
          py::arg("llm_verbose") = true, py::arg("agent_iterations_memory") = none,
          py::arg("max_token_limit") = 10000, py::arg("use_agentic_planner_and_deterministic_executor") = true,
          py::arg("use_workflow_agent") = false);
    m.def("ask_to_answer_requests_via_agent", &ask_to_answer_requests_via_agent, py::arg("self"), py::arg("entity"),
          py::arg("request_to_agent"), py::arg("agent_tools"), py::arg("max_agent_execution_retries") = none,
          py::arg("show_answers") = false, py::arg("render_vq_commands_results") = true);
}

}  // namespace ar
