// Questions over the chat's result tables, answered by the dataframe-question
// library (pandasai) with the host's chat model.
#include "ask_responder/llm_answering/answering_support.hpp"
#include "ask_responder/llm_answering/llm_answering.hpp"

namespace ar {
namespace {

using namespace answering;

constexpr const char* kChartsDirId = "charts";
constexpr const char* kAssetsDir = "assets/";

// The library configures the root logger when it is built (level and
// handlers); the process's logging stays as it was.
class RootLoggerKept {
public:
    // The handlers are copied into a new list, so later in-place changes to the logger's own list
    // do not alter the snapshot.
    RootLoggerKept() : root_(zv::lib::logging_module().attr("getLogger")()) {
        level_ = root_.attr("level");
        handlers_ = py::list(root_.attr("handlers"));
    }
    ~RootLoggerKept() {
        // Failures while restoring are swallowed because the destructor must not throw.
        try {
            root_.attr("setLevel")(level_);
            root_.attr("handlers") = handlers_;
        } catch (py::error_already_set&) {
        }
    }
    // Copying is deleted so that only one object restores the snapshot.
    RootLoggerKept(const RootLoggerKept&) = delete;
    RootLoggerKept& operator=(const RootLoggerKept&) = delete;

private:
    py::object root_, level_, handlers_;
};

// reinterpret_borrow takes a new reference to the class that is returned. That class derives from
// pandasai's sandbox base and runs the generated code in isolation.
py::object sandbox_class() {
    return py::reinterpret_borrow<py::object>(zv::cached([] {
        return make_dataframe_code_sandbox_class(py::str("zorvane.modules.nlp.nlp_chat_logic.ask_responder"),
                                                 zv::lib::pandasai_sandbox());
    }));
}

// Each instance answers one question through run(), and its members are filled in step by step.
// build_datalake must run before ask_library, judge before publish, and publish before record,
// because record reads published_.
class DataframeQuestion {
public:
    DataframeQuestion(py::object self, py::object entity, py::object data_lake, py::object ask,
                      py::object reformat_as_html)
        : self_(std::move(self)), entity_(std::move(entity)), data_lake_(std::move(data_lake)),
          received_(std::move(ask)), reformat_as_html_(std::move(reformat_as_html)) {}

