// The router's last stage: a sentence the native pass left open goes down a
// fixed order of other answering paths. The agent, dataframe and LLM paths
// are looked up in the module namespace when they are needed.
#include "ask_responder/agent_tools/tool_sets.hpp"
#include "ask_responder/llm_answering/llm_answering.hpp"
#include "ask_responder/routing/routing_support.hpp"
#include "ask_responder/routing/sentence_router.hpp"

namespace ar {

using namespace routing;

namespace {

// Converts the value to str, then HTML-escapes it through the library's escape callable.
py::object html_escape(py::handle value) { return zv::lib::html_escape()(py::str(value)); }

// Looks up the translated form of the text through the "_" callable in the module namespace.
py::object translate(const char* text) { return call("_", text); }

// `d.get(key, default)`
py::object get(py::handle dict, const char* key, py::handle fallback) {
    return dict.attr("get")(key, fallback);
}

// Returns true at the first character whose isalnum() is truthy. Empty or punctuation-only text
// gives false.
bool has_letter_or_digit(py::handle text) {
    for (py::handle ch : text) {
        if (zv::truthy(zv::call_method(ch, ZV_TEXT("isalnum")))) return true;
    }
    return false;
}

}  // namespace

bool SentenceRouter::still_open() const {
    // A sentence is open when no action was determined or it is unanswered. It also stays open
    // after an answer when its action is agentic_action or
    // from_prior_conversation_responses_action, so the later paths still run for those.
    return sentence_action_to_execute.is_none() || !sentence_ask_successfully_answered ||
           is_one_of(sentence_action_to_execute, {"agentic_action", "from_prior_conversation_responses_action"});
}

void SentenceRouter::answer_via_dataset_set_operation() {
    try {
        py::object config = call("vq_obtain_config");
        // The registry flag counts as on when it is absent. When it is off, the method returns
        // before anything is logged or attempted.
        if (!zv::truthy(config.attr("getboolean")("nlp", "named_dataset_registry_enabled", "fallback"_a = true))) return;
        py::object reporting = confidence_reporting();
        py::object method = reporting.attr("METHOD_DATASET_SET_OPERATION");
        reporting.attr("log_answering_method_attempt")(method, sentence_text);
        py::object set_op_result = call("try_execute_dataset_set_operation", sentence_text, LLM_SmartDataLake,
                                        "locale"_a = locale, "synonyms_df"_a = synonyms_df);
        // None means no set operation applies to this sentence, and the sentence stays as it was.
        if (set_op_result.is_none()) return;
        // The result must unpack into (operation, result_df, names_used).
        auto [operation, result_df, names_used] = unpack<3>(set_op_result);

        py::dict operation_labels;
        operation_labels["intersect"] = translate("Intersect");
        operation_labels["union"] = translate("Union");
        operation_labels["join"] = translate("Join");
        // Known operations get a translated label, and any other operation name is shown as it is.
        py::object operation_label = operation_labels.attr("get")(operation, operation);

        py::object entity_type_map =
            call("infer_entity_type_map_from_registry", LLM_SmartDataLake, py::list(result_df.attr("columns")));
        // The result frame is published into LLM_SmartDataLake. The name the append returns, not
        // one chosen here, is what the message, fields and NLAnswer use.
        py::object published_name = LLM_SmartDataLake.attr("append")(
            result_df, "source_method"_a = method, "source_sentence_eid"_a = attr_or_none(entity, "eid"),
            "entity_type_map"_a = entity_type_map);
        // The sentence is marked answered right after publishing, so a later failure while
        // building or stamping the answer still leaves it answered.
        sentence_ask_successfully_answered = true;

        py::str rows(py::str(py::int_(py::len(result_df))));
        py::object names_text = py::str(", ").attr("join")(names_used);
        // Dataset names and operation words come from users: escaped before they join the markup.
        py::object message = translate("%(operation)s of %(names)s -> published as \"%(published_name)s\" (%(rows)s rows).");
        // The placeholders are filled one at a time with str.replace rather than % formatting.
        // Example: "Intersect of sales, costs -> published as "x" (12 rows)." The rows value is a
        // digit string and is not escaped.
        message = message.attr("replace")("%(operation)s", html_escape(operation_label));
        message = message.attr("replace")("%(names)s", html_escape(names_text));
        message = message.attr("replace")("%(published_name)s", html_escape(published_name));
        message = message.attr("replace")("%(rows)s", rows);
        py::object set_op_view_content =
            zv::plus(zv::plus(zv::plus(ZV_TEXT("<p>"), message), ZV_TEXT("</p>")), call("vq_pretty_df", result_df));
        // The same markup is added to view_content and also passed to the renderer below.
        view_content = zv::plus(view_content, set_op_view_content);

        py::dict fields;
        // This is a deterministic path, so confidence is shown as 100% and all four token counts
        // as 0.
        fields[translate("Answer Confidence")] = "100%";
        fields[translate("Retries")] = reporting.attr("get_current_answer_retries")();
        fields[translate("Answering Method")] = method;
        fields[translate("Answering Method Type")] = reporting.attr("METHOD_TYPE_DETERMINISTIC");
        fields[translate("Input Tokens Consumed")] = 0;
        fields[translate("Output Tokens Consumed")] = 0;
        fields[translate("Input Tokens Saved")] = 0;
        fields[translate("Output Tokens Saved")] = 0;
        fields[translate("Operation")] = operation_label;
        fields[translate("Datasets Combined")] = names_text;
        fields[translate("Published As")] =
            py::str("{} ({} {})").format(published_name, rows, translate("rows"));
        py::object set_op_support_content =
            zv::plus(zv::plus(ZV_TEXT("<br>"), call("vq_reformat_content_as_html", fields)), ZV_TEXT("<br>"));

        // Stamping the NLAnswer has its own try block, so a failure there is only logged and
        // rendering still follows.
        try {
            py::dict content;
            content["answer_view_content"] = set_op_view_content;
            content["steps_view_content"] = set_op_support_content;
            py::list published;
            published.append(published_name);
            call("insert_nl_answer_and_associate_connector", self, entity, "nl_sentence"_a = sentence_text,
                 "locale"_a = locale, "nl_answer_content_json"_a = zv::lib::json_dumps()(content),
                 "answer_confidence"_a = 1.0, "answering_method_type"_a = reporting.attr("METHOD_TYPE_DETERMINISTIC"),
                 "answering_method"_a = method, "published_dataset_names"_a = published,
                 "consumed_dataset_names"_a = names_used);
        } catch (py::error_already_set& e) {
            // Only errors that zv::is_ordinary accepts are logged and swallowed; any other error
            // is rethrown.
            if (!zv::is_ordinary(e)) throw;
            log(1, zv::plus(ZV_TEXT("Could not stamp NLAnswer for the dataset set operation: "), py::str(e.value())));
        }

        if (zv::truthy(render_vq_commands_results)) {
            vq_render_views_content = call(
                "vq_append_view_content", vq_render_views_content,
                "sentence_ask_text"_a = sentence_ask_text(sentence_text, entity),
                "element_to_render_as_view"_a = set_op_view_content,
                "element_support_content"_a = set_op_support_content,
                "maximum_columns_per_row"_a = entity.attr("maximum_chart_columns"), "answer_confidence"_a = 1.0,
                "saved_input_tokens"_a = 0, "saved_output_tokens"_a = 0, "consumed_input_tokens"_a = 0,
                "consumed_output_tokens"_a = 0);
        }
    } catch (py::error_already_set& e) {
        // An ordinary error anywhere in the attempt is logged and the router moves on. The
        // answered flag may already be true at that point.
        if (!zv::is_ordinary(e)) throw;
        log(1, zv::plus(ZV_TEXT("Could not execute a dataset set operation for this sentence: "), py::str(e.value())));
    }
}

void SentenceRouter::append_answer_dict(py::handle answer_dict, py::handle element) {
    py::object none = py::none();
    // A missing steps_view_content becomes an empty string.
    py::object support = zv::contains(answer_dict, ZV_TEXT("steps_view_content"))
                             ? py::object(answer_dict[ZV_TEXT("steps_view_content")])
                             : py::object(py::str(""));
    // Missing confidence or token keys reach the renderer as None, because get() is given None as
    // the default.
    vq_render_views_content = call(
        "vq_append_view_content", vq_render_views_content,
        "sentence_ask_text"_a = sentence_ask_text(sentence_text, entity), "element_to_render_as_view"_a = element,
        "element_support_content"_a = support, "maximum_columns_per_row"_a = entity.attr("maximum_chart_columns"),
        "answer_confidence"_a = get(answer_dict, "answer_confidence", none),
        "saved_input_tokens"_a = get(answer_dict, "saved_input_tokens", none),
        "saved_output_tokens"_a = get(answer_dict, "saved_output_tokens", none),
        "consumed_input_tokens"_a = get(answer_dict, "consumed_input_tokens", none),
        "consumed_output_tokens"_a = get(answer_dict, "consumed_output_tokens", none));
}

void SentenceRouter::answer_via_other_paths() {
    py::object config = call("vq_obtain_config");
    bool answer_asks_via_pandasai = zv::truthy(config.attr("getboolean")("nlp", "answer_asks_via_pandasai"));
    py::object use_planner = config.attr("getboolean")("nlp", "use_agentic_planner_and_deterministic_executor");
    py::object use_workflow_agent = config.attr("getboolean")("nlp", "use_workflow_agent");
    bool answer_asks_via_llm = zv::truthy(config.attr("getboolean")("nlp", "answer_asks_via_llm"));
    // The agent path is on when either the planner flag or the workflow-agent flag is set.
    bool answer_asks_via_agent = zv::truthy(use_planner) ? true : zv::truthy(use_workflow_agent);

    bool agentic = is_text(sentence_action_to_execute, "agentic_action");
    bool prior = is_text(sentence_action_to_execute, "from_prior_conversation_responses_action");

    // The pandasai path runs for an unanswered, non-agentic sentence, or for any prior-responses
    // sentence. It also needs at least one dataset in the lake and text that is not blank after
    // strip().
    if (((!sentence_ask_successfully_answered && !agentic) || prior) && answer_asks_via_pandasai &&
        py::len(LLM_SmartDataLake) >= 1 && zv::truthy(zv::call_method(sentence_text, ZV_TEXT("strip")))) {
        auto [answer_dict, answered] = late::parse_and_answer_NL_asks_via_pandasai(
            self, entity, LLM_SmartDataLake, sentence_text, zv::omitted(py::bool_(false)), zv::omitted(py::bool_(true)),
            zv::omitted(py::bool_(true)));
        // The flag is overwritten by this attempt, so a prior-responses sentence answered earlier
        // can become unanswered here.
        sentence_ask_successfully_answered = zv::truthy(answered);
        if (sentence_ask_successfully_answered && zv::truthy(render_vq_commands_results)) {
            py::object view = answer_dict[ZV_TEXT("answer_view_content")];
            // A list view is rendered item by item and falsy items are skipped. A single view is
            // rendered only when it is truthy.
            if (zv::is_list(view)) {
                for (py::handle item : view) {
                    if (zv::truthy(item)) append_answer_dict(answer_dict, item);
                }
            } else if (zv::truthy(view)) {
                append_answer_dict(answer_dict, view);
            }
        }
    }

    // The second stage runs for an unanswered sentence that is not prior-responses, or for any
    // agentic sentence. In both cases the text must contain a letter or digit.
    if (!(((!sentence_ask_successfully_answered && !prior) || agentic) && zv::truthy(sentence_text) &&
          has_letter_or_digit(sentence_text))) {
        return;
    }
    bool render = zv::truthy(render_vq_commands_results);
    // While this context variable is truthy, the agent branch is passed over and the LLM branch or
    // the notice is used instead.
    bool inside_tool_call = zv::truthy(global("_inside_agentic_tool_call_var").attr("get")());
    if (answer_asks_via_agent && !inside_tool_call) {
        // Agent tools are built once and kept on the router. A None or falsy value is rebuilt
        // before the call.
        if (agent_tools.is_none() || !zv::truthy(agent_tools)) {
            agent_tools = late::create_agent_tools(self, "schema_entity_types"_a = schema_entity_types,
                               "schema_entity_attributes"_a = schema_entity_attributes,
                               "schema_relations"_a = schema_relations, "synonyms_df"_a = synonyms_df,
                               "sentence_executable_command_type"_a = sentence_executable_command_type,
                               "LLM_SmartDataLake"_a = LLM_SmartDataLake, "entity"_a = entity);
        }
        py::object answer_dict = late::ask_to_answer_requests_via_agent(
            self, entity, sentence_text, agent_tools, zv::omitted(py::none()), "show_answers"_a = false,
            zv::omitted(py::bool_(true)));
        // Unlike the pandasai branch, neither the agent branch nor the LLM branch updates
        // sentence_ask_successfully_answered.
        if (render) append_answer_dict(answer_dict, answer_dict[ZV_TEXT("answer_view_content")]);
    } else if (answer_asks_via_llm) {
        py::object answer_dict = late::parse_and_answer_NL_asks_for_an_ask_via_llm(self, sentence_text,
                                      "shown_by_default"_a = true, "render_vq_commands_results"_a = execute_vq_commands,
                                      "entity"_a = entity, "LLM_SmartDataLake"_a = LLM_SmartDataLake);
        if (render) append_answer_dict(answer_dict, answer_dict[ZV_TEXT("answer_view_content")]);
    } else {
        // When no path is configured, the sentence text and a translated notice are added to
        // view_content. They are rendered only when rendering is on.
        view_content = zv::plus(view_content, call("compose_view_content_for_nl_sentence", sentence_text));
        view_content = zv::plus(view_content, ZV_TEXT("<br>"));
        view_content = zv::plus(view_content, translate("No tools are configured to answer this type of request. "
                                                      "Please contact your system administrator."));
        view_content = zv::plus(view_content, ZV_TEXT("<br>"));
        if (render) {
            vq_render_views_content = call("vq_append_view_content", vq_render_views_content,
                                           "sentence_ask_text"_a = sentence_ask_text(sentence_text, entity),
                                           "element_to_render_as_view"_a = view_content,
                                           "maximum_columns_per_row"_a = entity.attr("maximum_chart_columns"));
        }
    }
}

void SentenceRouter::run_fallback_order() {
    py::object native_syntax_alternative = py::none();
    // The dataset set operation is tried first. If it closes the sentence, nothing else below
    // runs.
    if (still_open()) answer_via_dataset_set_operation();
    if (!still_open()) return;

    // A native-syntax suggestion is made only for NLSentence entities that have text and no
    // answers yet.
    if (zv::eq(py::type::of(entity).attr("__name__"), ZV_TEXT("NLSentence")) && zv::truthy(sentence_text) &&
        !zv::truthy(entity.attr("nl_answers"))) {
        try {
            native_syntax_alternative =
                call("generate_native_syntax_alternative", sentence_text, SVO_sub_sentences_structures_in_a_sentence,
                     schema_entity_types, "locale"_a = call("get_request_locale"));
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            log(1, "Suggested Sentences: could not generate a native-syntax alternative.", e.value());
            // On an ordinary error the suggestion is left as None, so nothing is rendered for it
            // below.
            native_syntax_alternative = py::none();
        }
    }

    // Errors from the other paths are logged rather than raised, so the suggestion below is still
    // rendered.
    try {
        answer_via_other_paths();
    } catch (py::error_already_set& e) {
        if (!zv::is_ordinary(e)) throw;
        log(1, "An error has occurred in parse_and_execute_actions_for_a_sentence_via_VQ, delegate responding the ask.");
        log(1, e.value());
    }

    // The suggestion is added after any answers and carries an empty ask text.
    if (zv::truthy(native_syntax_alternative)) {
        vq_render_views_content = call(
            "vq_append_view_content", vq_render_views_content, "sentence_ask_text"_a = "",
            "element_to_render_as_view"_a =
                call("render_native_syntax_alternative_html", entity.attr("eid"), native_syntax_alternative),
            "maximum_columns_per_row"_a = entity.attr("maximum_chart_columns"));
    }
}

}  // namespace ar
