/*
 * Answers a request by having the chat model write SQL and running it on a separate read-only
 * engine, retrying when needed. The model's output goes through _first_sql_statement, then
 * checked_read_query, which can refuse it or return the statement to run, then fetch_capped. A
 * non-empty result becomes a markdown table. An empty, refused or failing attempt adds feedback to
 * the next question, and all of these share one retry counter. Once retries run out, a refused or
 * unchecked statement gives refusal text, while any other failure is handed to
 * QuerySQLDatabaseTool. The engine is disposed when the loop ends, whether it returns or throws.
 */
#include "ask_responder/agent_tools/llm_sql_tool.hpp"

#include "ask_responder/agent_tools/engine_query_tool.hpp"
#include "ask_responder/agent_tools/llm_sql_database.hpp"
#include "ask_responder/agent_tools/sql_statement_check.hpp"
#include "ask_responder/llm_answering/prompts.hpp"
#include "ask_responder/module.hpp"
#include "common/finally.hpp"
#include "common/texts.hpp"

#include <cctype>
#include <utility>

namespace ar {
namespace {

// An answer longer than this many characters is replaced by the statement itself; for example, a
// 12000-character table comes back as its SQL.
constexpr py::ssize_t kAnswerSizeLimit = 10000;

// The reason for the refusal is appended after the trailing space.
constexpr const char* kRefusedAnswer =
    "The SQL statement written for this request was refused and not run: only a single read-only SELECT or WITH "
    "statement may be run. ";

// Raised for a statement that may not run; handled like a failing statement
// except that it never reaches the fallback tool.
py::handle refused_error_class() {
    // A subclass of ValueError built with type(), so that catch handlers can tell a refusal apart
    // from a statement that failed to run.
    return zv::cached([] {
        py::dict ns;
        ns["__module__"] = "zorvane.modules.nlp.nlp_chat_logic.ask_responder";
        return zv::builtin("type")("_RefusedSQLStatement", py::make_tuple(py::handle(PyExc_ValueError)), ns);
    });
}

// Strips semicolons and whitespace from the end in any order, so "SELECT 1; ;\n" becomes "SELECT
// 1". This undoes the ";" that first_sql_statement appends.
std::string without_trailing_semicolons(std::string statement) {
    while (!statement.empty() && (statement.back() == ';' || std::isspace(static_cast<unsigned char>(statement.back())))) {
        statement.pop_back();
    }
    return statement;
}

// One call's state: the working values of the retry loop.
class LlmSqlQuery {
public:
    LlmSqlQuery(py::object self, py::object llm_request, py::object database_name)
        : self_(std::move(self)), llm_request_(std::move(llm_request)), database_name_(std::move(database_name)) {}

    // Requires a 3-tuple from obtain_chat_llm and a 2-tuple from vq_obtain_db_connector; any other
    // size raises ValueError.
    LlmSqlAnswer run() {
        py::tuple chat = py::tuple(call("obtain_chat_llm"));
        if (chat.size() != 3) throw py::value_error("obtain_chat_llm must give (model, configured, type)");
        llm_ = chat[0];
        py::tuple obtained = py::tuple(call("vq_obtain_db_connector", self_, "database_name"_a = database_name_));
        if (obtained.size() != 2) throw py::value_error("vq_obtain_db_connector must give (connector, result set)");
        py::object raw_engine = call("vq_obtain_db", obtained[0]);
        // With no engine, the result is an empty command, an empty answer and 0 retries.
        if (!zv::truthy(raw_engine)) return result();

        limits_ = llm_sql_limits();
        engine_ = read_only_engine(raw_engine, database_name_, limits_);
        // None means the connector is not a SQLAlchemy Engine or sqlglot_dialect has no dialect
        // for its backend.
        if (engine_.is_none()) {
            answer_content_ = py::str(std::string(kRefusedAnswer) + "This database cannot be opened read-only.");
            return result();
        }
        // dispose runs after answer() even when answer() throws, so the NullPool engine never
        // outlives the call.
        zv::finally([&] { answer(); }, [&] { engine_.attr("dispose")(); });
        return result();
    }

private:
    LlmSqlAnswer result() {
        py::object answer = py::len(answer_content_) > kAnswerSizeLimit ? query_command_ : answer_content_;
        return {query_command_, answer, py::int_(no_results_attempts_)};
    }