    DataframeAnswer run() {
        // Both view keys exist from the start, so every early return carries them.
        answer_dict_ = py::dict();
        answer_dict_["answer_view_content"] = "";
        answer_dict_["steps_view_content"] = "";
        ask_ = clean_ask(received_);
        py::object cfg = config();
        // max_retries_ defaults to 3 when the setting is absent. It stays a Python int because it
        // is compared with py::int_ and also handed to the library.
        max_retries_ = to_int(cfg.attr("get")("nlp", "pandasai_max_retries", "fallback"_a = "3"));
        py::object reuse = cfg.attr("getboolean")("nlp", "use_db_query_in_nlp_if_available_for_pandas_ai");
        if (!entity_.is_none() && zv::truthy(reuse))
            existing_ = call("obtain_existing_db_query_for_sentence", self_, entity_, ask_);
        // When extracted[1] is truthy, the stored answer is replayed with its confidence and token
        // fields, and no model is called. Otherwise answering continues, but existing_ stays set,
        // so record() is skipped later.
        if (!existing_.is_none()) {
            py::tuple extracted = call("extract_answer_from_NLAnswer", existing_);
            answer_dict_ = extracted[0];
            if (zv::truthy(extracted[1])) {
                for (const char* key : {"answer_confidence", "saved_input_tokens", "saved_output_tokens",
                                        "consumed_input_tokens", "consumed_output_tokens"}) {
                    answer_dict_[py::str(key)] = existing_.attr(key);
                }
                return {answer_dict_, py::bool_(true)};
            }
        }
        // When the question is empty or there are no tables, success_ is still false here. The
        // result is then the empty views, or the dict taken from a stored answer.
        if (!zv::truthy(ask_) || py::len(data_lake_) == 0) return {answer_dict_, py::bool_(success_)};

        log(1, "");
        log(1, underscores(67));
        log(1, "Answering the ask with pandasai LLM:", ask_, "text_color"_a = "GREEN");
        log(1, underscores(67));
        log(1, "");
        // obtained is a pair of the model and a configured flag. When the model is not configured,
        // ask_library is skipped and answer_ stays "", which judge leaves as a failure, so the
        // apology is shown.
        py::tuple obtained = call("obtain_pandasai_llm");
        py::object llm = obtained[0];
        bool configured = zv::truthy(obtained[1]);
        py::handle logging = zv::lib::logging_module();
        for (const char* name : {"pandasai", "matplotlib", "openai", "httpcore", "ibm_watsonx_ai", "langsmith",
                                 "langsmith.client"}) {
            // These named loggers keep their ERROR level after run returns; only the root logger
            // is restored, inside build_datalake.
            logging.attr("getLogger")(name).attr("setLevel")(logging.attr("ERROR"));
        }
        build_datalake(llm);
        answer_ = py::str("");
        // Zero counts make the token rows read 0 when no call succeeds. ask_library replaces this
        // with the usage capture of each attempt.
        usage_ = py::dict("input_tokens"_a = 0, "output_tokens"_a = 0);
        if (configured) ask_library();
        judge();
        if (success_) {
            log(1, "");
            log(1, underscores(67));
            log(2, "type(answer_to_asks)", py::type::of(answer_));
            log(1, "Answer from pandasai LLM ask:", answer_, "text_color"_a = "GREEN");
            log(1, underscores(67));
            log(1, "");
            publish();
            answer_dict_["answer_view_content"] =
                zv::truthy(reformat_as_html_) ? call("vq_reformat_content_as_html", answer_) : answer_;
        } else {
            answer_dict_["answer_view_content"] = tr("Sorry, I could not understand your ask.");
        }
        py::object reporting = confidence_reporting();
        py::dict rows;
        py::object confidence = reporting.attr("compute_pandasai_confidence")(answer_, answer_dict_);
        // The confidence is scaled to a percent with one decimal: 0.8734 gives round(87.34, 1),
        // which is "87.3%".
        rows[tr("Answer Confidence")] =
            py::str(builtin("round")(confidence * py::int_(100), 1)) + py::str("%");
        rows[tr("Retries")] = reporting.attr("get_current_answer_retries")();
        rows[tr("Answering Method")] = reporting.attr("METHOD_PANDASAI");
        rows[tr("Answering Method Type")] = reporting.attr("METHOD_TYPE_PROBABILISTIC");
        rows[tr("Input Tokens Consumed")] = usage_count(usage_, "input_tokens");
        rows[tr("Output Tokens Consumed")] = usage_count(usage_, "output_tokens");
        rows[tr("Input Tokens Saved")] = 0;
        rows[tr("Output Tokens Saved")] = 0;
        answer_dict_["steps_view_content"] = py::str("<br>") + call("vq_reformat_content_as_html", rows) + py::str("<br>");
        answer_dict_["answer_confidence"] = reporting.attr("compute_pandasai_confidence")(answer_, answer_dict_);
        answer_dict_["saved_input_tokens"] = 0;
        answer_dict_["saved_output_tokens"] = 0;
        answer_dict_["consumed_input_tokens"] = usage_count(usage_, "input_tokens");
        answer_dict_["consumed_output_tokens"] = usage_count(usage_, "output_tokens");
        // Only fresh, successful answers tied to an entity are stored. A truthy existing_ means
        // the answer came from a stored query.
        if (!entity_.is_none() && success_ && !zv::truthy(existing_)) record();
        return {answer_dict_, py::bool_(success_)};
    }

private:
    void build_datalake(py::object llm) {
        std::string dir_path = std::string("images/pandasai_") + kChartsDirId + "/";
        // Together with the constants, this gives "assets/images/pandasai_charts/". The same path
        // is created here, handed to the library, and handed to the sandbox.
        py::str charts_relative_path(std::string(kAssetsDir) + dir_path);
        // The folder made is the one the charts are kept in.
        zv::lib::os_module().attr("makedirs")(charts_relative_path, "exist_ok"_a = true);
        // A model that is already a pandasai LLM is used directly; any other model is wrapped in
        // LangChainAdapter.
        py::object pandasai_llm = py::isinstance(llm, global("LLM")) ? llm : call("LangChainAdapter", llm);
        py::dict library_config;
        library_config["save_charts"] = true;
        library_config["open_charts"] = false;
        library_config["save_charts_path"] = charts_relative_path;
        library_config["verbose"] = false;
        library_config["enforce_privacy"] = true;
        library_config["enable_cache"] = true;
        library_config["llm"] = pandasai_llm;
        library_config["use_error_correction_framework"] = true;
        library_config["max_retries"] = max_retries_;
        // No log file written where the host runs.
        library_config["save_logs"] = false;
        {
            // The inner scope makes the destructor restore the root logger as soon as
            // SmartDatalake has been built.
            RootLoggerKept kept;
            datalake_ = call("SmartDatalake", data_lake_, "config"_a = library_config);
        }
        // The library would run the code it generates in this process.
        py::object agent = zv::attr_or(datalake_, "_agent", py::none());
        // The agent's in-process executor is replaced by the sandbox, built over the agent's
        // dataframes and the charts path. A pandasai SmartDatalake without such an agent raises
        // TypeError; a lake of any other type goes on without a sandbox.
        if (!agent.is_none() && zv::has_attr(agent, "_sandbox")) {
            agent.attr("_sandbox") = sandbox_class()(agent.attr("_state").attr("dfs"), charts_relative_path);
        } else if (py::isinstance(datalake_, zv::lib::pandasai_smart_datalake())) {
            raise_python(PyExc_TypeError, "the dataframe library's code cannot be run apart: refusing to run it here");
        }
    }

