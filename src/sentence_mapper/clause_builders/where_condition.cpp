/*
 * Turns the modifier word groups a sentence attached to one attribute into WHERE condition text in
 * RQL or SQL, and returns that text with the updated count of clause elements. The exported
 * function packs its arguments into a WhereConditionComposer. The composer's run checks that
 * schema metadata exists and classifies the attribute's type, then passes each group through the
 * same steps: keyword identification, the joiner to earlier text, operator and value selection,
 * value filtering, and writing one condition per value. Across groups the composer shares the
 * growing condition text, the applied-condition count and each earlier group's keyword list. The
 * where_text helpers escape user words placed inside literals.
 */
#include "where_condition.hpp"

#include "clause_support.hpp"
#include "sql_names.hpp"
#include "sentence_mapper/module.hpp"
#include "sentence_mapper/model_and_matching/keywords.hpp"
#include "sentence_mapper/schema_resolution/attribute_determination.hpp"
#include "sentence_mapper/schema_resolution/metadata_lookups.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string_view>
#include <vector>

namespace sm {

using namespace pybind11::literals;

namespace where_text {

// Puts a backslash before each backslash and each quote character, so `a'b\` with quote '\''
// becomes `a\'b\\`.
std::string escape_rql(const std::string& value, char quote) {
    std::string out;
    out.reserve(value.size() + 2);
    for (char c : value) {
        if (c == '\\' || c == quote) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The dialect flag is read once per call. For example, "O'Brien" becomes "O''Brien", and a
// backslash is doubled only when the flag is set.
std::string escape_sql(const std::string& value) {
    const bool backslashes = sql_literals_escape_backslashes();
    std::string out;
    out.reserve(value.size() + 2);
    for (char c : value) {
        out.push_back(c);
        if (c == '\'' || (backslashes && c == '\\')) out.push_back(c);
    }
    return out;
}

// For example, "50%_off" becomes "50\%\_off". Quotes are not handled here: literal_for_value
// applies escape_sql afterwards, so those added backslashes are also doubled in dialects that read
// backslashes, as is the ESCAPE character written by write_condition.
std::string escape_like(const std::string& value) {
    std::string out;
    out.reserve(value.size() + 2);
    for (char c : value) {
        if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace where_text

namespace {

using Words = std::set<std::string, std::less<>>;

// Keyword sets that are checked against lowercased keyword text. The transparent std::less<>
// comparator lets lookups take a string_view without building a string.
const Words kEquals{"equal", "equals"};
const Words kNegation{"not", "no", "non"};
const Words kLarger{"larger", "higher", "later", "more", "major"};
const Words kSmaller{"smaller", "lower", "earlier", "less", "lesser", "minor"};
const Words kAlike{"like", "similar", "alike"};
const Words kAnd{"and"};
const Words kOr{"or"};
const Words kOrderType{"order", "descending", "ascending"};
const Words kToday{"today"};
const Words kYesterday{"yesterday"};
const Words kTomorrow{"tomorrow"};

bool in(const Words& words, std::string_view w) { return words.find(w) != words.end(); }
// Words that choose the comparison operator of a group.
bool is_comparison(std::string_view w) { return in(kEquals, w) || in(kLarger, w) || in(kSmaller, w) || in(kAlike, w); }
// Any recognised operand word. In classify_words, a word whose keyword is none of these is taken
// whole as a candidate value.
bool is_any_operand(std::string_view w) {
    return is_comparison(w) || in(kAnd, w) || in(kOr, w) || in(kToday, w) || in(kYesterday, w) ||
           in(kTomorrow, w) || in(kOrderType, w);
}

// Type names are compared after upper-casing in type_in_family, so the entries that differ only by
// case match the same types.
const std::vector<const char*> kStringTypes{"String", "str",  "VARCHAR", "NVARCHAR", "CHAR",
                                            "NCHAR",  "TEXT", "Text",    "Unicode",  "UnicodeText"};
const std::vector<const char*> kNumericTypes{"Int",         "int",         "Integer",  "SMALLINT", "INTEGER",
                                             "BIGINT",      "SmallInteger", "BigInteger", "Float",  "float",
                                             "FLOAT",       "REAL",        "DOUBLE",   "DOUBLE_PRECISION",
                                             "Decimal",     "decimal",     "NUMERIC",  "Numeric", "DECIMAL"};
const std::vector<const char*> kDateTypes{"Date",     "date",     "DATE",     "Datetime",
                                          "datetime", "DateTime", "DATETIME", "TIMESTAMP"};

// type_upper must already be upper case (run prepares it). Each member is upper-cased through
// Python's str.upper on every call, so "varchar" matches through "VARCHAR".
bool type_in_family(const std::string& type_upper, const std::vector<const char*>& family) {
    for (const char* member : family) {
        std::string upper = py::str(member).attr("upper")().cast<std::string>();
        if (upper == type_upper) return true;
    }
    return false;
}

std::string text_of(py::handle value) { return value.cast<std::string>(); }

std::string lower_text(py::handle value) { return value.attr("lower")().cast<std::string>(); }

// A value may be written bare into a numeric comparison only when it is a
// plain finite decimal numeral: anything else ("nan", "inf", "1_000", words)
// would change what the command does.
// Scanned by hand: std::regex matches by recursion per character and a long
// numeral from the question would overflow the stack.
bool is_plain_decimal_numeral(const std::string& text) {
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < n && is_digit(text[i])) ++i, ++int_digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && is_digit(text[i])) ++i, ++frac_digits;
    }
    // A sign or dot with no digit on either side, such as "." or "-", is no numeral; "-.5" and
    // "5." pass.
    if (int_digits == 0 && frac_digits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < n && is_digit(text[i])) ++i, ++exp_digits;
        // An exponent marker needs at least one digit, so "1e" and "1e+" are rejected.
        if (exp_digits == 0) return false;
    }
    // Anything left over, such as the "_" in "1_000" or a letter, rejects the text.
    if (i != n) return false;
    // A well-formed text can still overflow: "1e999" passes the scan, but strtod gives an infinite
    // value, so it is rejected.
    return std::isfinite(std::strtod(text.c_str(), nullptr));
}

// Compiled once and cached. It splits a lowercased value into word runs for the
// part-of-a-longer-value check.
py::handle word_runs() {
    return zv::cached([] { return zv::lib::re_compile()(R"(\w+)"); });
}

py::handle date_type() {
    return zv::lib::datetime_date();
}
// Checked after date_type in date_literal: a Python datetime is also a date instance, so it must
// be reduced to its day.
py::handle datetime_type() {
    return zv::lib::datetime_datetime();
}

// True when words occur as a contiguous run inside the strictly longer other_words. For ["lopez"]
// in ["maria","lopez"], n=1 and m=2; start 0 fails and start 1 matches. Because n must be below m,
// equal lists are never parts of each other, and m - n cannot underflow.
bool is_whole_word_part_of_longer_value(const py::list& words, const py::list& other_words) {
    std::size_t n = py::len(words), m = py::len(other_words);
    if (n == 0 || n >= m) return false;
    for (std::size_t start = 0; start <= m - n; ++start) {
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i) same = zv::eq(other_words[start + i], words[i]);
        if (same) return true;
    }
    return false;
}

// What the composer is given.
struct WhereConditionArguments {
    py::object schema_subject_name, schema_subject_var_name, schema_entity_type_name, attribute_type;
    py::object schema_attribute_modifiers, schema_entity_types, schema_entity_attributes;
    py::object schema_subjects_so_far_in_sentence, schema_objects_so_far_in_sentence, locale, synonyms_df;
    // Selects the output: "RQL", or "SQL" and "ORM SQL". Any other text, including the empty
    // string given for a non-string type, makes write_condition write nothing.
    std::string command_type;
    // Elements already in the whole WHERE clause. When the incremented count is 1, a condition is
    // written with no joiner before it.
    long where_clause_elements_added_count = 0;
};

// One call of the composer: the per-call and per-group state of the steps.
class WhereConditionComposer : public WhereConditionArguments {
public:
    explicit WhereConditionComposer(WhereConditionArguments arguments)
        : WhereConditionArguments(std::move(arguments)) {}

