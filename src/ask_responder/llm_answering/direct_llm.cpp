// Direct answers of the chat model, without tools.
#include "ask_responder/agent_tools/documents.hpp"
#include "ask_responder/llm_answering/answering_support.hpp"
#include "ask_responder/llm_answering/llm_answering.hpp"
#include "ask_responder/llm_answering/prompts.hpp"

namespace ar {
namespace {

using namespace answering;

// Holds one ask's state for a single run(). The prompt is built in steps: ground_in_documents
// prepends document text, then add_registry_summary prepends the registry summary, so the final
// order is summary, documents, question. ask_model fills answer_ and usage_, and answered_ then
// decides whether run records the result.
class DirectLlmAnswer {
public:
    DirectLlmAnswer(py::object self, py::object ask, py::object shown_by_default, py::object render_results,
                    py::object entity, py::object data_lake)
        : self_(std::move(self)), received_(std::move(ask)), shown_by_default_(std::move(shown_by_default)),
          render_results_(std::move(render_results)), entity_(std::move(entity)), data_lake_(std::move(data_lake)) {}

    // Returns a stored answer when one applies. Otherwise it asks the model and returns a dict
    // holding the rendered view, a steps table (method, type, retries, tokens), the default LLM
    // confidence, and the consumed token counts. Saved tokens are always 0 on this path.
    py::object run() {
        log(1, "");
        log(1, underscores(67));
        log(1, "Answering the ask with the LLM:", received_, "text_color"_a = "GREEN");
        log(1, underscores(67));
        log(1, "");
        // The cleaned ask_ is used from here on for the stored lookup, the prompt, the view and
        // the record. received_ only appears in the banner.
        ask_ = clean_ask(received_);
        // A stored answer returns before any model is obtained, so it costs no tokens and is not
        // recorded a second time.
        if (py::object stored = stored_answer(); !stored.is_none()) return stored;

        // Index 0 is the model and index 1 a flag. Both must hold for the model to be asked.
        py::tuple chat = call("obtain_chat_llm");
        llm_ = chat[0];
        // Zero counts let the no-model path still report 0 tokens. ask_model replaces this dict
        // with the usage object it captures.
        usage_ = py::dict("input_tokens"_a = 0, "output_tokens"_a = 0);
        // Only a NamedDatasetRegistry enables listing consumed dataset names and publishing answer
        // tables back into the lake.
        registry_ = is_instance_of_global(data_lake_, "NamedDatasetRegistry");
        consumed_ = py::list();
        published_ = py::list();
        // Without a model there is nothing to ask: the answer says so, and it
        // is not recorded, so that a later ask (with a model) is not answered
        // from it.
        if (llm_.is_none() || !zv::truthy(chat[1])) {
            answer_ = tr(global("NLP_NO_LLM_CONFIGURED_FALLBACK"));
            answered_ = false;
        } else {
            // The ask goes through colloquial_terms.text_for_llm before the context steps prepend
            // to it.
            prompt_ = global("colloquial_terms").attr("text_for_llm")(ask_);
            ground_in_documents();
            add_registry_summary();
            ask_model();
            // Publishing runs after ask_model because it parses the model's answer text for
            // tables.
            publish_tables();
        }
        py::dict answer_dict;
        // render runs on every path, so the no-model fallback and error texts are shown as well.
        answer_dict["answer_view_content"] = render();
        py::dict rows;
        py::object reporting = confidence_reporting();
        rows[tr("Answering Method")] = reporting.attr("METHOD_DIRECT_LLM");
        rows[tr("Answering Method Type")] = reporting.attr("METHOD_TYPE_PROBABILISTIC");
        rows[tr("Retries")] = reporting.attr("get_current_answer_retries")();
        rows[tr("Input Tokens Consumed")] = usage_count(usage_, "input_tokens");
        rows[tr("Output Tokens Consumed")] = usage_count(usage_, "output_tokens");
        rows[tr("Input Tokens Saved")] = 0;
        rows[tr("Output Tokens Saved")] = 0;
        answer_dict["steps_view_content"] =
            py::str("<br>") + call("vq_reformat_content_as_html", rows) + py::str("<br>");
        answer_dict["answer_confidence"] = reporting.attr("get_llm_default_confidence")();
        answer_dict["saved_input_tokens"] = 0;
        answer_dict["saved_output_tokens"] = 0;
        answer_dict["consumed_input_tokens"] = usage_count(usage_, "input_tokens");
        answer_dict["consumed_output_tokens"] = usage_count(usage_, "output_tokens");
        // The dict recorded is the same one returned, so the stored JSON matches what the caller
        // sees.
        if (!entity_.is_none() && answered_) record(answer_dict);
        return answer_dict;
    }

private:
    // Yields None unless the entity's type name is NLSentence, the
    // nlp.use_db_query_in_nlp_if_available option is on, a stored query exists, and extraction
    // reports success in its second element.
    py::object stored_answer() {
        if (entity_.is_none()) return py::none();
        if (!zv::eq(py::type::of(entity_).attr("__name__"), py::str("NLSentence"))) return py::none();
        if (!zv::truthy(config().attr("getboolean")("nlp", "use_db_query_in_nlp_if_available"))) return py::none();
        py::object existing = call("obtain_existing_db_query_for_sentence", self_, entity_, ask_);
        if (existing.is_none()) return py::none();
        py::tuple extracted = call("extract_answer_from_NLAnswer", existing);
        if (!zv::truthy(extracted[1])) return py::none();
        py::object stored = extracted[0];
        // These five fields come from the stored record itself and overwrite whatever the
        // extracted content held.
        for (const char* key : {"answer_confidence", "saved_input_tokens", "saved_output_tokens",
                                "consumed_input_tokens", "consumed_output_tokens"}) {
            stored[py::str(key)] = existing.attr(key);
        }
        log(1, py::str("Reusing the stored NLAnswer ") + py::str(existing.attr("eid")) + py::str(" for: ") + ask_,
            "text_color"_a = "GREEN");
        return stored;
    }

