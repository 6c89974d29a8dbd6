/*
 * Answers a natural-language ask by running it through the engine's sentence pipeline against one
 * database connector after another. run picks the candidates, and try_candidate records a
 * temporary NLAnswer for each one and runs parse_and_execute_actions_for_all_sentences on it. The
 * first pass that yields a populated sentence schema ends the search. The kept schemas give the
 * executable commands, and the kept dataframes become markdown tables with readable headers and
 * formatted numbers. The record of a pass that found nothing, or that raised, is deleted again.
 */
#include "ask_responder/agent_tools/engine_query_tool.hpp"

#include "ask_responder/module.hpp"
#include "ask_responder/orchestration/ask_entry.hpp"
#include "common/finally.hpp"
#include "common/texts.hpp"

#include <array>
#include <utility>

namespace ar {
namespace {

constexpr const char* kDataMgmt = "zorvane.modules.nlp.platform.data_mgmt_utils";
// When the table text is longer than this many characters and the caller passed any
// response_size_limit, the commands are returned in place of the tables.
constexpr py::ssize_t kAnswerSizeLimit = 10000;

// Missing values stay as they are and every other value is formatted; the result is an
// object-typed series on the column's own index.
py::object formatted_column(py::handle column, py::handle format) {
    py::handle isna = zv::lib::pandas_isna();
    py::list values;
    for (py::handle value : column) {
        if (zv::truthy(isna(value))) {
            values.append(value);
        } else {
            values.append(format.attr("format")(value));
        }
    }
    return zv::lib::series()(values, "index"_a = column.attr("index"), "dtype"_a = "object");
}

}  // namespace

py::object humanize_dataframe_for_display(py::object df) {
    // None, empty frames and frames without columns are returned unchanged.
    if (df.is_none() || zv::truthy(df.attr("empty")) || py::len(df.attr("columns")) == 0) return df;
    py::list names;
    for (py::handle name : df.attr("columns")) {
        // For example, "total_sales_usd" becomes "Total Sales Usd".
        names.append(py::str(name).attr("replace")("_", " ").attr("strip")().attr("title")());
    }
    // A new frame built column by column, keyed by position: two names may
    // read alike once made readable, and the given frame keeps its numbers.
    py::object all_rows = zv::builtin("slice")(py::none());
    py::handle types = zv::lib::pandas_api_types();
    py::dict columns;
    py::ssize_t n = py::len(names);
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object column = df.attr("iloc")[py::make_tuple(all_rows, py::int_(i))];
        py::object dtype = column.attr("dtype");
        // Boolean and non-numeric columns pass unchanged. Integers get thousands separators
        // (1234567 becomes "1,234,567"), and floats also get two decimals (1234.5 becomes
        // "1,234.50").
        if (zv::truthy(types.attr("is_bool_dtype")(dtype))) {
            columns[py::int_(i)] = column;
        } else if (zv::truthy(types.attr("is_integer_dtype")(dtype))) {
            columns[py::int_(i)] = formatted_column(column, ZV_TEXT("{:,}"));
        } else if (zv::truthy(types.attr("is_float_dtype")(dtype))) {
            columns[py::int_(i)] = formatted_column(column, ZV_TEXT("{:,.2f}"));
        } else {
            columns[py::int_(i)] = column;
        }
    }
    // The new frame keeps the original row index, and its columns are then renamed by position.
    py::object copy = zv::lib::dataframe()(columns, "index"_a = df.attr("index"), "copy"_a = true);
    copy.attr("columns") = names;
    return copy;
}

py::object markdown_table_or_raise(py::handle df) {
    // disable_numparse keeps the formatted strings as written rather than parsing them back into
    // numbers.
    return late::_humanize_dataframe_for_display(df)
        .attr("to_markdown")("index"_a = false, "disable_numparse"_a = true);
}

// Falls back to plain to_string when the markdown step raises an ordinary error.
py::object markdown_table(py::handle df) {
    try {
        return markdown_table_or_raise(df);
    } catch (py::error_already_set& e) {
        if (!zv::is_ordinary(e)) throw;
        return df.attr("to_string")("index"_a = false);
    }
}