    void ask_library() {
        long retries = 0;
        // Only ordinary errors count as retries, and any other error propagates. With max_retries_
        // at 3 there are up to three attempts; with 0 there are none.
        while (py::int_(retries) < max_retries_ && !success_) {
            try {
                with_context(plan_savings().attr("capture_token_usage")(), [&](py::object usage) {
                    usage_ = usage;
                    // The question sent is received_ passed through colloquial_terms, not the
                    // cleaned ask_. usage_ ends up holding the capture of the last attempt.
                    answer_ = datalake_.attr("chat")(global("colloquial_terms").attr("text_for_llm")(received_));
                });
                success_ = true;
            } catch (py::error_already_set& e) {
                if (!zv::is_ordinary(e)) throw;
                log(1,
                    "An error has occurred when trying to answer a ask with LLM. Setting answer to could not answer "
                    "your ask.",
                    "text_color"_a = "YELLOW");
                log(1, "", e.value(), "text_color"_a = "YELLOW");
                ++retries;
                log(1, py::str("pandasai_retries: ") + py::str(py::int_(retries)) + py::str(" of ") + py::str(max_retries_),
                    "text_color"_a = "YELLOW");
                success_ = false;
            }
        }
    }

    bool is_table(py::handle value) const {
        return py::isinstance(value, global("DataFrame")) || py::isinstance(value, global("SmartDataframe"));
    }

    // judge only lowers success_, except for typed results. An object with a value attribute fails
    // when its type is "error"; otherwise it is unwrapped to that value and counts as success.
    // Strings fail on the library's error phrase or when blank (for example " "). Tables fail with
    // no rows, lists and sets fail when empty, and anything else fails when falsy.
    void judge() {
        if (zv::has_attr(answer_, "value")) {
            if (zv::has_attr(answer_, "type") && zv::eq(answer_.attr("type"), py::str("error"))) {
                success_ = false;
            } else {
                answer_ = answer_.attr("value");
                success_ = true;
            }
        } else if (zv::is_str(answer_)) {
            if (zv::contains(answer_, py::str("because of the following error:")) || !zv::truthy(answer_.attr("strip")()))
                success_ = false;
        } else if (is_table(answer_)) {
            if (py::len(answer_.attr("index")) == 0) success_ = false;
        } else if (PyList_Check(answer_.ptr()) || PyAnySet_Check(answer_.ptr())) {
            if (py::len(answer_) == 0) success_ = false;
        } else if (!zv::truthy(answer_)) {
            success_ = false;
        }
    }