    // Prepends retrieved document chunks, filtered to the chat scope's document URLs, to the
    // prompt. If reading the option raises an ordinary error, use_documents stays true. An
    // ordinary retrieval error is only logged and leaves the prompt unchanged. Errors that
    // zv::is_ordinary rejects are rethrown.
    void ground_in_documents() {
        bool use_documents = true;
        try {
            use_documents = zv::truthy(config().attr("getboolean")("nlp", "direct_llm_use_documents", "fallback"_a = true));
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
        }
        if (!use_documents || !zv::truthy(late::documents_capability_is_available())) return;
        try {
            py::object scope = call("resolve_chat_scope", entity_);
            py::object documents =
                late::_retrieve_document_chunks(ask_, "source_urls_filter"_a = scope.attr("document_urls"),
                                                zv::omitted(py::int_(5)));
            // A retrieval that found no document text says so in a fixed
            // text: that belongs in the log, not in front of the question.
            if (is_retrieval_failure_text(documents)) {
                log(1, py::str("Could not ground direct_llm prompt in documents: ") + py::str(documents));
                return;
            }
            // Empty retrieval output leaves the prompt as it was.
            if (zv::truthy(documents)) prompt_ = documents + py::str("\n\n") + prompt_;
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            log(1, py::str("Could not ground direct_llm prompt in documents: ") + py::str(e.value()));
        }
    }

    // With a registry, consumed_ becomes its dataset names, which record later stores as consumed.
    // Without names there is no summary to add. The detail, max_rows and row threshold come from
    // config, falling back to compact, 500 and 50.
    void add_registry_summary() {
        if (registry_) consumed_ = py::list(data_lake_.attr("names")());
        if (py::len(consumed_) == 0) return;
        try {
            py::object cfg = config();
            py::object summary = data_lake_.attr("summary")(
                "detail"_a = cfg.attr("get")("nlp", "data_lake_context_detail", "fallback"_a = "compact"),
                "max_rows"_a = cfg.attr("getint")("nlp", "named_dataset_max_rows", "fallback"_a = 500),
                "summarize_row_threshold"_a =
                    cfg.attr("getint")("nlp", "named_dataset_summarize_row_threshold", "fallback"_a = 50));
            if (zv::truthy(summary)) prompt_ = summary + py::str("\n\n") + prompt_;
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            log(1, py::str("Could not build dataset registry summary for the LLM prompt: ") + py::str(e.value()));
        }
    }

    // Two messages go to the model: the fixed system prompt, then the assembled prompt_ as the
    // human turn.
    py::list messages() const {
        py::list out;
        out.append(py::make_tuple("system", prompts::direct_llm_system));
        out.append(py::make_tuple("human", prompt_));
        return out;
    }

