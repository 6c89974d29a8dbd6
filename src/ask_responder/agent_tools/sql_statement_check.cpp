#include "ask_responder/agent_tools/sql_statement_check.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <unordered_set>

namespace ar {
namespace {

using namespace pybind11::literals;

py::handle expressions() { return zv::lib::sqlglot_expressions(); }

// One tuple for isinstance of the named sqlglot classes this version has
// (a class a later version drops is simply not looked for).
py::object classes_named(std::initializer_list<const char*> names) {
    py::list found;
    for (const char* name : names) {
        py::object cls = zv::attr_or(expressions(), name, py::none());
        if (!cls.is_none()) found.append(cls);
    }
    return py::tuple(found);
}

// Statements and clauses that write, lock rows, change the session or the
// server, or reach files (DML covers INSERT, UPDATE, DELETE, MERGE and COPY;
// Into is SELECT INTO): none belongs in a question about data, wherever it
// sits in the tree (a data-modifying common table expression included).
py::handle forbidden_nodes() {
    return zv::cached([] {
        return classes_named({"DML", "DDL", "Drop", "Alter", "Command", "Copy", "Into", "Lock", "Set", "SetItem",
                              "Pragma", "Use", "LoadData", "Transaction", "Commit", "Rollback", "Describe", "Show",
                              "Kill", "Grant", "Cache", "Uncache", "Refresh", "TruncateTable", "Attach", "Detach",
                              "Declare", "Summarize", "Returning", "OnConflict"});
    });
}

// Calls sqlglot knows only by their name: allowed when the name is on the list below.
py::handle named_calls() {
    return zv::cached([] {
        return classes_named(
            {"Anonymous", "AnonymousAggFunc", "CombinedAggFunc", "CombinedParameterizedAgg", "ParameterizedAgg"});
    });
}

// sqlglot's typed functions are the standard scalar, aggregate and window
// functions, except these, which read files, call models or advance sequences.
py::handle refused_typed_calls() {
    return zv::cached([] { return classes_named({"ReadCSV", "Predict", "FeaturesAtTime", "NextValueFor"}); });
}

// Built-in functions of SQLite, PostgreSQL and MySQL/MariaDB that sqlglot
// reads as plain named calls and that only compute a value from their
// arguments. Anything else called by name (pg_read_file, pg_sleep, lo_import,
// dblink, load_extension, LOAD_FILE, SLEEP, BENCHMARK, set_config, nextval,
// a function of the database's own schema...) is refused.
const std::unordered_set<std::string>& allowed_named_functions() {
    static const std::unordered_set<std::string> names = {
        // text
        "replace", "reverse", "translate", "ascii", "char", "chr", "unicode", "space", "soundex", "strpos", "btrim",
        "octet_length", "bit_length", "char_length", "character_length", "format", "printf", "typeof", "instr", "mid",
        "strcmp", "substring_index", "field", "lcase", "ucase", "quote", "locate", "to_hex",
        // numbers
        "pi", "trunc", "truncate", "degrees", "radians", "sin", "cos", "tan", "asin", "acos", "atan", "atan2", "cot",
        "log10", "log2", "bit_count", "width_bucket", "div", "gcd", "lcm", "factorial", "ceiling",
        // dates and times
        "julianday", "unixepoch", "datetime", "time", "age", "make_date", "make_time", "make_timestamp",
        "justify_days", "justify_hours", "justify_interval", "isfinite", "curdate", "curtime", "now", "utc_date",
        "utc_timestamp", "unix_timestamp", "dayname", "monthname", "weekday", "yearweek", "hour", "minute", "second",
        "microsecond", "makedate", "maketime", "period_diff", "period_add", "subdate", "adddate", "to_seconds",
        "sec_to_time", "time_to_sec", "timediff", "timestamp", "localtime", "localtimestamp", "clock_timestamp",
        "statement_timestamp", "transaction_timestamp", "date_bin", "from_days", "date_part",
        // aggregates and window functions
        "total", "std", "every", "mode", "rank", "dense_rank", "ntile", "percent_rank", "cume_dist", "bit_and",
        "bit_or", "bit_xor", "var_samp", "var_pop", "stddev_samp", "stddev_pop", "json_group_array",
        "json_group_object", "json_agg", "jsonb_agg", "json_object_agg", "jsonb_object_agg",
        // JSON and arrays
        "json_build_object", "jsonb_build_object", "json_build_array", "jsonb_build_array", "json_array_length",
        "jsonb_array_length", "json_unquote", "json_valid", "json_type", "json_keys", "json_length", "json_contains",
        "json_extract_path_text", "jsonb_extract_path_text", "to_json", "to_jsonb", "row_to_json", "cardinality",
        "array_position", "array_upper", "array_lower",
        // planner hints of SQLite
        "likely", "unlikely"};
    return names;
}

bool is_instance(py::handle obj, py::handle classes) {
    int r = PyObject_IsInstance(obj.ptr(), classes.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

std::string lower(std::string word) {
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    return word;
}

std::string upper(std::string word) {
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::toupper(c); });
    return word;
}

// A parser error's first line: the rest repeats the text with terminal colours.
std::string first_line(const py::error_already_set& e) {
    std::string text = zv::str(e.value());
    return text.substr(0, text.find('\n'));
}

std::optional<std::string> refusal_in(py::handle tree) {
    py::handle exp = expressions();
    if (!is_instance(tree, exp.attr("Query"))) return "the statement is not a SELECT or WITH query";
    py::handle function = exp.attr("Func");
    py::handle dot = exp.attr("Dot");
    for (py::handle node : py::iterable(tree.attr("walk")())) {
        if (is_instance(node, forbidden_nodes())) {
            return "the statement uses " + upper(zv::str(py::type::of(node).attr("__name__")));
        }
        if (!is_instance(node, function)) continue;
        // schema.function(...) may name a function of the database's own making.
        if (is_instance(node.attr("parent"), dot)) return "the statement calls a function of a schema";
        if (is_instance(node, named_calls())) {
            std::string name = lower(zv::str(node.attr("name")));
            if (!allowed_named_functions().count(name)) {
                return "the statement calls " + name + ", which is not an allowed function";
            }
        } else if (is_instance(node, refused_typed_calls())) {
            return "the statement calls " + lower(zv::str(node.attr("sql_name")())) + ", which is not an allowed function";
        }
    }
    return std::nullopt;
}

// The query with at most `max_rows` rows: its own LIMIT when it has none (so
// an ORDER BY stays where the database honours it), else wrapped in a query
// that limits it.
py::object limited(py::object tree, long max_rows) {
    py::handle exp = expressions();
    py::object args = tree.attr("args");
    bool own_limit = is_instance(tree, py::make_tuple(exp.attr("Select"), exp.attr("SetOperation"))) &&
                     args.attr("get")("limit").is_none() && args.attr("get")("offset").is_none();
    if (own_limit) {
        tree.attr("set")("limit", exp.attr("Limit")("expression"_a = exp.attr("Literal").attr("number")(max_rows)));
        return tree;
    }
    return exp.attr("select")(exp.attr("Star")())
        .attr("from_")(tree.attr("subquery")("limited_rows"))
        .attr("limit")(max_rows);
}

// sqlglot's writer for the dialect, without comments (MySQL runs the text of
// a /*! ... */ comment) and raising where it would drop part of the query.
// A common table expression's column list is SQL in all three dialects,
// though sqlglot's SQLite writer leaves alias column lists out.
py::object writer(const std::string& dialect) {
    py::object rules = zv::lib::sqlglot_module().attr("Dialect").attr("get_or_raise")(dialect);
    py::dict body;
    body["SUPPORTS_TABLE_ALIAS_COLUMNS"] = true;
    py::object writer_class =
        zv::builtin("type")("ReadQueryGenerator", py::make_tuple(rules.attr("generator_class")), body);
    return writer_class("dialect"_a = rules, "comments"_a = false,
                        "unsupported_level"_a = zv::lib::sqlglot_error_level().attr("RAISE"));
}

}  // namespace

std::optional<std::string> sqlglot_dialect(const std::string& backend) {
    if (backend == "sqlite") return "sqlite";
    if (backend == "postgresql") return "postgres";
    if (backend == "mysql" || backend == "mariadb") return "mysql";
    return std::nullopt;
}

CheckedQuery checked_read_query(const std::string& text, const std::string& dialect, long max_rows) {
    py::list trees;
    try {
        py::list parsed = zv::lib::sqlglot_module().attr("parse")(text, "read"_a = dialect);
        for (py::handle tree : parsed) {
            if (!tree.is_none()) trees.append(tree);
        }
    } catch (py::error_already_set& e) {
        // sqlglot's own errors and whatever else its parser raises on text it cannot read.
        if (!zv::is_ordinary(e)) throw;
        return {"", "the statement could not be read as " + dialect + " SQL: " + first_line(e)};
    }
    if (trees.empty()) return {"", "the text holds no statement"};
    if (trees.size() > 1) return {"", "the text holds more than one statement"};
    if (auto reason = refusal_in(trees[0])) return {"", reason};
    try {
        return {zv::str(writer(dialect).attr("generate")(limited(trees[0], max_rows))), std::nullopt};
    } catch (py::error_already_set& e) {
        if (!zv::is_ordinary(e)) throw;
        return {"", "the statement could not be written back as " + dialect + " SQL: " + first_line(e)};
    }
}

}  // namespace ar