    void publish() {
        // Only tables are published. A NamedDatasetRegistry gets the table with its source and
        // entity types, and its return value is kept in published_ for record(). A plain list just
        // gets the table appended, and other lakes are left untouched. Ordinary failures are
        // logged and ignored.
        if (!is_table(answer_)) return;
        try {
            if (is_instance_of_global(data_lake_, "NamedDatasetRegistry")) {
                py::object columns = zv::has_attr(answer_, "columns") ? py::object(py::list(answer_.attr("columns"))) : py::object(py::list());
                published_ = data_lake_.attr("append")(
                    answer_, "source_method"_a = confidence_reporting().attr("METHOD_PANDASAI"),
                    "source_sentence_eid"_a = eid_of(entity_),
                    "entity_type_map"_a = call("infer_entity_type_map_from_registry", data_lake_, columns));
            } else if (PyList_Check(data_lake_.ptr())) {
                data_lake_.attr("append")(answer_);
            }
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            log(1, py::str("Could not publish pandasai result to the dataset registry: ") + py::str(e.value()));
        }
    }

    void record() {
        py::object reporting = confidence_reporting();
        py::object consumed = py::none();
        // The consumed names are every registry name except the one just published. When the lake
        // is not a registry, consumed stays None.
        if (is_instance_of_global(data_lake_, "NamedDatasetRegistry")) {
            py::list names;
            for (py::handle name : data_lake_.attr("names")()) {
                if (published_.is_none() || !zv::eq(name, published_)) names.append(name);
            }
            consumed = names;
        }
        py::list published_names;
        if (zv::truthy(published_)) published_names.append(published_);
        // A stored answer is replayed as a view: a caller that asked for the
        // library's own object still gets it, but what is stored is its HTML
        // form, so no text of the model is ever replayed as markup.
        py::object stored = answer_dict_.attr("copy")();
        // When the caller asked for the raw object, only the stored copy gets the HTML view; the
        // returned answer_dict_ is unchanged.
        if (!zv::truthy(reformat_as_html_))
            stored[py::str("answer_view_content")] = call("vq_reformat_content_as_html", answer_);
        // The stored form must be JSON even when the answer is not text (a
        // table kept as it is): anything else is stored as its text form.
        py::object content = zv::lib::json_dumps()(stored, "default"_a = builtin("str"));
        py::object recorded = call(
            "insert_nl_answer_and_associate_connector", self_, entity_, "nl_sentence"_a = ask_,
            "locale"_a = entity_.attr("nl_sentence_language"), "nl_answer_content_json"_a = content,
            "answer_confidence"_a = reporting.attr("compute_pandasai_confidence")(answer_, answer_dict_),
            "answering_method_type"_a = reporting.attr("METHOD_TYPE_PROBABILISTIC"),
            "answering_method"_a = reporting.attr("METHOD_PANDASAI"),
            "published_dataset_names"_a = zv::truthy(published_) ? py::object(published_names) : py::none(),
            "consumed_dataset_names"_a = consumed);
        // A None result means nothing was recorded, so there is nothing to stamp with token usage.
        if (recorded.is_none()) return;
        stamp_measured_token_usage(recorded, usage_, "EXECUTION_MODE_PANDASAI");
    }

    // The first five fields come from the constructor, and the next six are filled in by run().
    // existing_ and published_ stay None until a stored answer is found or a table is published.
    py::object self_, entity_, data_lake_, received_, reformat_as_html_;
    py::object ask_, answer_dict_, answer_, usage_, datalake_, max_retries_;
    py::object existing_ = py::none(), published_ = py::none();
    bool success_ = false;
};

}  // namespace

// show_answers and shown_by_default are accepted but not used.
DataframeAnswer parse_and_answer_NL_asks_via_pandasai(py::object self, py::object entity, py::object LLM_SmartDataLake,
                                                      py::object nl_asks_sentence, py::object /*show_answers*/,
                                                      py::object /*shown_by_default*/,
                                                      py::object reformat_answers_as_HTML) {
    return DataframeQuestion(std::move(self), std::move(entity), std::move(LLM_SmartDataLake),
                             std::move(nl_asks_sentence), std::move(reformat_answers_as_HTML))
        .run();
}

void bind_dataframe_questions(py::module_& m) {
    // The Python defaults are show_answers False, shown_by_default True and
    // reformat_answers_as_HTML True.
    m.def("parse_and_answer_NL_asks_via_pandasai", &parse_and_answer_NL_asks_via_pandasai, py::arg("self"),
          py::arg("entity"), py::arg("LLM_SmartDataLake"), py::arg("nl_asks_sentence"),
          py::arg("show_answers") = false, py::arg("shown_by_default") = true,
          py::arg("reformat_answers_as_HTML") = true);
}

}  // namespace ar