    // Tries structured output first. If that raises an ordinary error, it makes one plain-text
    // call instead. In that case usage_ is replaced by the fallback's capture, so the reported
    // tokens come from that context.
    void ask_model() {
        py::list msgs = messages();
        try {
            py::object structured = llm_.attr("with_structured_output")(global("RichAgentAnswer"));
            py::object max_retries = confidence_reporting().attr("get_too_low_answering_confidence_retries")();
            long attempts = 0;
            // usage_ is bound to the object the capture context yields, and run reads its counts
            // afterwards.
            with_context(plan_savings().attr("capture_token_usage")(), [&](py::object usage) {
                usage_ = usage;
                while (true) {
                    py::object answer = structured.attr("invoke")(msgs);
                    answer_ = answer.attr("answer");
                    // The model's own "no answer" after the last retry is
                    // shown like a failure and, like one, never recorded as
                    // an answer to replay.
                    answered_ = zv::truthy(answer.attr("has_answer"));
                    // Stops once answered or once attempts reaches max_retries. For example, with
                    // max_retries 2, the third unanswered reply ends the loop: 0 < 2 gives a
                    // retry, 1 < 2 gives a retry, and 2 < 2 fails. That makes three invocations in
                    // all.
                    if (answered_ || !zv::lt(py::int_(attempts), max_retries)) break;
                    ++attempts;
                    log(1,
                        py::str("  \U0001F501 direct_llm self-reported no answer found (attempt ") +
                            py::str(py::int_(attempts)) + py::str("/") + py::str(max_retries) +
                            py::str(") -- retrying."),
                        "text_color"_a = "YELLOW");
                }
            });
            // Skips the plain-text fallback below.
            return;
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            log(1, py::str("direct_llm structured output unavailable, falling back to plain text: ") +
                       py::str(e.value()));
            // A plain reply carries no has_answer flag, so it counts as answered until the call
            // itself fails.
            answered_ = true;
        }
        try {
            py::object response;
            with_context(plan_savings().attr("capture_token_usage")(), [&](py::object usage) {
                usage_ = usage;
                response = llm_.attr("invoke")(msgs);
            });
            // Chat model replies carry their text in content. Any other reply is used as it is.
            answer_ = zv::has_attr(response, "content") ? py::object(response.attr("content")) : response;
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            log(1, "An error has occurred in parse_and_answer_NL_asks_for_an_ask_via_llm.");
            answer_ = py::str("Unfortunately, I could not answer your asks, because of the following error:") +
                      py::str(e.value());
            // A failed call is shown, never recorded as an answer.
            answered_ = false;
        }
    }

    // Runs only with a registry and a string answer.
    void publish_tables() {
        if (!registry_ || !zv::is_str(answer_)) return;
        try {
            py::list tables;
            // This is called only to fill tables, and its HTML result is discarded here.
            call("vq_reformat_content_as_html", answer_, "collected_tables"_a = tables);
            for (py::handle table : tables) {
                // Element 0 is the table with entity values replaced by names, and element 1 is
                // the entity type map passed to append.
                py::tuple labeled = call("replace_df_values_with_rset_entity_names", table, "return_entity_type_map"_a = true);
                py::object name = data_lake_.attr("append")(
                    labeled[0], "source_method"_a = confidence_reporting().attr("METHOD_DIRECT_LLM"),
                    "source_sentence_eid"_a = eid_of(entity_), "entity_type_map"_a = labeled[1]);
                // Only names the registry returns as truthy are kept for record's
                // published_dataset_names.
                if (zv::truthy(name)) published_.append(name);
            }
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            log(1, py::str("Could not publish direct-LLM table result to the dataset registry: ") + py::str(e.value()));
        }
    }

