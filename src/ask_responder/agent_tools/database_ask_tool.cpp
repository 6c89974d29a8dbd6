/*
 * Answers an agent's database ask against one of the caller's own databases. The requested name is
 * first corrected through _resolve_database_name. The ask then goes to the engine when the nlp
 * config enables that, and to the LLM-written SQL path when the engine gives nothing or fails, or
 * when the engine is off and answer_asks_via_llm is on. A reply with an answer, its query and a
 * resolved name comes back as a JSON string; otherwise the bare answer or a fixed no-database
 * message is returned.
 */
#include "ask_responder/agent_tools/database_ask_tool.hpp"

#include "ask_responder/agent_tools/database_names.hpp"
#include "ask_responder/agent_tools/engine_query_tool.hpp"
#include "ask_responder/agent_tools/llm_sql_tool.hpp"
#include "ask_responder/module.hpp"
#include "common/texts.hpp"

namespace ar {
namespace {

// Returned whenever the final name is missing or is not among the caller's names, and it replaces
// any answer gathered; it tells the agent how to refresh the list and retry.
constexpr const char* kNoValidDatabase =
    "No valid database is currently available to answer this request (no DbConnector is configured and the host "
    "app's own database could not be resolved). Call get_all_database_names_tool to check again once a database "
    "connection has been configured, then retry with one of the names it returns.";

// None and falsy values such as the empty string both count as no text.
bool nonempty_text(py::handle value) { return !value.is_none() && zv::truthy(value); }

}  // namespace

py::object run_ask_to_answer_query_requests_via_llm_tool_impl(py::object calling_class, py::object database_asks,
                                                             py::object database_name) {
    py::object final_response = py::str("");
    py::object query_command = py::str("");
    // Only the SQL path sets this; after an engine answer it stays 0, so sql_retries is left out
    // of the JSON.
    py::object no_results_retries = py::int_(0);
    bool fallback_to_answer_asks_via_llm = true;

    // The valid names are the caller's own connectors: a name list read through
    // a calling context shared by every tool instance would let one user's
    // agent reach the databases of another.
    py::object available_database_names = late::get_all_database_names(calling_class);

    py::object config = call("vq_obtain_config");
    bool via_vq = zv::truthy(config.attr("getboolean")("nlp", "answer_asks_via_vq_when_used_as_agent_tool"));
    bool via_llm = zv::truthy(config.attr("getboolean")("nlp", "answer_asks_via_llm"));

    // Resolution may swap in another valid name and give a note saying why; the note is logged,
    // and the corrected name replaces database_name for the membership check further down.
    DatabaseNameResolution resolution =
        late::_resolve_database_name(database_name, available_database_names, calling_class);
    py::object resolved = resolution.name;
    py::object note = resolution.note;
    if (nonempty_text(note)) log(1, py::str("\U0001F6E0\uFE0F  ") + py::str(note));
    if (!resolved.is_none()) database_name = resolved;

    if (!resolved.is_none()) {
        if (via_vq) {
            try {
                EngineQueryAnswer result = late::ask_to_answer_query_requests_via_vq_nl(
                    calling_class, database_asks, resolved, "response_size_limit"_a = py::none());
                query_command = result.query_command;
                py::object answer = result.answer_content;
                log(2, "query_command:");
                log(2, query_command);
                // The engine pass counts as answered only with non-empty content; empty content
                // hands the ask to the SQL path.
                if (py::len(answer) >= 1) {
                    final_response = answer;
                    fallback_to_answer_asks_via_llm = false;
                } else {
                    fallback_to_answer_asks_via_llm = true;
                }
            } catch (py::error_already_set& e) {
                // Only errors that is_ordinary accepts are absorbed and turned into the fallback;
                // any other is rethrown.
                if (!zv::is_ordinary(e)) throw;
                log(1, py::str("Error calling ask_to_answer_query_requests_via_vq_nl: ") + py::str(e.value()));
                fallback_to_answer_asks_via_llm = true;
            }
        }
        // Engine on and answered skips this; engine on and not answered runs SQL; engine off and
        // LLM on runs SQL; both off runs no query and final_response stays empty.
        if ((via_vq && fallback_to_answer_asks_via_llm) || (!via_vq && via_llm)) {
            try {
                LlmSqlAnswer result = late::ask_to_answer_query_requests_via_llm_via_QuerySQLDataBaseTool(
                    calling_class, database_asks, resolved);
                query_command = result.query_command;
                py::object answer = result.answer_content;
                no_results_retries = result.no_results_retries;
                log(2, "query_command:");
                log(2, query_command);
                final_response = answer;
            } catch (py::error_already_set& e) {
                // On an ordinary error the answer stays as it was before this pass, the empty
                // string after a failed engine pass.
                if (!zv::is_ordinary(e)) throw;
                log(1, py::str("Error with QuerySQLDataBaseTool: ") + py::str(e.value()));
            }
        }
    }

    // A None resolution, or a name resolution could not map, ends here with the fixed message.
    if (database_name.is_none() || !zv::contains(available_database_names, database_name)) {
        final_response = py::str(kNoValidDatabase);
    }

    // All three parts are needed for the JSON form; the no-database message always comes back as
    // plain text, because resolved is None or the message replaced the answer.
    if (nonempty_text(final_response) && nonempty_text(query_command) && nonempty_text(resolved)) {
        py::dict result;
        result["llm_response"] = final_response;
        result["database_name"] = resolved;
        result["sql_query"] = query_command;
        if (zv::truthy(no_results_retries)) result["sql_retries"] = no_results_retries;
        // has_answer false marks the SQL path's fixed no-results text so the caller can tell it
        // from a real answer.
        if (zv::eq(final_response, global("SQL_TOOL_NO_RESULTS_ANSWER_TEXT"))) result["has_answer"] = py::bool_(false);
        return zv::lib::json_dumps()(result);
    }
    return final_response;
}

void bind_database_ask_tool(py::module_& m) {
    m.def("run_ask_to_answer_query_requests_via_llm_tool_impl", &run_ask_to_answer_query_requests_via_llm_tool_impl,
          py::arg("calling_class"), py::arg("database_asks"), py::arg("database_name"));
}

}  // namespace ar