EngineQuery::EngineQuery(py::object self, py::object llm_request)
    : self_(std::move(self)), llm_request_(std::move(llm_request)) {}

py::list EngineQuery::candidates(py::handle database_name) {
    // With no name, every connector plus the app's own database is tried, with an empty list
    // passed as the extra argument.
    if (database_name.is_none()) return py::list(call("vq_get_db_connectors_plus_app_own_db", self_, py::list()));
    py::object obtain = py::module_::import(kDataMgmt).attr("vq_obtain_db_connector");
    py::list single;
    // Only the first element of the pair that vq_obtain_db_connector returns is used.
    single.append(unpack<2>(obtain(self_, "database_name"_a = database_name))[0]);
    return single;
}

void EngineQuery::add_sentence_attributes(py::handle record) {
    // What the engine reads of a sentence and an answer record lacks; set on
    // the object only, past the model's own checks, and never stored.
    py::object set_attribute = zv::builtin("object").attr("__setattr__");
    std::array<std::pair<const char*, py::object>, 7> defaults = {{
        {"show_results_context", py::bool_(false)},
        {"show_nl_sentence_composition", py::bool_(false)},
        {"large_row_threshold", py::int_(3)},
        {"maximum_chart_columns", py::int_(2)},
        {"row_limit", py::none()},
        {"nl_sentence_view_type", py::str("primary")},
        {"nl_sentence_large_results_view_type", py::str("list")},
    }};
    for (auto& [name, value] : defaults) {
        // Only attributes the record lacks are set, so values it already has are kept.
        if (!zv::has_attr(record, name)) set_attribute(record, name, value);
    }
}

// Ordinary errors are logged rather than raised, so a failed cleanup neither replaces the pass's
// own result nor hides its error.
void EngineQuery::delete_temporary_answer(py::handle record) {
    try {
        py::handle sqlmodel = zv::lib::sqlmodel_module();
        py::module_ models = py::module_::import("zorvane.modules.nlp.models");
        py::object engine = py::module_::import("zorvane.modules.nlp.platform.db").attr("get_engine")();
        py::object session = sqlmodel.attr("Session")(engine);
        zv::finally([&] {
            py::object eid = record.attr("eid");
            py::object stored = session.attr("get")(models.attr("NLAnswer"), eid);
            if (!stored.is_none()) {
                // Its links go first: a store that enforces foreign keys would
                // otherwise refuse to delete the answer.
                py::object delete_ = sqlmodel.attr("delete");
                // The connector link is the answer recorder's model, kept by the
                // host beside the answer models it records through.
                py::object links = py::module_::import("zorvane.modules.nlp.platform.dbquery_models")
                                       .attr("connects_via_db_connection");
                py::object sentences = models.attr("is_interpreted_as");
                session.attr("exec")(delete_(links).attr("where")(links.attr("eid_from").attr("__eq__")(eid)));
                session.attr("exec")(delete_(sentences).attr("where")(sentences.attr("eid_to").attr("__eq__")(eid)));
                session.attr("delete")(stored);
                session.attr("commit")();
            }
        }, [&] { session.attr("close")(); });
    } catch (py::error_already_set& e) {
        if (!zv::is_ordinary(e)) throw;
        log(1, py::str("Could not delete the temporary NLAnswer used for this ask: ") + py::str(e.value()));
    }
}