    void answer() {
        // No sample rows: the model sees the schema, not the data.
        py::object db = zv::lib::sql_database()(engine_, "sample_rows_in_table_info"_a = 0);
        py::object execute_query = zv::lib::langchain_community_tools().attr("QuerySQLDatabaseTool")("db"_a = db);
        py::object first_statement = global("_first_sql_statement");
        py::object write_query_chain =
            call("create_sql_query_chain", llm(), db) | zv::lib::runnable_lambda()(first_statement);
        // This one limit caps empty-result and error retries together. With 2, the loop runs at
        // most three times before it gives up.
        long max_retries = py::int_(global("confidence_reporting").attr("get_too_low_answering_confidence_retries")())
                               .cast<long>();
        // The dereference relies on read_only_engine having returned an engine only for a backend
        // sqlglot_dialect knew.
        std::string dialect = *sqlglot_dialect(zv::str(engine_.attr("dialect").attr("name")));
        // Stays empty until the check passes in the current pass. In the catch, an empty value
        // means the failure came before the statement was accepted.
        std::string statement;  // the model's query as it runs

        while (true) {
            py::object question = llm_request_;
            // Feedback from the previous attempt (the old statement plus a reason) is wrapped
            // between the prompt's head and tail and appended to the request.
            if (!feedback_.is_none() && zv::truthy(feedback_)) {
                question = py::str(llm_request_) + py::str(prompts::sql_retry_feedback_head) + feedback_ +
                           py::str(prompts::sql_retry_feedback_tail);
            }
            py::dict input;
            input["question"] = question;
            query_command_ = write_query_chain.attr("invoke")(input);
            // Reset on every pass so an earlier accepted statement cannot count for a new one that
            // failed the check.
            statement.clear();
            try {
                CheckedQuery checked =
                    checked_read_query(without_trailing_semicolons(zv::str(query_command_)), dialect, limits_.max_rows);
                if (checked.refusal) {
                    // The refusal is raised as a Python error so it takes the same retry path as a
                    // failing statement.
                    PyErr_SetString(refused_error_class().ptr(), checked.refusal->c_str());
                    throw py::error_already_set();
                }
                statement = checked.statement;
                py::object result_df = fetch_capped(engine_, statement, limits_);
                if (py::len(result_df) > 0) {
                    // This can raise too; the error then arrives in the catch with the statement
                    // set, so it can still reach the fallback.
                    answer_content_ = markdown_table_or_raise(result_df);
                    return;
                }
                answer_content_ = global("SQL_TOOL_NO_RESULTS_ANSWER_TEXT");
                // With retries used up, "No results were found." stays as the final answer.
                if (no_results_attempts_ >= max_retries) return;
                ++no_results_attempts_;
                log(1, py::str("  \U0001F501 Query returned 0 rows (attempt {}/{}) -- regenerating SQL and retrying, "
                               "treating an empty result as suspicious-but-possibly-correct.")
                           .format(no_results_attempts_, max_retries),
                    "text_color"_a = "YELLOW");
                feedback_ = py::str(query_command_) + py::str(prompts::sql_retry_empty_reason);
            } catch (py::error_already_set& e) {
                // Errors that zv::is_ordinary rejects propagate unhandled.
                if (!zv::is_ordinary(e)) throw;
                bool refused = e.matches(refused_error_class());
                py::str error_text = py::str(e.value());
                if (no_results_attempts_ >= max_retries) {
                    // A statement that was not checked never reaches the fallback either.
                    if (refused || statement.empty()) {
                        log(1, py::str("LLM SQL statement refused after {} retries: {}")
                                   .format(no_results_attempts_, error_text));
                        answer_content_ = py::str(kRefusedAnswer) + error_text;
                        return;
                    }
                    log(1, py::str("Direct pandas execution failed after {} retries, falling back to "
                                   "QuerySQLDataBaseTool: {}")
                               .format(no_results_attempts_, error_text));
                    // The fallback runs the same checked and capped statement,
                    // on the same read-only engine.
                    answer_content_ = execute_query.attr("invoke")(statement);
                    return;
                }
                ++no_results_attempts_;
                log(1, py::str("  \U0001F501 Query raised an error (attempt {}/{}) -- regenerating SQL and retrying. "
                               "Error: {}")
                           .format(no_results_attempts_, max_retries, error_text),
                    "text_color"_a = "YELLOW");
                // The next prompt carries the failed statement and the error text, so the model
                // can correct it.
                feedback_ = py::str(query_command_) + py::str(prompts::sql_retry_error_reason) + error_text;
            }
        }
    }