    // Wraps the formatted answer in the sentence header and a results-details header/footer pair.
    // An ordinary error while composing falls back to the answer as text.
    py::object render() {
        py::object as_html = call("vq_reformat_content_as_html", answer_);
        // A None result becomes an empty string so the concatenations below still work.
        if (as_html.is_none()) as_html = py::str("");
        try {
            py::object view = call("compose_view_content_for_nl_sentence", ask_);
            view = view + call("render_results_details_header", self_, "shown_by_default"_a = shown_by_default_,
                               "render_vq_commands_results"_a = render_results_);
            log(2, "type(answer_to_asks)", py::type::of(answer_));
            if (zv::is_list(as_html)) {
                long seq = 0;
                for (py::handle part : as_html) {
                    py::int_ length(py::len(part));
                    // The first part is always shown. Later parts are shown by default only with
                    // at most 50 items. For example, parts of 10, 80 and 30 rows come out shown,
                    // hidden, shown.
                    bool shown = seq == 0 || py::len(part) <= 50;
                    view = view + py::str("<hr><br>") + py::str("There is more: (") + py::str(length) + py::str(")") +
                           py::str(" rows");
                    view = view + call("render_results_details_header", self_, "shown_by_default"_a = shown,
                                       "render_vq_commands_results"_a = render_results_);
                    view = view + py::str("<br>") + part;
                    view = view + call("render_results_details_footer", self_,
                                       "render_vq_commands_results"_a = render_results_);
                    ++seq;
                }
            } else {
                view = view + py::str("<br><hr>") + as_html + py::str("<hr>");
            }
            view = view + call("render_results_details_footer", self_, "render_vq_commands_results"_a = render_results_);
            return view;
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            // The view is HTML: the model's text goes in as text.
            return html_text(answer_);
        }
    }

    // Inserts the answer JSON with the default confidence, the direct-LLM method, and the dataset
    // lists (None when empty). The locale comes from the entity and defaults to "en". Measured
    // token usage is stamped only when the insert returns a record. An ordinary insert error is
    // logged and skips stamping.
    void record(const py::dict& answer_dict) {
        py::object reporting = confidence_reporting();
        py::object recorded;
        try {
            py::object locale = zv::attr_or(entity_, "nl_sentence_language", py::str("en"));
            recorded = call("insert_nl_answer_and_associate_connector", self_, entity_, "nl_sentence"_a = ask_,
                            "locale"_a = locale, "nl_answer_content_json"_a = json_text(answer_dict),
                            "answer_confidence"_a = reporting.attr("get_llm_default_confidence")(),
                            "answering_method_type"_a = reporting.attr("METHOD_TYPE_PROBABILISTIC"),
                            "answering_method"_a = reporting.attr("METHOD_DIRECT_LLM"),
                            "published_dataset_names"_a = py::len(published_) ? py::object(published_) : py::none(),
                            "consumed_dataset_names"_a = py::len(consumed_) ? py::object(consumed_) : py::none());
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            log(1, py::str("Could not stamp NLAnswer for direct-LLM answer: ") + py::str(e.value()));
            return;
        }
        if (recorded.is_none()) return;
        stamp_measured_token_usage(recorded, usage_, "EXECUTION_MODE_DIRECT_LLM");
    }

    py::object self_, received_, shown_by_default_, render_results_, entity_, data_lake_;
    // answer_ starts as an empty string so render has text even if no step sets it.
    py::object ask_, llm_, prompt_, answer_ = py::str(""), usage_;
    py::list consumed_, published_;
    bool registry_ = false;
    // Cleared only by the no-model path, an unanswered final structured reply, or a failed plain
    // call. Each of these keeps the result from being recorded.
    bool answered_ = true;
};

}  // namespace

// Builds a fresh DirectLlmAnswer per ask, so no state carries over between asks.
py::object parse_and_answer_NL_asks_for_an_ask_via_llm(py::object self, py::object nl_asks_sentence,
                                                        py::object shown_by_default,
                                                        py::object render_vq_commands_results, py::object entity,
                                                        py::object LLM_SmartDataLake) {
    return DirectLlmAnswer(std::move(self), std::move(nl_asks_sentence), std::move(shown_by_default),
                           std::move(render_vq_commands_results), std::move(entity), std::move(LLM_SmartDataLake))
        .run();
}

// The Python defaults are: shown_by_default True, render_vq_commands_results False, and entity and
// LLM_SmartDataLake None.
void bind_direct_llm(py::module_& m) {
    py::object none = py::none();
    m.def("parse_and_answer_NL_asks_for_an_ask_via_llm", &parse_and_answer_NL_asks_for_an_ask_via_llm,
          py::arg("self"), py::arg("nl_asks_sentence"), py::arg("shown_by_default") = true,
          py::arg("render_vq_commands_results") = false, py::arg("entity") = none,
          py::arg("LLM_SmartDataLake") = none);
}

}  // namespace ar