bool EngineQuery::try_candidate(py::handle connector) {
    // A None connector stands for the app's own database in its native dialect; any other
    // connector is queried as SQL.
    py::object dialect = connector.is_none() ? global("native_data_access_dialect") : py::str("SQL");
    py::object detected = py::module_::import(kDataMgmt).attr("detect_language")(llm_request_);
    // Only English and Spanish are kept; any other detected language runs as English.
    py::object language = (zv::eq(detected, ZV_TEXT("en")) || zv::eq(detected, ZV_TEXT("es"))) ? detected
                                                                                                : py::str("en");
    py::object record =
        call("insert_nl_answer_and_associate_connector", self_, self_, "nl_sentence"_a = llm_request_,
             "locale"_a = language, "db_query_dialect"_a = dialect, "DbConnector_entity"_a = connector);
    // Without a record there is nothing to run, and the candidate counts as not populated.
    if (record.is_none()) return false;
    add_sentence_attributes(record);

    bool populated = false;
    try {
        py::object flag = global("_inside_agentic_tool_call_var");
        // The flag is true only for the length of the pass and is reset even when the pass raises.
        py::object token = flag.attr("set")(true);
        py::object result = zv::finally([&] {
            py::object new_list = py::reinterpret_borrow<py::object>(new_list_marker());
            return late::parse_and_execute_actions_for_all_sentences(
                self_, record, zv::omitted(py::bool_(true)), "execute_vq_commands"_a = true,
                "render_vq_commands_results"_a = false, "reuse_existing_db_query_sentences"_a = false,
                "LLM_SmartDataLake"_a = py::list(), zv::omitted(new_list),
                "SRO_sentence_schemas_in_all_ask_sentences"_a = py::list(), "DbConnector_entity"_a = connector,
                "answer_asks_via_vq"_a = true, zv::omitted(py::none()), zv::omitted(py::none()));
        }, [&] { flag.attr("reset")(token); });
        // Elements 3 and 4 of the pipeline's result hold the schemas and dataframes. They are kept
        // even when nothing is populated, so the last candidate tried supplies what run reports.
        kept_schemas_ = result[py::int_(3)];
        kept_dataframes_ = result[py::int_(4)];
        for (py::handle sentence_schemas : kept_schemas_) {
            if (zv::truthy(call("identify_a_populated_SRO_sentence_schema", sentence_schemas))) {
                populated = true;
                break;
            }
        }
    } catch (py::error_already_set&) {
        // The record is the pass's only trace in the store: it goes whatever
        // ended the pass.
        delete_temporary_answer(record);
        throw;
    }
    // A populated pass keeps its record; an empty one removes it before the next candidate is
    // tried.
    if (!populated) delete_temporary_answer(record);
    return populated;
}

EngineQueryAnswer EngineQuery::run(py::object database_name, py::object response_size_limit) {
    // Connectors are tried in order until one pass finds a populated schema; if none does, the
    // last pass's results are used.
    for (py::handle connector : candidates(database_name)) {
        if (try_candidate(connector)) break;
    }
    py::list commands;
    for (py::handle sentence_schemas : kept_schemas_) {
        for (py::handle schema : sentence_schemas) {
            // Each command is wrapped in HTML rules and line breaks for display.
            commands.append(py::str("<hr><br>") + py::str(schema.attr("sentence_executable_command")) +
                            py::str("<br><hr><br>"));
        }
    }
    py::list tables;
    for (py::handle df : kept_dataframes_) {
        tables.append(py::str("\n\n") + py::str(markdown_table(df)) + py::str("\n\n"));
    }
    py::object query_command = py::str("").attr("join")(commands);
    py::object answer_content = py::str("").attr("join")(tables);
    // Only the limit's presence matters, not its value: it turns on the 10000-character cut, and
    // the commands then fill both fields.
    if (!response_size_limit.is_none() && py::len(answer_content) > kAnswerSizeLimit) {
        return {query_command, query_command};
    }
    return {query_command, answer_content};
}

EngineQueryAnswer ask_to_answer_query_requests_via_vq_nl(py::object self, py::object llm_request,
                                                         py::object database_name, py::object response_size_limit) {
    return EngineQuery(std::move(self), std::move(llm_request)).run(std::move(database_name),
                                                                    std::move(response_size_limit));
}

void bind_engine_query_tool(py::module_& m) {
    // markdown_table_or_raise reaches the humaniser through this underscored Python name.
    m.def("_humanize_dataframe_for_display", &humanize_dataframe_for_display, py::arg("df"));
    m.def("ask_to_answer_query_requests_via_vq_nl", &ask_to_answer_query_requests_via_vq_nl, py::arg("self"),
          py::arg("llm_request"), py::arg("database_name"), py::arg("response_size_limit"));
}

}  // namespace ar