    py::object llm() { return llm_; }

    py::object self_, llm_request_, database_name_;
    py::object llm_ = py::none();
    py::object engine_ = py::none();
    LlmSqlLimits limits_{};
    py::object query_command_ = py::str("");
    py::object answer_content_ = py::str("");
    long no_results_attempts_ = 0;
    py::object feedback_ = py::none();
};

}  // namespace

// Takes the body of a fenced code block if there is one; otherwise starts at the first line
// beginning with a statement keyword, or else at the first such word anywhere. It keeps text only
// up to the first ";" and adds ";" back. For example, "Sure:\n```sql\nSELECT a FROM t; DELETE FROM
// t```" gives "SELECT a FROM t;". Write keywords are matched here and left for the check to
// refuse.
py::object first_sql_statement(py::object query_text) {
    py::handle re = zv::lib::re_module();
    py::object flags_ignore_dotall = re.attr("IGNORECASE") | re.attr("DOTALL");
    py::object cleaned = query_text.attr("strip")();
    py::object fenced = re.attr("search")("```(?:sql)?\\s*(.*?)```", cleaned, flags_ignore_dotall);
    if (!fenced.is_none()) {
        cleaned = fenced.attr("group")(1).attr("strip")();
    } else {
        py::object match = re.attr("search")("^\\s*(SELECT|WITH|INSERT|UPDATE|DELETE)\\b", cleaned,
                                              re.attr("IGNORECASE") | re.attr("MULTILINE"));
        if (match.is_none()) {
            match = re.attr("search")("\\b(SELECT|WITH|INSERT|UPDATE|DELETE)\\b", cleaned, re.attr("IGNORECASE"));
        }
        if (!match.is_none()) {
            cleaned = cleaned[py::slice(match.attr("start")().cast<py::ssize_t>(), py::len(cleaned), 1)];
            cleaned = cleaned.attr("strip")();
        }
    }
    py::object first = cleaned.attr("split")(";", 1)[py::int_(0)].attr("strip")();
    // When nothing comes before the first ";", the cleaned text is returned whole.
    if (zv::truthy(first)) return first + py::str(";");
    return cleaned;
}

LlmSqlAnswer ask_to_answer_query_requests_via_llm_via_QuerySQLDataBaseTool(py::object self, py::object llm_request,
                                                                          py::object database_name) {
    return LlmSqlQuery(std::move(self), std::move(llm_request), std::move(database_name)).run();
}

void bind_llm_sql_tool(py::module_& m) {
    m.def("_first_sql_statement", &first_sql_statement, py::arg("query_text"));
    // answer() reads this text through global() as its empty-result answer.
    m.attr("SQL_TOOL_NO_RESULTS_ANSWER_TEXT") = "No results were found.";
    m.def("ask_to_answer_query_requests_via_llm_via_QuerySQLDataBaseTool",
          &ask_to_answer_query_requests_via_llm_via_QuerySQLDataBaseTool, py::arg("self"), py::arg("llm_request"),
          py::arg("database_name"));
}

}  // namespace ar
