// The agent entry: runs the agents (retrying a run that found no answer),
// stamps the confidence of a planner's result, records and shows the answer.
#include "ask_responder/llm_answering/answering_support.hpp"
#include "ask_responder/llm_answering/llm_answering.hpp"

namespace ar {
namespace {

using namespace answering;

// The settings of the agent entry, read once per call.
struct AgentSettings {
    // max_retries holds the caller's value and is filled from config only when it is None.
    // iterations_memory and max_token_limit hold either None or an int. The two use_ flags choose
    // which agent runs, and reuse turns on the lookup of a stored answer.
    py::object max_retries, llm_verbose, iterations_memory, max_token_limit, use_planner, use_workflow, reuse;
};

// The config text "None" becomes Python None. Any other text goes through int(), so "4000" gives
// 4000, and text that is not a number raises out of read_settings.
py::object none_or_int(py::object text) {
    if (zv::eq(text, py::str("None"))) return py::none();
    return to_int(text);
}

// One instance serves one call and run() is its only public method. The fields fill in this order:
// read_settings, then either reuse_stored_answer or run_agent with compose, then record and
// stamp_user.
class AgentAnswering {
public:
    // max_retries goes into settings_ as an override; None leaves it for read_settings to take
    // from config.
    AgentAnswering(py::object self, py::object entity, py::object request, py::object tools, py::object max_retries,
                   py::object show_answers, py::object render_results)
        : self_(std::move(self)), entity_(std::move(entity)), request_(std::move(request)), tools_(std::move(tools)),
          show_answers_(std::move(show_answers)), render_results_(std::move(render_results)) {
        settings_.max_retries = std::move(max_retries);
    }

    // Settings come first because both the reuse lookup and the agent loop read them. On the reuse
    // path compose never runs, so answer_dict_ is the stored answer's dict.
    py::object run() {
        read_settings();
        // answer_ starts as the translated no-answer text. If no run ever assigns it, that text is
        // shown, and answered() compares against the same text, so it is never recorded.
        answer_ = tr(global("NLP_NO_ANSWER_FALLBACK"));
        if (!reuse_stored_answer()) {
            run_agent();
            compose();
        }
        answer_support();
        // The three view keys are set to empty text whenever the stored or composed dict lacks
        // them, so append_list and the caller can always read them.
        for (const char* key : {"answer_view_content", "steps_view_content", "final_step_result"}) {
            if (!zv::contains(answer_dict_, py::str(key))) answer_dict_[py::str(key)] = py::str("");
        }
        // Citations and follow-ups only come from an agent run; on the reuse path they stay empty
        // lists and nothing is appended.
        append_list("Answer Citations", citations_);
        append_list("Suggested Follow Ups", follow_ups_);
        // existing_ stays set when a stored query was found but its extraction failed, so a fresh
        // answer made after such a find is shown but not recorded. A None method_ means no stamp
        // was made, which also blocks recording.
        if (!zv::truthy(existing_) && !method_.is_none() && answered()) record();
        stamp_user();
        return answer_dict_;
    }

private:
    // max_retries falls back to the text "1", which int() turns into 1.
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

    // The lookup tries the native dialect first and the "RQL" dialect only when that finds
    // nothing. It returns true only when the extraction succeeds and an entry exists. When it
    // returns false, answer_dict_ still holds the extracted dict, and compose then writes its keys
    // over it.
    bool reuse_stored_answer() {
        if (!zv::truthy(settings_.reuse)) return false;
        existing_ = call("obtain_existing_db_query_for_sentence", self_, entity_, request_,
                         "use_db_query_in_nlp_if_available"_a = settings_.reuse,
                         "db_query_dialect"_a = global("native_data_access_dialect"));
        if (existing_.is_none()) {
            existing_ = call("obtain_existing_db_query_for_sentence", self_, entity_, request_,
                             "use_db_query_in_nlp_if_available"_a = settings_.reuse, "db_query_dialect"_a = "RQL");
        }
        // Extraction runs even when existing_ is None; its pair is (answer dict, success flag).
        py::tuple extracted = call("extract_answer_from_NLAnswer", existing_);
        answer_dict_ = extracted[0];
        bool success = zv::truthy(extracted[1]);
        if (success && !existing_.is_none()) {
            for (const char* key : {"answer_confidence", "saved_input_tokens", "saved_output_tokens",
                                    "consumed_input_tokens", "consumed_output_tokens"}) {
                // The confidence and token counts come from the stored entry, not from any new
                // run.
                answer_dict_[py::str(key)] = existing_.attr(key);
            }
            return true;
        }
        return false;
    }

