#include "ask_responder/agent_tools/llm_sql_tool.hpp"

#include "ask_responder/agent_tools/engine_query_tool.hpp"
#include "ask_responder/module.hpp"
#include "common/texts.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>
#include <vector>

namespace ar {
namespace {

constexpr py::ssize_t kAnswerSizeLimit = 10000;
constexpr long kDefaultRowLimit = 1000;

constexpr const char* kFeedbackHead = "\n\nIMPORTANT: a previous attempt generated this SQL query, which failed:\n";
constexpr const char* kFeedbackTail =
    "\nGenerate a different, corrected SQL query. If a column name (e.g. 'id') is ambiguous because more than one "
    "joined table has it, qualify it with its table alias. If a needed column already exists directly on the main "
    "table, do not add an unnecessary join to reach it via a foreign key -- that foreign key may be NULL and an "
    "INNER JOIN through it would silently drop matching rows.";
constexpr const char* kEmptyReason = "\nThis query executed successfully but returned 0 rows.";
constexpr const char* kErrorReason = "\nThis query raised this error: ";
constexpr const char* kRefusedAnswer =
    "The SQL statement written for this request was refused and not run: only a single read-only SELECT or WITH "
    "statement may be run. ";

py::object re_module() {
    return py::reinterpret_borrow<py::object>(zv::cached([] { return py::module_::import("re"); }));
}

// Raised for a statement that may not run; handled like a failing statement
// except that it never reaches the fallback tool.
py::handle refused_error_class() {
    return zv::cached([] {
        py::dict ns;
        ns["__module__"] = "zorvane.modules.nlp.nlp_chat_logic.ask_responder";
        return py::module_::import("builtins").attr("type")("_RefusedSQLStatement",
                                                            py::make_tuple(py::handle(PyExc_ValueError)), ns);
    });
}

std::string upper(std::string word) {
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::toupper(c); });
    return word;
}

// Keywords that write, change the schema, reach other databases or change the
// session; none of them belongs in a question about data.
const std::set<std::string>& forbidden_words() {
    static const std::set<std::string> words = {
        "INSERT", "UPDATE", "DELETE", "MERGE",  "UPSERT",   "INTO",   "ATTACH", "DETACH", "PRAGMA",
        "CREATE", "DROP",   "ALTER",  "TRUNCATE", "GRANT",  "REVOKE", "VACUUM", "REINDEX", "COPY",
        "CALL",   "EXEC",   "EXECUTE", "LOCK",  "UNLOCK",   "LOAD",   "HANDLER", "OUTFILE", "DUMPFILE"};
    return words;
}

// The engine the model's statements run on: the connector's database opened
// again, read-only at the database's own level, so that a statement the
// keyword check missed still cannot change anything.
py::object read_only_engine(py::handle raw_engine) {
    py::module_ sa = py::module_::import("sqlalchemy");
    if (!py::isinstance(raw_engine, sa.attr("engine").attr("Engine"))) return py::none();
    std::string backend = zv::str(raw_engine.attr("dialect").attr("name"));
    const char* statement = nullptr;
    bool commit = false;
    if (backend == "sqlite") {
        statement = "PRAGMA query_only = ON";
    } else if (backend == "postgresql") {
        statement = "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY";
        commit = true;
    } else if (backend == "mysql" || backend == "mariadb") {
        statement = "SET SESSION TRANSACTION READ ONLY";
        commit = true;
    } else {
        return py::none();
    }
    py::object engine = sa.attr("create_engine")(raw_engine.attr("url"),
                                                 "poolclass"_a = py::module_::import("sqlalchemy.pool").attr("NullPool"));
    py::object on_connect = py::cpp_function([statement, commit](py::object dbapi_connection, py::object) {
        py::object cursor = dbapi_connection.attr("cursor")();
        cursor.attr("execute")(statement);
        cursor.attr("close")();
        if (commit) dbapi_connection.attr("commit")();
    });
    sa.attr("event").attr("listen")(engine, "connect", on_connect);
    return engine;
}

