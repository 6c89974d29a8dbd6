// Summary functions of select terms: which elements get a term, and what is
// written around an element's column or variable when the sentence groups
// its results or asks for a total, an average or a maximum.
#include "clause_support.hpp"
#include "clause_builder.hpp"
#include "sentence_mapper/model_and_matching/keywords.hpp"

#include <array>

namespace sm {

using namespace pybind11::literals;
using namespace clauses;

namespace {

// Column types summed (or averaged) when not grouped. A type spelled with a
// blank ("DOUBLE PRECISION") does not count: the schema tables spell them as
// the ORM names them.
constexpr std::array<const char*, 7> kNumericColumnTypes = {"INT",     "FLOAT",   "DECIMAL",         "SMALLINT",
                                                            "INTEGER", "NUMERIC", "DOUBLE_PRECISION"};

// Wraps a word in parentheses for a result label, so "sum" gives "(sum)".
py::object label_suffix(py::handle word) { return cat("(", word, ")"); }
// Same as label_suffix, but the word first goes through the module's translation function `_`, so
// the label follows the conversion's language.
py::object translated_label_suffix(py::handle word) { return label_suffix(call("_", word)); }

// Modifier phrases of an entity type or attribute; a relation has none.
py::list own_phrases(py::handle element) {
    if (is_entity_type_element(element)) return py::list(element.attr("schema_entity_type_modifiers"));
    if (is_attribute_element(element)) return py::list(element.attr("schema_attribute_modifiers"));
    return py::list();
}

// True only when the attribute table has an ATTRIBUTE_TYPE_NAME column, a row matches both names
// given, and the first matching row's type is one of kNumericColumnTypes. A missing column or no
// matching row gives false.
bool is_numeric_attribute(py::handle schema_entity_attributes, py::handle subject_name, py::handle attribute_name) {
    if (!has_column(schema_entity_attributes, "ATTRIBUTE_TYPE_NAME")) return false;
    py::object frame = py::reinterpret_borrow<py::object>(schema_entity_attributes);
    py::object mask = frame[py::str("ENTITY_ATTR_NAME")].attr("__eq__")(attribute_name).attr("__and__")(
        frame[py::str("ENTITY_TYPE_NAME")].attr("__eq__")(subject_name));
    py::object types = frame[py::str("ATTRIBUTE_TYPE_NAME")][mask];
    if (py::len(types) == 0) return false;
    // The size in parentheses is cut off and the rest is uppercased before comparing. So
    // "decimal(10, 2)" becomes "DECIMAL", which counts, while "varchar(20)" becomes "VARCHAR",
    // which does not.
    py::object type = py::str(types.attr("iloc")[py::int_(0)]).attr("split")("(")[py::int_(0)].attr("upper")();
    for (const char* numeric : kNumericColumnTypes) {
        if (zv::eq(type, py::str(numeric))) return true;
    }
    return false;
}

}  // namespace

// Tries the modifier words in order, each lowercased and looked up only among keywords of type
// attribute_aggregate_modifier. The first word that yields non-blank keyword text is returned; an
// empty string means no word named a summary function.
py::object ClauseBuilder::identify_summary_function(py::object attribute_modifier_list) {
    for (py::handle word : attribute_modifier_list) {
        py::list types;
        types.append("attribute_aggregate_modifier");
        py::object keyword =
            sm::late::identify_keywords(context_.locale, word.attr("lower")(), zv::omitted(py::int_(85)),
                zv::omitted(py::bool_(false)), "include_keyword_types"_a = types,
                "synonyms_df"_a = context_.synonyms_df)
                .keywords_text;
        if (!zv::is_blank(keyword)) return keyword;
    }
    return py::str("");
}

// The identify_summary_function parameter is a caller-supplied callable, called as (phrase,
// synonyms_df), not the member of the same name. Returns the text written before and after the
// element's column, whether the element is included, and its label suffix.
GroupByLogic ClauseBuilder::apply_group_by_logic_to_any_element(
    py::object force_summary_functions_in_all_any_element, py::object identify_summary_function,
    py::object schema_attribute_subject_entity_type_name, py::object schema_element_for_any_clause,
    py::object schema_entity_type_name, py::object schema_entity_type_var_name, py::object sentence_schema_groups,
    py::object executable_command_type,
    bool apply_summary_function_to_any_element_not_in_groups) {
    const auto& element = schema_element_for_any_clause;
    const auto& V = schema_entity_type_var_name;
    auto keyword_of = [&](py::handle phrase) { return identify_summary_function(phrase, context_.synonyms_df); };
    auto has_keyword = [](py::handle keyword) { return !zv::eq(keyword, py::str("")); };

    py::object prefix = py::str(""), suffix = py::str(""), label = py::str("");
    // With no groups at all the element is included bare. Otherwise each group below reassigns the
    // outcome, so the last group processed decides most of it.
    bool include = !zv::truthy(sentence_schema_groups);
    py::list last_group_names;

    for (py::handle entry : sentence_schema_groups) {
        py::list G = obtain_all_sentence_elements(py::reinterpret_borrow<py::object>(entry));
        last_group_names = G;
        // The element's own variable is in this group, so it is grouped by and nothing is wrapped
        // around it.
        if (G.contains(V)) {
            prefix = py::str(""), suffix = py::str(""), label = py::str("");
            include = true;
            continue;
        }
        bool grouped_by_something = py::len(G) > 0;
        if (apply_summary_function_to_any_element_not_in_groups) {
            include = true;
            // An element outside a non-empty group takes the first aggregate keyword found in its
            // phrases, or MAX when none names one.
            if (grouped_by_something) {
                py::object keyword = py::none();
                for (py::handle phrase : own_phrases(element)) {
                    py::object found = keyword_of(phrase);
                    if (has_keyword(found)) {
                        keyword = found;
                        break;
                    }
                }
                if (!keyword.is_none()) {
                    prefix = cat(keyword, "("), suffix = py::str(")"), label = translated_label_suffix(keyword);
                } else {
                    prefix = py::str("MAX("), suffix = py::str(")"), label = translated_label_suffix(py::str("max"));
                }
            } else {
                prefix = py::str(""), suffix = py::str(""), label = py::str("");
            }
        } else {
            // Only include changes here; prefix, suffix and label keep whatever an earlier group
            // set.
            include = false;
        }

        // A numeric attribute overrides the choice above: when grouped, it is totalled or
        // averaged.
        if (is_attribute_element(element) &&
            is_numeric_attribute(context_.schema_entity_attributes, schema_attribute_subject_entity_type_name,
                                 schema_entity_type_name)) {
            if (grouped_by_something) {
                // Totals unless the attribute says otherwise; in SQL rounded to
                // two decimals so that every engine prints the same figure.
                const bool sql = is_sql(executable_command_type);
                py::object rounded_prefix = sql ? global("ROUNDED_AGGREGATE_PREFIX") : py::str("");
                py::object rounded_suffix = sql ? global("ROUNDED_AGGREGATE_SUFFIX") : py::str("");
                prefix = cat(rounded_prefix, "SUM("), suffix = cat(")", rounded_suffix);
                label = translated_label_suffix(py::str("sum"));
                // The first phrase naming a keyword wins, and each phrase before it that names
                // none switches to AVG. So no phrases keep SUM, a single plain phrase gives AVG,
                // and ["plain", "max"] ends with MAX.
                for (py::handle phrase : own_phrases(element)) {
                    py::object keyword = keyword_of(phrase);
                    include = true;
                    if (has_keyword(keyword)) {
                        prefix = cat(rounded_prefix, keyword, "("), suffix = cat(")", rounded_suffix);
                        // In SQL the label keeps the keyword as found, untranslated.
                        label = sql ? label_suffix(keyword) : translated_label_suffix(keyword);
                        break;
                    }
                    prefix = cat(rounded_prefix, "AVG("), suffix = cat(")", rounded_suffix);
                    label = translated_label_suffix(py::str("avg"));
                }
            } else {
                prefix = py::str(""), suffix = py::str(""), label = py::str("");
            }
        }
    }

    // Forcing applies only when nothing has wrapped the element yet and its variable is not in the
    // last group looked at.
    if (zv::truthy(force_summary_functions_in_all_any_element) && zv::eq(prefix, py::str("")) &&
        !last_group_names.contains(V)) {
        for (py::handle phrase : own_phrases(element)) {
            py::object keyword = keyword_of(phrase);
            if (has_keyword(keyword)) {
                prefix = cat(keyword, "("), suffix = py::str(")"), label = translated_label_suffix(keyword);
                include = true;
                break;
            }
            // A phrase without a keyword sets MAX with include false, but the loop goes on, so a
            // later phrase with a keyword still replaces it and includes the element.
            prefix = py::str("MAX("), suffix = py::str(")"), label = translated_label_suffix(py::str("max"));
            include = false;
        }
        // With no phrases at all the element falls back to MAX and is not included.
        if (zv::eq(prefix, py::str(""))) {
            prefix = py::str("MAX("), suffix = py::str(")"), label = translated_label_suffix(py::str("max"));
            include = false;
        }
    }
    return {prefix, suffix, py::bool_(include), label};
}

// Wrapped around SUM(x), these give ROUND(CAST(SUM(x) AS DECIMAL(38, 10)), 2): the cast fixes the
// type before the value is rounded to two decimals.
void bind_rounded_aggregates(py::module_& m) {
    m.attr("ROUNDED_AGGREGATE_PREFIX") = "ROUND(CAST(";
    m.attr("ROUNDED_AGGREGATE_SUFFIX") = " AS DECIMAL(38, 10)), 2)";
}

}  // namespace sm