    // Grows across all groups of one call and is what run returns.
    std::string where_clause_expression_condition;
    // Conditions written so far in this call. While it is zero, decide_group_joiner uses the
    // first-condition joiner, and classify_words does not force AND for negation.
    long applied_modifier_list_element_count = 0;
    // One keyword list per analysed group, in group order. decide_group_joiner reads the previous
    // group's list through group_idx - 1.
    std::vector<std::vector<std::string>> schema_attribute_modifiers_keywords_lists;

    std::string attribute_type_upper;
    bool is_string = false, is_numeric = false, is_date = false;

    // Comparisons are exact and case-sensitive on the caller's string.
    bool is_rql() const { return command_type == "RQL"; }
    bool is_sql() const { return command_type == "SQL" || command_type == "ORM SQL"; }

    WhereCondition run();

private:
    // ---- state of one group
    std::size_t group_idx = 0;
    // The group exactly as given, with duplicates and order kept. date_literal rebuilds date text
    // from it.
    py::list raw_schema_attribute_modifiers_list;
    // The group after vq_unique_list. keywords_list and non_keywords_list run parallel to it by
    // position, which write_condition relies on when it looks up a value's index.
    py::list schema_attribute_modifiers_list;
    std::vector<std::string> keywords_list;
    std::vector<py::object> non_keywords_list;
    // Always has surrounding blanks, such as " = " or " ILIKE ". The string checks in
    // write_group_values and write_condition depend on that exact form.
    std::string where_expression_condition_operand;
    std::string negation_operand;
    bool determined_an_expression_condition = false;
    // Placed before this group's first condition when earlier clause elements exist.
    std::string conjunction_operator_between_attributes;
    bool there_is_an_and_operand_for_first_comparison_operand = false;
    bool there_is_an_and_operand_for_value = false;
    // Values that classify_words collects, which filter_candidate_values then narrows. One
    // condition is written per surviving value.
    py::list candidate_values;