py::object row_limit() {
    py::object config = call("vq_obtain_config");
    py::object limit = config.attr("getint")("nlp", "llm_sql_query_max_rows", "fallback"_a = kDefaultRowLimit);
    return zv::gt(limit, py::int_(0)) ? limit : py::int_(kDefaultRowLimit);
}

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

    py::tuple run() {
        py::tuple chat = py::tuple(call("obtain_chat_llm"));
        if (chat.size() != 3) throw py::value_error("obtain_chat_llm must give (model, configured, type)");
        llm_ = chat[0];
        py::tuple obtained = py::tuple(call("vq_obtain_db_connector", self_, "database_name"_a = database_name_));
        if (obtained.size() != 2) throw py::value_error("vq_obtain_db_connector must give (connector, result set)");
        py::object raw_engine = call("vq_obtain_db", obtained[0]);
        if (!zv::truthy(raw_engine)) return result();

        engine_ = read_only_engine(raw_engine);
        if (engine_.is_none()) {
            answer_content_ = py::str(std::string(kRefusedAnswer) + "This database cannot be opened read-only.");
            return result();
        }
        try {
            answer();
        } catch (...) {
            engine_.attr("dispose")();
            throw;
        }
        engine_.attr("dispose")();
        return result();
    }

private:
    py::tuple result() {
        py::object answer = py::len(answer_content_) > kAnswerSizeLimit ? query_command_ : answer_content_;
        return py::make_tuple(query_command_, answer, py::int_(no_results_attempts_));
    }

    void answer() {
        py::module_ utilities = py::module_::import("langchain_community.utilities");
        // No sample rows: the model sees the schema, not the data.
        py::object db = utilities.attr("SQLDatabase")(engine_, "sample_rows_in_table_info"_a = 0);
        py::object execute_query = py::module_::import("langchain_community.tools").attr("QuerySQLDatabaseTool")("db"_a = db);
        py::object first_statement = global("_first_sql_statement");
        py::object write_query_chain =
            call("create_sql_query_chain", llm(), db) |
            py::module_::import("langchain_core.runnables").attr("RunnableLambda")(first_statement);
        long max_retries = py::int_(global("confidence_reporting").attr("get_too_low_answering_confidence_retries")())
                               .cast<long>();
        py::object limit = row_limit();

        while (true) {
            py::object question = llm_request_;
            if (!feedback_.is_none() && zv::truthy(feedback_)) {
                question = py::str(llm_request_) + py::str(kFeedbackHead) + feedback_ + py::str(kFeedbackTail);
            }
            py::dict input;
            input["question"] = question;
            query_command_ = write_query_chain.attr("invoke")(input);
            try {
                std::string statement = without_trailing_semicolons(zv::str(query_command_));
                if (auto reason = refusal_reason(statement)) {
                    PyErr_SetString(refused_error_class().ptr(), reason->c_str());
                    throw py::error_already_set();
                }
                py::object result_df = fetch_rows(statement, limit);
                if (py::len(result_df) > 0) {
                    answer_content_ = markdown_table_or_raise(result_df);
                    return;
                }
                answer_content_ = global("SQL_TOOL_NO_RESULTS_ANSWER_TEXT");
                if (no_results_attempts_ >= max_retries) return;
                ++no_results_attempts_;
                log(1, py::str("  \U0001F501 Query returned 0 rows (attempt {}/{}) -- regenerating SQL and retrying, "
                               "treating an empty result as suspicious-but-possibly-correct.")
                           .format(no_results_attempts_, max_retries),
                    "text_color"_a = "YELLOW");
                feedback_ = py::str(query_command_) + py::str(kEmptyReason);
            } catch (py::error_already_set& e) {
                if (!zv::is_ordinary(e)) throw;
                bool refused = e.matches(refused_error_class());
                py::str error_text = py::str(e.value());
                if (no_results_attempts_ >= max_retries) {
                    if (refused) {
                        log(1, py::str("LLM SQL statement refused after {} retries: {}")
                                   .format(no_results_attempts_, error_text));
                        answer_content_ = py::str(kRefusedAnswer) + error_text;
                        return;
                    }
                    log(1, py::str("Direct pandas execution failed after {} retries, falling back to "
                                   "QuerySQLDataBaseTool: {}")
                               .format(no_results_attempts_, error_text));
                    // The fallback runs on the same read-only engine, and with
                    // the row limit put around the statement.
                    py::str limited = py::str("SELECT * FROM ({}) AS limited_rows LIMIT {}")
                                          .format(without_trailing_semicolons(zv::str(query_command_)), limit);
                    answer_content_ = execute_query.attr("invoke")(limited);
                    return;
                }
                ++no_results_attempts_;
                log(1, py::str("  \U0001F501 Query raised an error (attempt {}/{}) -- regenerating SQL and retrying. "
                               "Error: {}")
                           .format(no_results_attempts_, max_retries, error_text),
                    "text_color"_a = "YELLOW");
                feedback_ = py::str(query_command_) + py::str(kErrorReason) + error_text;
            }
        }
    }

    py::object llm() { return llm_; }

    // At most `limit` rows are read; the rest of a huge result stays in the database.
    py::object fetch_rows(const std::string& statement, py::handle limit) {
        py::object chunks = global("pd").attr("read_sql_query")(statement, engine_, "chunksize"_a = limit);
        py::object first = py::none();
        try {
            first = py::module_::import("builtins").attr("next")(py::iter(chunks), py::none());
        } catch (...) {
            if (zv::has_attr(chunks, "close")) chunks.attr("close")();
            throw;
        }
        if (zv::has_attr(chunks, "close")) chunks.attr("close")();
        if (first.is_none()) return global("pd").attr("DataFrame")();
        return first;
    }

    py::object self_, llm_request_, database_name_;
    py::object llm_ = py::none();
    py::object engine_ = py::none();
    py::object query_command_ = py::str("");
    py::object answer_content_ = py::str("");
    long no_results_attempts_ = 0;
    py::object feedback_ = py::none();
};

}  // namespace