    // The same call serves both the planner pass and the workflow pass, with the settings passed
    // as keywords; the result's branch field tells which branch answered.
    LangGraphAgentResult run_once() {
        return late::ask_to_answer_requests_via_langGraph_agent(self_, entity_, request_, tools_,
                    "llm_verbose"_a = settings_.llm_verbose, "agent_iterations_memory"_a = settings_.iterations_memory,
                    "max_token_limit"_a = settings_.max_token_limit,
                    "use_agentic_planner_and_deterministic_executor"_a = settings_.use_planner,
                    "use_workflow_agent"_a = settings_.use_workflow);
    }

    // Takes a run into the state; returns the tokens it spent.
    py::object take(LangGraphAgentResult run) {
        // Every field is overwritten, so a later run fully replaces an earlier run's output,
        // error_ included.
        results_ = std::move(run.results);
        answer_ = std::move(run.answer);
        success_ = std::move(run.success);
        confidence_ = std::move(run.confidence);
        citations_ = std::move(run.citations);
        follow_ups_ = std::move(run.follow_ups);
        steps_ = std::move(run.steps);
        final_step_result_ = std::move(run.final_step_result);
        error_ = std::move(run.error);
        branch_ = std::move(run.branch);
        raw_has_answer_ = std::move(run.raw_has_answer);
        return std::move(run.token_usage);
    }

    // The stamp replaces all five stamped fields. When the stamp function gives all None (for
    // example a non-deterministic route with no success), method_ becomes None and the earlier
    // stamp is lost.
    void stamp_planner(py::object tokens) {
        PlannerResultStamp stamp = late::stamp_confidence_for_agentic_planner_result(results_, success_, tokens, answer_);
        method_ = std::move(stamp.method);
        method_type_ = std::move(stamp.method_type);
        stamped_confidence_ = std::move(stamp.confidence);
        stamped_tokens_ = std::move(stamp.token_usage);
        savings_info_ = std::move(stamp.savings_info);
    }