    // analyse_group calls the other steps in the order decide_group_joiner, classify_words,
    // filter_candidate_values, write_group_values, then trace_group. Each step reads the state
    // left by the step before it.
    void analyse_group(py::handle group);
    void decide_group_joiner();
    void classify_words();
    void filter_candidate_values();
    void write_group_values();
    void trace_group();

    struct Literal {
        py::object text;  // none when the value gives nothing to compare with
        // Set when the value names another schema attribute. The text is then a variable name and
        // is written unquoted.
        bool is_other_attribute = false;
        bool like_escaped = false;  // the text escapes LIKE wildcards with a backslash
        py::list possible_schema_attributes;
    };
    Literal literal_for_value(py::handle value, const std::string& prefix, const std::string& suffix,
                              bool& one_value_read);
    // Sets one_value_read when the whole group reads as one date, so no further values of the
    // group are written.
    py::object date_literal(py::handle value, bool& one_value_read);
    void write_condition(py::handle value, const Literal& literal, std::size_t& mod_values_added,
                         std::string& grouper);

    // Both use the first metadata row's database name, quoted when it is reserved. run has already
    // checked that these rows exist for the same subject and attribute.
    std::string sql_table_of_subject();
    std::string sql_column_of_attribute();
};

// Returns the empty text and the caller's count unchanged when the modifiers are None or empty, or
// when type or attribute metadata is missing.
WhereCondition WhereConditionComposer::run() {
    const WhereCondition unchanged{py::str(""), py::int_(where_clause_elements_added_count)};
    if (schema_attribute_modifiers.is_none() || !zv::truthy(schema_attribute_modifiers)) return unchanged;

    // Attribute rows are fetched only when the type resolved; either empty result skips the whole
    // condition with a warning.
    py::object type_rows = sm::late::obtain_entity_type_metadata(schema_subject_name, schema_entity_types);
    bool unresolved = zv::truthy(type_rows.attr("empty"));
    if (!unresolved) {
        py::object attr_rows = sm::late::obtain_entity_attribute_metadata(schema_subject_name, schema_entity_type_name,
            schema_entity_attributes);
        unresolved = zv::truthy(attr_rows.attr("empty"));
    }
    if (unresolved) {
        std::string message = "⚠️ Skipping where-clause for unresolved subject/attribute ('" +
                              zv::str(schema_subject_name) + "', '" + zv::str(schema_entity_type_name) +
                              "') -- no matching schema metadata.";
        sm::log(1, message, "text_color"_a = "YELLOW");
        return unchanged;
    }

    // attribute_type must be a Python string, because its upper method is called.
    attribute_type_upper = attribute_type.attr("upper")().cast<std::string>();
    is_string = type_in_family(attribute_type_upper, kStringTypes);
    is_numeric = type_in_family(attribute_type_upper, kNumericTypes);
    is_date = type_in_family(attribute_type_upper, kDateTypes);

    // group_idx indexes schema_attribute_modifiers_keywords_lists and appears in the trace.
    group_idx = 0;
    for (py::handle group : schema_attribute_modifiers) {
        analyse_group(group);
        ++group_idx;
    }
    return {py::str(where_clause_expression_condition), py::int_(where_clause_elements_added_count)};
}

// The composer is reused for every group, so each per-group field is reset first. The default
// operator is " = ".
void WhereConditionComposer::analyse_group(py::handle group) {
    where_expression_condition_operand = " = ";
    negation_operand.clear();
    determined_an_expression_condition = false;
    there_is_an_and_operand_for_first_comparison_operand = false;
    there_is_an_and_operand_for_value = false;
    candidate_values = py::list();

    raw_schema_attribute_modifiers_list = py::list(py::reinterpret_borrow<py::object>(group));
    schema_attribute_modifiers_list = py::list(sm::call("vq_unique_list", group));

    keywords_list.clear();
    non_keywords_list.clear();
    py::list include_types;
    // Only these keyword types are looked for. Words matching other types stay non-keywords.
    for (const char* t : {"object_modifier", "comparison_operand", "conjunction_operand", "order_type"})
        include_types.append(t);
    for (py::handle word : schema_attribute_modifiers_list) {
        // One call gives both the keyword text and the non-keyword words.
        IdentifiedKeywords found = sm::late::identify_keywords(locale, word, "match_probability_threshold"_a = 90,
            zv::omitted(py::bool_(false)), "include_keyword_types"_a = include_types, "synonyms_df"_a = synonyms_df);
        std::string keyword = lower_text(found.keywords_text);
        // Conjunctions join the words of a group; one word that holds a blank
        // and a conjunction is a value given whole ("Rock And Roll"), not two.
        if ((in(kAnd, keyword) || in(kOr, keyword)) && zv::is_str(word) &&
            py::len(word.attr("split")()) > 1) {
            // An empty keyword keeps the lists aligned with schema_attribute_modifiers_list. The
            // whole word then becomes a candidate in classify_words, because "" is no operand.
            py::list whole;
            whole.append(word);
            keywords_list.push_back("");
            non_keywords_list.push_back(whole);
            continue;
        }
        keywords_list.push_back(keyword);
        non_keywords_list.push_back(found.non_keywords);
    }
    // Pushed before decide_group_joiner runs, so the entry at group_idx - 1 always exists for
    // later groups.
    schema_attribute_modifiers_keywords_lists.push_back(keywords_list);

    decide_group_joiner();
    classify_words();
    filter_candidate_values();
    // Only groups with surviving values write text. The flag is set even when no keyword chose the
    // operator, which keeps the default " = ".
    if (py::len(candidate_values) > 0) {
        determined_an_expression_condition = true;
        write_group_values();
    }
    trace_group();
}

// The joiner defaults to " OR ". For example, with earlier conditions and keywords
// ["and","larger",""], the "and" before the first comparison word gives " AND ".
void WhereConditionComposer::decide_group_joiner() {
    conjunction_operator_between_attributes = " OR ";
    if (applied_modifier_list_element_count > 0) {
        for (const std::string& kw : keywords_list) {
            if (is_comparison(kw)) break;
            if (in(kAnd, kw)) there_is_an_and_operand_for_first_comparison_operand = true;
        }
    }
    if (there_is_an_and_operand_for_first_comparison_operand) {
        conjunction_operator_between_attributes = " AND ";
    } else if (applied_modifier_list_element_count > 0 && group_idx > 0) {
        const auto& previous = schema_attribute_modifiers_keywords_lists[group_idx - 1];
        // If no such "and" is found, a previous group ending in "and", such as "Paris and",
        // carries AND into this group.
        if (!previous.empty() && in(kAnd, previous.back())) {
            there_is_an_and_operand_for_first_comparison_operand = true;
            conjunction_operator_between_attributes = " AND ";
        }
    }
    // Before any condition of this call is written, SQL joins with " AND " and other commands with
    // " , ". The joiner is written only when earlier clause elements exist.
    if (applied_modifier_list_element_count == 0) conjunction_operator_between_attributes = is_sql() ? " AND " : " , ";
}

void WhereConditionComposer::classify_words() {
    bool negated = std::any_of(keywords_list.begin(), keywords_list.end(),
                               [](const std::string& kw) { return in(kNegation, kw); });
    negation_operand = negated ? " NOT " : "";
    // A negated group excludes each of its values, so it must narrow what came
    // before it rather than widen it: "not Paris" after a condition means AND.
    if (negated && applied_modifier_list_element_count > 0) conjunction_operator_between_attributes = " AND ";

    // Any equals word in the group turns a later larger or smaller word into >= or <=.
    bool has_equals = std::any_of(keywords_list.begin(), keywords_list.end(),
                                  [](const std::string& kw) { return in(kEquals, kw); });
    // Keeps the words that came with a keyword, such as the "100" found in "more than 100", and
    // drops the keyword itself.
    auto take_non_keywords = [&](std::size_t pos) {
        for (py::handle w : non_keywords_list[pos]) candidate_values.append(w);
    };
    // "equal or larger" must give >= just as "larger or equal" does, so an
    // equals word decides the operator only until a larger or smaller word comes.
    bool decided_by_equals = false;
    std::size_t pos = 0;
    for (py::handle word : schema_attribute_modifiers_list) {
        const std::string& kw = keywords_list[pos];
        // Traces: with "equal or larger", equal sets " = " and leaves the operator open, then
        // larger gives " >= ". With "larger or equal", larger gives " >= " and equal is ignored.
        // The first larger or smaller word wins, and a later one only gives up its non-keywords.
        const bool open = !determined_an_expression_condition || decided_by_equals;
        if (in(kLarger, kw) && open) {
            where_expression_condition_operand = has_equals ? " >= " : " > ";
            determined_an_expression_condition = true;
            decided_by_equals = false;
            take_non_keywords(pos);
        } else if (in(kSmaller, kw) && open) {
            where_expression_condition_operand = has_equals ? " <= " : " < ";
            determined_an_expression_condition = true;
            decided_by_equals = false;
            take_non_keywords(pos);
        } else if (in(kAlike, kw) && !determined_an_expression_condition) {
            where_expression_condition_operand = " ILIKE ";
            determined_an_expression_condition = true;
            take_non_keywords(pos);
        } else if (in(kEquals, kw) && !determined_an_expression_condition) {
            where_expression_condition_operand = " = ";
            determined_an_expression_condition = true;
            decided_by_equals = true;
            take_non_keywords(pos);
        } else if (in(kAnd, kw) || in(kOr, kw)) {
            take_non_keywords(pos);
        } else if (in(kNegation, kw)) {
            // The negation word carries the NOT; it is never a value to compare with.
            take_non_keywords(pos);
        } else if (!is_any_operand(kw)) {
            candidate_values.append(word);
        } else {
            // Other recognised operands, such as today or order words, contribute only their
            // non-keyword words.
            take_non_keywords(pos);
        }
        ++pos;
    }
}

void WhereConditionComposer::filter_candidate_values() {
    // Self references: "customers" said of customers is no value of theirs.
    std::string subject_lower;
    // Example: subject "Customers" gives the forms {"customers","customerss","customer"}, because
    // every trailing "s" is trimmed for the third form.
    if (!schema_subject_name.is_none())
        subject_lower = schema_subject_name.attr("strip")().attr("lower")().cast<std::string>();
    std::string trimmed = subject_lower;
    while (!trimmed.empty() && trimmed.back() == 's') trimmed.pop_back();
    const std::set<std::string> self_forms{subject_lower, subject_lower + "s", trimmed};

    py::list kept;
    for (py::handle value : candidate_values) {
        // Candidate values must be strings, since strip and lower are called on them.
        std::string form = value.attr("strip")().attr("lower")().cast<std::string>();
        // A trailing possessive is dropped before comparing, so "Customer's" matches "customer"
        // and is removed.
        if (form.size() >= 2 && form.compare(form.size() - 2, 2, "'s") == 0) form.erase(form.size() - 2);
        if (self_forms.count(form) == 0) kept.append(value);
    }

    // Parts of longer values: "Lopez" beside "Maria Lopez" is the same value.
    std::vector<py::list> value_words;
    // Each kept value is lowercased and split into word runs, one list per value in kept order.
    for (py::handle value : kept) value_words.emplace_back(py::list(word_runs().attr("findall")(value.attr("lower")())));
    py::list whole;
    // Every pair is compared. "Lopez" beside "Maria Lopez" is dropped, while two identical values
    // are both kept because neither is strictly longer.
    for (std::size_t i = 0; i < value_words.size(); ++i) {
        bool part = false;
        for (std::size_t j = 0; j < value_words.size() && !part; ++j)
            part = is_whole_word_part_of_longer_value(value_words[i], value_words[j]);
        if (!part) whole.append(kept[i]);
    }

    // Only an exact match (threshold 100) of a possessive pronoun removes a value; values with
    // blank keyword text stay.
    py::list possessive_type;
    possessive_type.append("possessive_pronoun");
    candidate_values = py::list();
    for (py::handle value : whole) {
        IdentifiedKeywords found = sm::late::identify_keywords(locale, value, "match_probability_threshold"_a = 100,
            zv::omitted(py::bool_(false)), "include_keyword_types"_a = possessive_type, "synonyms_df"_a = synonyms_df);
        if (zv::is_blank(found.keywords_text)) candidate_values.append(value);
    }
}

void WhereConditionComposer::write_group_values() {
    std::string prefix, suffix;
    // Only string types get quotes here. Numeric values are written bare, and dates get their
    // quotes in date_literal.
    if (is_string) {
        if (where_expression_condition_operand == " ILIKE ") {
            prefix = " '%";
            suffix = "%' ";
        } else {
            prefix = " '";
            suffix = "' ";
        }
        // Equality on text compares without regard to case (and without wildcards:
        // the quotes above were chosen while the operator was still " = ").
        if (where_expression_condition_operand == " = ") where_expression_condition_operand = " ILIKE ";
    }

    // Once a date read the whole group, the remaining values are skipped.
    bool one_value_read = false;
    std::size_t mod_values_added = 0;
    std::string grouper;
    bool closed = false;
    // The caller runs this step only with at least one candidate, so subtracting 1 cannot
    // underflow.
    const std::size_t last = py::len(candidate_values) - 1;
    for (std::size_t seq = 0; seq < py::len(candidate_values); ++seq) {
        if (one_value_read) continue;
        py::object value = candidate_values[seq];
        Literal literal = literal_for_value(value, prefix, suffix, one_value_read);
        write_condition(value, literal, mod_values_added, grouper);
        // The SQL parenthesis opened for two or more candidates is closed after the last value,
        // even when that value gave no literal.
        if (seq == last && !grouper.empty()) {
            where_clause_expression_condition += " )\n";
            closed = true;
        }
    }
    // Closes the parenthesis when a combined date skipped the last value, because skipped
    // iterations never reach the check above.
    if (!grouper.empty() && !closed) where_clause_expression_condition += " )\n";
}

// First asks determine_attribute_in_schema for attributes of the same type that the value may
// name. If there are any, the loop leaves the variable name of the last one as the text, and the
// value is not quoted.
WhereConditionComposer::Literal WhereConditionComposer::literal_for_value(py::handle value, const std::string& prefix,
                                                                           const std::string& suffix,
                                                                           bool& one_value_read) {
    Literal literal;
    literal.text = py::none();
    py::list attribute_types;
    attribute_types.append(attribute_type);
    AttributeInSchema found = sm::late::determine_attribute_in_schema("", value, 1, py::none(),
        schema_entity_attributes,
        "schema_subjects_so_far_in_sentence"_a = schema_subjects_so_far_in_sentence,
        "schema_objects_so_far_in_sentence"_a = schema_objects_so_far_in_sentence, "synonyms_df"_a = synonyms_df,
        zv::omitted(py::str("Object")), "find_exact_attribute_name"_a = false, "locale"_a = locale,
        zv::omitted(py::int_(85)), "attribute_types"_a = attribute_types, zv::omitted(py::int_(0)),
        zv::omitted(py::float_(1.5)), zv::omitted(py::bool_(false)));
    py::object possible = found.possible_schema_attributes;
    if (!possible.is_none()) literal.possible_schema_attributes = py::list(possible);
    for (py::handle attribute : literal.possible_schema_attributes) {
        literal.text = attribute.attr("schema_attribute_var_name");
        literal.is_other_attribute = true;
    }
    if (literal.is_other_attribute) return literal;

    if (is_string) {
        std::string text = text_of(value);
        // Text is compared with LIKE in SQL: a "%" or "_" the user typed must
        // match itself, not any text.
        if (is_sql() && where_expression_condition_operand == " ILIKE " &&
            text.find_first_of("%_\\") != std::string::npos) {
            // LIKE escaping runs before SQL escaping, so the backslashes added here are doubled
            // where the dialect reads backslashes. They then still match the ESCAPE character that
            // write_condition passes through escape_sql.
            text = where_text::escape_like(text);
            literal.like_escaped = true;
        }
        // Commands other than RQL and SQL get no escaping, but write_condition writes nothing for
        // them.
        text = is_rql() ? where_text::escape_rql(text, '\'') : is_sql() ? where_text::escape_sql(text) : text;
        literal.text = py::str(prefix + text + suffix);
    } else if (is_numeric) {
        // A number is written bare only when it is a string that vq_is_float accepts and that is a
        // plain finite numeral. "42" passes, while "nan" or "1e999" leave the text as None, so no
        // condition is written.
        if (zv::is_str(value) && zv::truthy(sm::call("vq_is_float", value)) && is_plain_decimal_numeral(text_of(value)))
            literal.text = py::reinterpret_borrow<py::object>(value);
    } else if (is_date) {
        literal.text = date_literal(value, one_value_read);
    }
    return literal;
}

py::object WhereConditionComposer::date_literal(py::handle value, bool& one_value_read) {
    const char quote = is_rql() ? '"' : '\'';
    const std::string q(1, quote);

    // The group's values read together: "12", "March", "2024" make one date.
    py::set values_set(candidate_values);
    // Candidate words are joined in the group's original order. Raw ["from","12","March","2024"]
    // with candidates {"12","March","2024"} gives "12 March 2024".
    py::list date_words;
    for (py::handle word : raw_schema_attribute_modifiers_list)
        if (values_set.contains(word)) date_words.append(word);
    py::object date_text = py::str(" ").attr("join")(date_words);
    py::list languages;
    languages.append(locale);
    py::object as_date = sm::call("vq_extract_date_from_any_format", date_text, "languages"_a = languages);

    // A parsed date becomes its ISO day in the dialect's quotes, for example '2024-03-12' in SQL
    // or "2024-03-12" in RQL. Setting one_value_read stops the group after this one condition.
    if (py::isinstance(as_date, date_type())) {
        py::object day = py::isinstance(as_date, datetime_type()) ? as_date.attr("date")() : as_date;
        one_value_read = true;
        return py::str(q + day.attr("isoformat")().cast<std::string>() + q);
    }
    // A value that is not a date may still be a relative day word. Anything else, or a command
    // that is neither RQL nor SQL, gives None and no condition.
    if (!zv::truthy(sm::call("vq_is_date", value))) {
        py::list special_type;
        special_type.append("special_date_operand");
        IdentifiedKeywords found = sm::late::identify_keywords(locale, value, "match_probability_threshold"_a = 90,
            zv::omitted(py::bool_(false)), "include_keyword_types"_a = special_type, "synonyms_df"_a = synonyms_df);
        std::string keyword = lower_text(found.keywords_text);
        if (keyword.empty() || keyword == " ") return py::none();
        if (in(kToday, keyword)) {
            if (is_rql()) return py::str("TODAY");
            if (is_sql()) return py::str("NOW()");
        } else if (in(kYesterday, keyword)) {
            if (is_rql()) return py::str("TODAY - 1");
            if (is_sql()) return py::str("NOW() - INTERVAL '1' DAY");
        } else if (in(kTomorrow, keyword)) {
            if (is_rql()) return py::str("TODAY + 1");
            if (is_sql()) return py::str("NOW() + INTERVAL '1' DAY");
        }
        return py::none();
    }
    // A date-like value whose combined text did not parse is quoted as written and escaped for the
    // quote in use.
    std::string text = text_of(value);
    text = is_rql() ? where_text::escape_rql(text, '"') : where_text::escape_sql(text);
    return py::str(q + text + q);
}

std::string WhereConditionComposer::sql_table_of_subject() {
    py::object rows = sm::late::obtain_entity_type_metadata(schema_subject_name, schema_entity_types);
    py::object name = rows[py::str("ENTITY_TYPE_DB_NAME")].attr("iloc")[py::int_(0)];
    return zv::str(sm::late::_quote_sql_identifier_if_reserved(name));
}

std::string WhereConditionComposer::sql_column_of_attribute() {
    py::object rows = sm::late::obtain_entity_attribute_metadata(schema_subject_name, schema_entity_type_name,
        schema_entity_attributes);
    py::object name = rows[py::str("ENTITY_ATTR_DB_NAME")].attr("iloc")[py::int_(0)];
    return zv::str(sm::late::_quote_sql_identifier_if_reserved(name));
}

void WhereConditionComposer::write_condition(py::handle value, const Literal& literal, std::size_t& mod_values_added,
                                             std::string& grouper) {
    // A value preceded in the group by an "and" keyword joins with AND. In
    // ["Smith","and","Jones"], Jones sits at position 2 and keywords_list[1] is "and".
    there_is_an_and_operand_for_value = false;
    py::object position = py::none();
    try {
        // list.index raises when the value is not an element of the group, as for words split out
        // of a longer word. Errors that zv::is_ordinary accepts are logged and ignored, so the
        // value joins with OR; other errors are rethrown.
        position = schema_attribute_modifiers_list.attr("index")(value);
    } catch (py::error_already_set& e) {
        if (!zv::is_ordinary(e)) throw;
        sm::log(1,
                "An error occurred in compose_where_clause_attribute_expression_condition while trying to find "
                "value_position in schema_object_modifiers_value. Ignoring it.");
    }
    if (!position.is_none()) {
        long value_position = position.cast<long>();
        if (value_position > 0 && in(kAnd, keywords_list[value_position - 1])) there_is_an_and_operand_for_value = true;
    }
    std::string conjunction_operator_for_value = there_is_an_and_operand_for_value ? " AND " : " OR ";
    // Each value of a negated group is excluded: "not Smith or Jones" keeps
    // neither, so the exclusions must all hold.
    if (!negation_operand.empty()) conjunction_operator_for_value = " AND ";

    // A value with no literal writes nothing and changes no counter.
    if (literal.text.is_none()) return;
    std::string compared = zv::str(literal.text);
    std::string& out = where_clause_expression_condition;

    if (is_rql()) {
        // In RQL the group's first written value adds one to the element count and writes the
        // joiner, or a blank when it is the first element overall. Each value adds one more, so
        // two values raise the count by 3.
        if (mod_values_added == 0) {
            ++where_clause_elements_added_count;
            out += where_clause_elements_added_count == 1 ? " " : conjunction_operator_between_attributes;
        }
        std::string separator = mod_values_added == 0 ? " " : conjunction_operator_for_value;
        ++mod_values_added;
        out += separator + negation_operand + "( " + zv::str(schema_subject_var_name) + " " +
               zv::str(schema_entity_type_name) + where_expression_condition_operand + compared + " ) \n";
        ++where_clause_elements_added_count;
        ++applied_modifier_list_element_count;
        // For a value naming another attribute, a triple binding that attribute's variable is
        // appended after the condition.
        for (py::handle attribute : literal.possible_schema_attributes) {
            out += ", ( " + zv::str(attribute.attr("schema_attribute_subject_var_name")) + " " +
                   zv::str(attribute.attr("schema_attribute_name")) + " " +
                   zv::str(attribute.attr("schema_attribute_var_name")) + " ) ";
        }
        return;
    }
    // Commands other than RQL and SQL write no text.
    if (!is_sql()) return;

    if (mod_values_added == 0) {
        ++where_clause_elements_added_count;
        out += "\n";
        out += where_clause_elements_added_count == 1 ? " " : conjunction_operator_between_attributes;
        // Parentheses depend on the number of candidates, not on how many values give literals.
        // write_group_values closes them.
        if (py::len(candidate_values) >= 2) {
            grouper = "( ";
            out += grouper;
        }
    }
    std::string separator = mod_values_added == 0 ? " " : conjunction_operator_for_value;
    ++mod_values_added;

    std::string prefix, suffix, operand = where_expression_condition_operand, operand_suffix;
    // Case-insensitive matching is written as LOWER(table.column) LIKE LOWER(value), roughly "(
    // LOWER(t.c) LIKE LOWER('%Smith%') )".
    if (where_expression_condition_operand == " ILIKE ") {
        prefix = " LOWER(";
        suffix = ") ";
        operand = " LIKE LOWER(";
        operand_suffix = " ) ";
    }
    std::string sql_value = compared;
    // A value naming another attribute is compared with that attribute's table.column. If its
    // metadata is missing, the variable name stays as the value.
    if (literal.is_other_attribute && py::len(literal.possible_schema_attributes) > 0) {
        py::object other = literal.possible_schema_attributes[0];
        py::object other_subject = other.attr("schema_attribute_subject_name");
        py::object type_rows = sm::late::obtain_entity_type_metadata(other_subject, schema_entity_types);
        py::object attr_rows = sm::late::obtain_entity_attribute_metadata(other_subject,
            other.attr("schema_attribute_name"), schema_entity_attributes);
        if (!zv::truthy(type_rows.attr("empty")) && !zv::truthy(attr_rows.attr("empty"))) {
            sql_value = zv::str(sm::late::_quote_sql_identifier_if_reserved(type_rows[py::str("ENTITY_TYPE_DB_NAME")].attr("iloc")[py::int_(0)])) +
                        "." +
                        zv::str(sm::late::_quote_sql_identifier_if_reserved(attr_rows[py::str("ENTITY_ATTR_DB_NAME")].attr("iloc")[py::int_(0)]));
        }
    }
    std::string table = sql_table_of_subject();
    std::string column = sql_column_of_attribute();
    // The ESCAPE clause is added only when literal_for_value escaped wildcards. In SQL the element
    // count rises once per group, never per value.
    out += separator + negation_operand + "( " + prefix + table + "." + column + suffix + operand + sql_value +
           operand_suffix + (literal.like_escaped ? "ESCAPE '" + where_text::escape_sql("\\") + "' ) " : " ) ");
    ++applied_modifier_list_element_count;
}

// Writes the group's state at log level 1.5 after every group, whether or not it wrote any text.
void WhereConditionComposer::trace_group() {
    py::list keywords;
    for (const std::string& kw : keywords_list) keywords.append(py::str(kw));
    sm::log(1.5, "");
    sm::log(1.5, "Obtain the where_expression_condition_operand and the schema_attribute_modifiers.");
    sm::log(1.5, "schema_entity_type_name_from_classification:", schema_entity_type_name);
    sm::log(1.5, "schema_attribute_modifiers:", schema_attribute_modifiers);
    sm::log(1.5, "schema_attribute_modifiers_list_idx:", py::int_(group_idx));
    sm::log(1.5, "schema_attribute_modifiers_list:", schema_attribute_modifiers_list);
    sm::log(1.5, "schema_attribute_modifiers_keywords_list:", keywords);
    sm::log(1.5, "there_is_an_and_operand_for_first_comparison_operand:",
            py::bool_(there_is_an_and_operand_for_first_comparison_operand));
    sm::log(1.5, "there_is_an_and_operand_for_value:", py::bool_(there_is_an_and_operand_for_value));
    sm::log(1.5, "schema_entity_type_name_from_classification:", schema_entity_type_name);
    sm::log(1.5, "where_expression_condition_operand:", where_expression_condition_operand);
    sm::log(1.5, "schema_attribute_modifiers_possibly_being_values:", candidate_values);
    sm::log(1.5, "where_clause_expression_condition:");
    sm::log(1.5, where_clause_expression_condition);
    sm::log(1.5, "");
}

}  // namespace

// A non-string command type becomes "", which writes no condition. The element count must be
// castable to a C++ long.
WhereCondition compose_where_clause_attribute_expression_condition(
    py::object schema_subject_name, py::object schema_subject_var_name, py::object schema_entity_type_name,
    py::object attribute_type, py::object schema_attribute_modifiers, py::object where_clause_elements_added_count,
    py::object schema_entity_types, py::object schema_entity_attributes, py::object schema_subjects_so_far_in_sentence,
    py::object schema_objects_so_far_in_sentence, py::object locale, py::object synonyms_df,
    py::object executable_command_type) {
    // The designated initializers follow the field declaration order, as C++20 requires. The count
    // is the only argument converted here.
    WhereConditionComposer composer({.schema_subject_name = schema_subject_name,
        .schema_subject_var_name = schema_subject_var_name, .schema_entity_type_name = schema_entity_type_name,
        .attribute_type = attribute_type, .schema_attribute_modifiers = schema_attribute_modifiers,
        .schema_entity_types = schema_entity_types, .schema_entity_attributes = schema_entity_attributes,
        .schema_subjects_so_far_in_sentence = schema_subjects_so_far_in_sentence,
        .schema_objects_so_far_in_sentence = schema_objects_so_far_in_sentence, .locale = locale,
        .synonyms_df = synonyms_df,
        .command_type = zv::is_str(executable_command_type) ? executable_command_type.cast<std::string>() : "",
        .where_clause_elements_added_count = where_clause_elements_added_count.cast<long>()});
    return composer.run();
}

// The argument names double as the Python keyword names, in the order of the C++ parameters.
void bind_where_condition(py::module_& m) {
    m.def("compose_where_clause_attribute_expression_condition", &compose_where_clause_attribute_expression_condition,
          py::arg("schema_subject_name"), py::arg("schema_subject_var_name"), py::arg("schema_entity_type_name"),
          py::arg("attribute_type"), py::arg("schema_attribute_modifiers"), py::arg("where_clause_elements_added_count"),
          py::arg("schema_entity_types"), py::arg("schema_entity_attributes"),
          py::arg("schema_subjects_so_far_in_sentence"), py::arg("schema_objects_so_far_in_sentence"),
          py::arg("locale"), py::arg("synonyms_df"), py::arg("executable_command_type"));
}

}  // namespace sm