std::optional<std::string> refusal_reason(const std::string& statement) {
    std::vector<std::string> words;
    bool ended = false;  // a ";" was seen: anything after it is a second statement
    std::size_t i = 0, n = statement.size();
    auto skip_quoted = [&](char close) {
        for (++i; i < n; ++i) {
            if (statement[i] == close) {
                if (i + 1 < n && statement[i + 1] == close && close != ']') {
                    ++i;  // a doubled quote inside the quoted text
                    continue;
                }
                break;
            }
        }
        if (i >= n) return false;
        ++i;
        return true;
    };
    while (i < n) {
        char c = statement[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '-' && i + 1 < n && statement[i + 1] == '-') {
            while (i < n && statement[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < n && statement[i + 1] == '*') {
            std::size_t end = statement.find("*/", i + 2);
            if (end == std::string::npos) return "the statement has an unterminated comment";
            i = end + 2;
        } else if (ended) {
            return "the text holds more than one statement";
        } else if (c == ';') {
            ended = true;
            ++i;
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            if (!skip_quoted(c == '[' ? ']' : c)) return "the statement has an unterminated quoted text";
            words.emplace_back();  // a quoted name or value stands between words
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t start = i;
            while (i < n && (std::isalnum(static_cast<unsigned char>(statement[i])) || statement[i] == '_' ||
                             statement[i] == '$')) {
                ++i;
            }
            words.push_back(upper(statement.substr(start, i - start)));
        } else {
            ++i;
        }
    }
    if (words.empty() || (words.front() != "SELECT" && words.front() != "WITH")) {
        return "the statement does not begin with SELECT or WITH";
    }
    for (const std::string& word : words) {
        if (forbidden_words().count(word)) return "the statement uses " + word;
    }
    return std::nullopt;
}

py::object first_sql_statement(py::object query_text) {
    py::object re = re_module();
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
    if (zv::truthy(first)) return first + py::str(";");
    return cleaned;
}

py::tuple ask_to_answer_query_requests_via_llm_via_QuerySQLDataBaseTool(py::object self, py::object llm_request,
                                                                       py::object database_name) {
    return LlmSqlQuery(std::move(self), std::move(llm_request), std::move(database_name)).run();
}

void bind_llm_sql_tool(py::module_& m) {
    m.def("_first_sql_statement", &first_sql_statement, py::arg("query_text"));
    m.attr("SQL_TOOL_NO_RESULTS_ANSWER_TEXT") = "No results were found.";
    m.def("ask_to_answer_query_requests_via_llm_via_QuerySQLDataBaseTool",
          &ask_to_answer_query_requests_via_llm_via_QuerySQLDataBaseTool, py::arg("self"), py::arg("llm_request"),
          py::arg("database_name"));
}

}  // namespace ar
