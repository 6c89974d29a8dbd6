// The LangGraph agent run: the planner, the workflow agent or the general
// agent, and the answer, confidence and steps read from its messages.
#include "ask_responder/llm_answering/answering_support.hpp"
#include "ask_responder/llm_answering/llm_answering.hpp"
#include "ask_responder/llm_answering/prompts.hpp"

namespace ar {
namespace {

using namespace answering;

// One LangGraph run: prepare, then exactly one of three branches chosen by the flags, then
// extraction of the answer from the result messages. The members are what run reports.
class LangGraphAgentRun {
public:
    LangGraphAgentRun(py::object entity, py::object ask, py::object tools, py::object use_planner,
                      py::object use_workflow)
        : entity_(std::move(entity)), ask_(std::move(ask)), tools_(std::move(tools)),
          use_planner_(std::move(use_planner)), use_workflow_(std::move(use_workflow)) {}

    LangGraphAgentResult run() {
        // The fallback answer and zero token counts are set first, so a failure before any branch
        // still reports them.
        answer_ = tr(global("NLP_NO_ANSWER_FALLBACK"));
        usage_ = py::dict("input_tokens"_a = 0, "output_tokens"_a = 0);
        log(1, "");
        try {
            prepare();
            // The planner flag is checked first: when both flags are set, the planner runs and the
            // workflow flag is ignored.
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
            // Extraction runs for every branch and reads results_["messages"]; a failure there is
            // handled inside extract.
            extract();
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            log(1, "An error has occurred in ask_to_answer_requests_via_langGraph_agent:");
            log(1, e.value());
            // This is the same fallback choice as the LangChain run: missing-LLM text or generic
            // no-answer text.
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
        // Only for the planner branch with mapping results, confidence becomes the combined plan
        // and execution confidence, with missing scores counting as 1.0. This also runs after a
        // caught error, replacing its 0.
        if (!branch_.is_none() && zv::eq(branch_, py::str(kPlannerBranch)) && is_mapping(results_)) {
            py::object plan_conf = results_.attr("get")("plan_confidence_score", 1.0);
            py::object exec_conf = capped_execution_confidence(results_.attr("get")("execution_confidence", 1.0), answer_);
            confidence_ = confidence_reporting().attr("compute_combined_confidence")(plan_conf, exec_conf);
        }
        steps_ = details_block() + steps_;
        return {results_,           answer_, success_, confidence_, citations_, follow_ups_, steps_,
                final_step_result_, py::bool_(error_), usage_, branch_, raw_has_answer_};
    }

private:
    void prepare() {
        py::tuple chat = call("obtain_chat_llm");
        // The third item is the provider type, passed on to the workflow agent and to tool
        // capping.
        if (py::len(chat) != 3) raise_python(PyExc_ValueError, "obtain_chat_llm must give exactly three items");
        llm_ = chat[0];
        llm_type_ = chat[2];
        if (!zv::truthy(chat[1])) {
            PyErr_SetObject(global("_NoLLMConfiguredError").ptr(), py::str("No LLM API key/provider configured.").ptr());
            throw py::error_already_set();
        }
        // A new in-memory checkpointer is made each run, so graph state keyed by the thread id
        // does not outlive the run.
        checkpointer_ = call("MemorySaver");
        py::dict configurable;
        // The thread id has the same "chat-eid-" form as the LangChain per-sentence chat key. The
        // entity must have an eid attribute.
        configurable["thread_id"] = py::str("chat-eid-") + py::str(entity_.attr("eid"));
        thread_config_ = py::dict("configurable"_a = configurable);
        py::object today = prompts::today_iso();
        log(1, "");
        log(1, underscores(85));
        log(1, "Answering the ask with langGraph:", ask_, "text_color"_a = "GREEN");
        log(1, "use_agentic_planner_and_deterministic_executor:", use_planner_);
        log(1, "use_workflow_agent:", use_workflow_);
        log(1, underscores(85));
        log(1, "");
        // The prompt is filled once with str.format. The planner and general branches get this
        // text, while the workflow branch is given the raw template instead.
        prompt_ = py::str(prompts::langgraph_agent_system)
                      .format("tools_list"_a = tool_names_text(tools_), "today_str"_a = today,
                              "dataset_registry_summary"_a = call("build_registry_summary_for_prompt", tools_));
    }

    py::object agent_text() { return global("colloquial_terms").attr("text_for_llm")(ask_); }

    void run_planner() {
        py::object reporting = confidence_reporting();
        // The attempt is logged under the planner method before the planner runs, with the
        // formatted prompt as its fallback system prompt.
        reporting.attr("log_answering_method_attempt")(reporting.attr("METHOD_AGENTIC_PLAN_DETERMINISTIC_EXEC"), ask_);
        results_ = call("answer_ask_using_agentic_planner_and_deterministic_executor", agent_text(), llm_, tools_,
                        "checkpointer"_a = checkpointer_, "fallback_system_prompt"_a = prompt_,
                        "agent_config"_a = thread_config_);
        // Token usage is taken only when the planner reports _full_run_token_usage; otherwise the
        // zero counts remain.
        if (is_mapping(results_) && zv::contains(results_, py::str("_full_run_token_usage"))) {
            usage_ = results_[py::str("_full_run_token_usage")];
        }
    }

    void invoke_graph(py::object graph) {
        py::list human;
        human.append(call("HumanMessage", "content"_a = agent_text()));
        py::dict input("messages"_a = human);
        // The object the capture context yields becomes usage_, replacing the zeros, and the graph
        // is invoked inside that context.
        with_context(plan_savings().attr("capture_token_usage")(), [&](py::object usage) {
            usage_ = usage;
            results_ = graph.attr("invoke")(input, "config"_a = thread_config_);
        });
    }

    void run_workflow() {
        py::object graph = call("create_workflow_agent_app", llm_, tools_,
                                "system_prompt_template"_a = prompts::langgraph_agent_system,
                                "checkpointer"_a = checkpointer_, "llm_type"_a = llm_type_);
        invoke_graph(graph);
        // Recording a candidate plan is best effort: an ordinary failure is logged in yellow and
        // the answer stands.
        try {
            py::object savings = plan_savings();
            py::object messages = is_mapping(results_) ? results_.attr("get")("messages") : py::none();
            py::object built = savings.attr("build_candidate_from_tool_calls")(messages, tools_);
            if (zv::truthy(built)) {
                // The built candidate must unpack into exactly two items, a key and a plan.
                py::tuple pair = py::tuple(built);
                if (py::len(pair) != 2) raise_python(PyExc_ValueError, "a candidate plan is a key and a plan");
                // Token counts come from usage_, with 0 for missing counts, and are recorded as
                // the full-agentic baseline.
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
        // The tools are capped for the provider type before the general agent is built.
        py::object capped = call("cap_agent_tools_for_llm_provider", tools_, "llm_type"_a = llm_type_);
        py::object graph =
            call("create_agent", llm_, capped, "system_prompt"_a = prompt_, "checkpointer"_a = checkpointer_);
        invoke_graph(graph);
    }

    void extract() {
        try {
            py::object messages = results_[py::str("messages")];
            // The intermediate steps are derived from the messages twice, once for the HTML steps
            // and once for the default final step result.
            steps_ = call("parse_agent_results_steps_as_html", call("get_agent_intermediate_steps", messages));
            final_step_result_ =
                call("obtain_final_step_result_from_agent_results", call("get_agent_intermediate_steps", messages));
            // The extractor must give seven items: answer, success, citations, confidence,
            // follow_ups, final_step_result and raw_has_answer.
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
            // On a parse failure, the answer is results_["answer"] when truthy, else the text of
            // the whole results, while success and confidence keep their earlier values. Results
            // without an "answer" key raise here, and run's handler then takes over.
            py::object answer = results_[py::str("answer")];
            answer_ = zv::truthy(answer) ? answer : py::object(py::str(results_));
            raw_has_answer_ = py::bool_(false);
        }
    }

    py::object details_block() {
        py::dict details = agent_answer_details(success_, confidence_, citations_, follow_ups_, results_,
                                                "This answer was provided by the Workflow Graph agent:");
        bool mapping = is_mapping(results_);
        // Plan Reasoning is always present in the details, as an empty string when the results
        // have none.
        details["Plan Reasoning"] = mapping && zv::contains(results_, py::str("planner_reasoning"))
                                        ? py::object(results_[py::str("planner_reasoning")])
                                        : py::object(py::str(""));
        // Each key of a dict answer except llm_response is shown under its title_of form.
        if (is_mapping(answer_)) {
            for (auto item : py::reinterpret_borrow<py::dict>(answer_)) {
                if (zv::eq(item.first, py::str("llm_response"))) continue;
                details[title_of(item.first)] = item.second;
            }
        }
        return answer_references(details);
    }

    py::object entity_, ask_, tools_, use_planner_, use_workflow_;
    py::object llm_, llm_type_, checkpointer_, thread_config_, prompt_;
    py::object results_ = py::none(), answer_, success_ = py::bool_(false), confidence_ = py::int_(0);
    py::object citations_ = py::list(), follow_ups_ = py::list(), steps_ = py::str(""), final_step_result_ = py::str("");
    py::object usage_, branch_ = py::none(), raw_has_answer_ = py::bool_(false);
    bool error_ = false;
};

}  // namespace

// The verbose, iterations-memory and token-limit arguments are accepted but not used by this run.
LangGraphAgentResult ask_to_answer_requests_via_langGraph_agent(py::object /*self*/, py::object entity,
                                                                py::object ask_to_agent, py::object agent_tools,
                                                                py::object /*llm_verbose*/,
                                                                py::object /*agent_iterations_memory*/,
                                                                py::object /*max_token_limit*/,
                                                                py::object use_agentic_planner_and_deterministic_executor,
                                                                py::object use_workflow_agent) {
    return LangGraphAgentRun(std::move(entity), std::move(ask_to_agent), std::move(agent_tools),
                             std::move(use_agentic_planner_and_deterministic_executor), std::move(use_workflow_agent))
        .run();
}

}  // namespace ar