    // use_langGraph_agent is read here rather than in read_settings. The loop makes max_retries +
    // 1 passes at most: with max_retries 1, the first pass finds no answer, retries_ becomes 1,
    // and the second pass breaks because 1 < 1 is false.
    void run_agent() {
        py::object use_langgraph = config().attr("getboolean")("nlp", "use_langGraph_agent");
        try {
            py::tuple chat = call("obtain_chat_llm");
            // A falsy second element raises _NoLLMConfiguredError. The outer handler catches it
            // and sets the no-LLM answer.
            if (!zv::truthy(chat[1])) {
                PyErr_SetObject(global("_NoLLMConfiguredError").ptr(),
                                py::str("No LLM API key/provider configured.").ptr());
                throw py::error_already_set();
            }
            error_ = py::bool_(false);
            while (true) {
                // A planner failure does not end the call. The state is set to an errored planner
                // result with an empty dict, and stamp_planner then clears the stamp because
                // success is false and no route is given.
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
                // This pass also runs when the planner flag is on but use_langGraph_agent is off:
                // the block above is skipped and success_ is still false from its start value or
                // from the previous pass.
                bool planner = zv::truthy(settings_.use_planner);
                if ((planner && (zv::truthy(error_) || !zv::truthy(success_))) ||
                    (!planner && zv::truthy(settings_.use_workflow))) {
                    py::object tokens = take(run_once());
                    // A second run that reports the planner branch is stamped as a planner result
                    // with its own tokens. A successful run from any other branch is stamped as
                    // the workflow agent with the run's own confidence. A failed run from another
                    // branch keeps the earlier stamp.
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
                // When neither the planner nor the workflow flag is set, no run happens,
                // raw_has_answer_ stays false, and the loop just counts retries until it stops.
                if (zv::truthy(raw_has_answer_)) break;
                if (!zv::lt(py::int_(retries_), settings_.max_retries)) break;
                ++retries_;
                log(1, "");
                log(1,
                    py::str("  \U0001F501 agent self-reported no answer found -- retrying (retry ") +
                        py::str(py::int_(retries_)) + py::str(" of ") + py::str(settings_.max_retries) + py::str(")."),
                    "text_color"_a = "YELLOW");
                log(1, "");
                // error_ is reset so the next pass's choice depends on that pass alone; success_
                // carries over from the last run.
                error_ = py::bool_(false);
            }
        } catch (py::error_already_set& e) {
            // Errors that zv::is_ordinary rejects pass through untouched; ordinary ones end the
            // loop and are logged.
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

    // The two checks never hold together: savings only come from a deterministic planner stamp,
    // and tokens_known needs there to be none.
    bool savings_known() const { return !savings_info_.is_none(); }
    bool tokens_known() const { return savings_info_.is_none() && zv::truthy(stamped_tokens_); }

    // A missing or empty token mapping counts as 0 for each key.
    py::object stamped_count(const char* key) const {
        py::object tokens = zv::truthy(stamped_tokens_) ? stamped_tokens_ : py::object(py::dict());
        return usage_count(tokens, key);
    }

    void compose() {
        // An answer may be a dict carrying "llm_response", and only that part is shown. A None
        // response shows as empty text between the <br> tags.
        py::object response = answer_;
        if (PyDict_Check(answer_.ptr()) && zv::contains(answer_, py::str("llm_response")))
            response = answer_[py::str("llm_response")];
        py::object as_html = response.is_none() ? py::object(py::str("")) : call("vq_reformat_content_as_html", response);
        py::object view = py::str("<br>") + as_html + py::str("<br>");
        view = call("render_enriched_agent_answer", self_, entity_, view, final_step_result_);
        // The method rows go right after the first "Answer References" header in steps_, and only
        // when a stamp exists and the header is present; replace with count 1 leaves any later
        // copies as they are.
        if (!method_.is_none()) {
            py::str header = py::str(py::str("<h4>") + py::str(tr("Answer References")) + py::str(":</h4><hr>"));
            if (zv::contains(steps_, header)) {
                py::dict rows;
                rows[tr("Answering Method")] = method_;
                rows[tr("Answering Method Type")] = method_type_;
                rows[tr("Retries")] = confidence_reporting().attr("get_current_answer_retries")();
                // The agent's own retry count is shown only when at least one retry happened.
                if (retries_ != 0) rows[tr("Agent Answer Retries")] = retries_;
                if (savings_known() || tokens_known()) {
                    rows[tr("Input Tokens Consumed")] = stamped_count("input_tokens");
                    rows[tr("Output Tokens Consumed")] = stamped_count("output_tokens");
                    // In the tokens-only case there are no savings, so saved tokens show as 0.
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
        // The details header and footer render only when the caller asked to show answers, the
        // entity shows sentence composition, and there are steps to show.
        if (!zv::truthy(show_answers_) || !zv::truthy(entity_.attr("show_nl_sentence_composition"))) return;
        if (!zv::truthy(answer_dict_.attr("get")("steps_view_content", ""))) return;
        call("render_results_details_header", self_, "details_bar_text"_a = tr("Show / Hide answer support:"),
             "background_color"_a = "var(--vq-bg-tertiary, WhiteSmoke)", "shown_by_default"_a = false,
             "render_vq_commands_results"_a = render_results_);
        call("render_results_details_footer", self_, "render_vq_commands_results"_a = render_results_);
    }

    // An empty or None items list adds nothing. Otherwise a heading and one <li> per item go at
    // the end of the answer view.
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
        // Empty answers, the no-answer text and text that reads as failed tool output are never
        // recorded. For example, an errored run with a real answer text still fails the first
        // test.
        if (zv::truthy(error_) || !zv::truthy(answer_)) return false;
        if (zv::eq(answer_, tr(global("NLP_NO_ANSWER_FALLBACK")))) return false;
        return !(zv::is_str(answer_) && zv::truthy(call("_looks_like_failed_tool_or_query_output", answer_)));
    }

    // Only the three known methods map to an execution mode. Any other method gives None, and
    // record then skips the measured-token stamp.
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
        // The JSON stored here is taken before the confidence and token fields are added below, so
        // those fields reach the returned dict but not the stored content.
        py::object recorded = call("insert_nl_answer_and_associate_connector", self_, entity_,
                                   "nl_sentence"_a = request_, "locale"_a = entity_.attr("nl_sentence_language"),
                                   "nl_answer_content_json"_a = json_text(answer_dict_),
                                   "answer_confidence"_a = stamped_confidence_,
                                   "answering_method_type"_a = method_type_, "answering_method"_a = method_);
        py::object mode = execution_mode();
        py::object savings = plan_savings();
        try {
            // Deterministic planner savings are always stamped under the
            // agentic-planner-deterministic mode, whatever execution_mode() gave.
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
                // With 0 input and 0 output tokens nothing is stamped.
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
            // A failed savings stamp is swallowed, so the recorded answer stands.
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

    // The user stamp runs on every call, reused or fresh, and is skipped when the request has no
    // user name. Ordinary errors are swallowed.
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
    // retries_ counts the retries done, not the passes: it stays 0 when the first pass finds an
    // answer.
    long retries_ = 0;
};

}  // namespace

// A deterministic route is stamped even when the run reports no success, and its plan confidence
// defaults to 1.0. Any other route needs success and takes a missing plan confidence from config,
// defaulting to 0.8. The method is always the agentic-plan-deterministic-exec one, and the token
// usage passes through unchanged.
PlannerResultStamp stamp_confidence_for_agentic_planner_result(py::object agent_results,
                                                               py::object agent_answer_success,
                                                               py::object deterministic_agent_token_usage,
                                                               py::object agent_answer) {
    py::object none = py::none();
    PlannerResultStamp not_stamped{none, none, none, none, none};
    // A result that is not a dict gives five Nones, which callers treat as no stamp.
    if (!is_mapping(agent_results)) return not_stamped;
    py::object reporting = confidence_reporting();
    py::object route = agent_results.attr("get")("route_decision");
    bool deterministic = !route.is_none() && zv::eq(route, py::str("deterministic"));
    if (!deterministic && !zv::truthy(agent_answer_success)) return not_stamped;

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
                // A config read that fails in an ordinary way gives the same 0.8 default.
                plan_conf = py::float_(0.8);
            }
        }
    }
    // The cap only lowers confidence. For example, 0.9 with an empty answer becomes 0.1, while
    // 0.05 stays 0.05.
    py::object exec_conf = capped_execution_confidence(agent_results.attr("get")("execution_confidence", 1.0), agent_answer);
    py::object combined = reporting.attr("compute_combined_confidence")(plan_conf, exec_conf);
    py::object savings_info = none;
    if (deterministic) {
        try {
            py::object savings = plan_savings();
            py::object planner_tokens = agent_results.attr("get")("agentic_planner_tokens");
            if (!zv::truthy(planner_tokens)) planner_tokens = py::dict();
            py::object plan = agent_results.attr("get")("execution_plan");
            // A missing or empty plan counts as 0 steps.
            py::int_ step_count(zv::truthy(plan) ? py::len(plan) : 0);
            py::object registry = savings.attr("load_registry")();
            py::dict planner;
            planner[savings.attr("AGENTIC_PLANNER_TOKENS_KEY")] = planner_tokens;
            py::tuple full = py::tuple(savings.attr("estimate_full_agentic_tokens_from_planner")(registry, planner, step_count));
            // An estimate that is not a pair raises here and lands in the handler below, which
            // leaves savings as None.
            if (py::len(full) != 2) raise_python(PyExc_ValueError, "the estimate gives input and output tokens");
            py::dict baseline;
            baseline[savings.attr("FULL_AGENTIC_TOKENS_KEY")] =
                py::dict("input_tokens"_a = full[0], "output_tokens"_a = full[1]);
            baseline[savings.attr("AGENTIC_PLANNER_TOKENS_KEY")] = planner_tokens;
            baseline[savings.attr("BASELINE_SOURCE_KEY")] = savings.attr("BASELINE_SOURCE_ESTIMATED");
            // The baseline is the estimated full-agentic token count next to the planner's own
            // tokens, and savings are computed against the planner-deterministic mode.
            savings_info = savings.attr("compute_execution_savings")(
                baseline, savings.attr("EXECUTION_MODE_AGENTIC_PLANNER_DETERMINISTIC"));
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            savings_info = none;
        }
    }
    return {reporting.attr("METHOD_AGENTIC_PLAN_DETERMINISTIC_EXEC"), reporting.attr("METHOD_TYPE_PROBABILISTIC"),
            combined, deterministic_agent_token_usage, savings_info};
}

// This is the Python-facing entry; each call builds a fresh AgentAnswering, so no state survives
// between calls.
py::object ask_to_answer_requests_via_agent(py::object self, py::object entity, py::object request_to_agent,
                                            py::object agent_tools, py::object max_agent_execution_retries,
                                            py::object show_answers, py::object render_vq_commands_results) {
    return AgentAnswering(std::move(self), std::move(entity), std::move(request_to_agent), std::move(agent_tools),
                          std::move(max_agent_execution_retries), std::move(show_answers),
                          std::move(render_vq_commands_results))
        .run();
}

// The defaults shown to Python are these: max_agent_execution_retries None means the config value,
// show_answers is off, and the langGraph runner's request parameter is named ask_to_agent.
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
