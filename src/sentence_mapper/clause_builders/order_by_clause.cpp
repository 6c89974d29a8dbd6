// ORDER BY list: one sort term per element of an order entry.
#include "clause_support.hpp"
#include "clause_builder.hpp"
#include "sentence_mapper/model_and_matching/keywords.hpp"

namespace sm {

using namespace pybind11::literals;
using namespace clauses;

namespace {

// Asks for keywords of one type only, with a match threshold of 100, and returns the text of the
// keywords it found.
py::object keyword_of_type(py::handle locale, py::handle word, const char* keyword_type, py::handle synonyms_df) {
    py::list types;
    types.append(keyword_type);
    return sm::late::identify_keywords(locale, word, "match_probability_threshold"_a = 100,
        zv::omitted(py::bool_(false)), "include_keyword_types"_a = types, "synonyms_df"_a = synonyms_df).keywords_text;
}

// The (prefix, suffix) the select list wrapped this element's term in.
std::pair<py::object, py::object> recorded_wrapping(py::handle aggregated_select_elements, py::handle key) {
    // If the select list wrapped this element, for example in ("MAX(", ")"), the same wrapping is
    // returned, so ORDER BY sorts on MAX(T.c), the value actually selected. Otherwise both parts
    // are empty.
    if (!aggregated_select_elements.is_none() &&
        py::reinterpret_borrow<py::object>(aggregated_select_elements).contains(key)) {
        py::object wrapping = aggregated_select_elements[key];
        return {wrapping[py::int_(0)], wrapping[py::int_(1)]};
    }
    return {py::str(""), py::str("")};
}

}  // namespace

ClauseAdded ClauseBuilder::add_schema_element_to_order_by_clause(
    py::object executable_command_type, py::object order_by_clause, py::object one_schema_element_for_order_by_clause,
    py::object order_by_clause_elements_added_count, py::list order_by_clause_elements_added,
    py::object aggregated_select_elements) {
    auto& keys = order_by_clause_elements_added;
    long count = order_by_clause_elements_added_count.cast<long>();

    // The keys list persists across calls, as in GROUP BY, so each element is sorted on at most
    // once.
    for (py::handle element : one_schema_element_for_order_by_clause) {
        const bool is_entity = is_entity_type_element(element);
        if (!is_entity && !is_attribute_element(element)) continue;
        py::object var, key, modifiers;
        if (is_entity) {
            var = element.attr("schema_entity_type_var_name");
            key = var;
            modifiers = element.attr("schema_entity_type_modifiers");
        } else {
            var = element.attr("schema_attribute_var_name");
            key = py::make_tuple(element.attr("schema_attribute_subject_name"), element.attr("schema_attribute_name"));
            modifiers = element.attr("schema_attribute_modifiers");
        }
        if (zv::is_blank(var) || keys.contains(key)) continue;

        // "top" asks for the largest first, like "descending".
        py::str direction("");
        // Every word of every modifier phrase is checked. Any "descending" or "top" sets DESC, and
        // nothing sets it back. An empty direction leaves the database's default order.
        for (py::handle phrase : modifiers) {
            for (py::handle word : phrase) {
                py::object order_keyword =
                    keyword_of_type(context_.locale, word, "order_type", context_.synonyms_df);
                py::object limit_keyword =
                    keyword_of_type(context_.locale, word, "limit_operand", context_.synonyms_df);
                if (zv::eq(order_keyword, py::str("descending")) || zv::eq(limit_keyword, py::str("top"))) {
                    direction = py::str("DESC");
                }
            }
        }

        if (is_rql(executable_command_type)) {
            ++count;
            // RQL sorts on the variable name. When no direction is set, the term ends in a single
            // space.
            order_by_clause = cat(order_by_clause, separator(count), var, " ", direction);
            keys.append(key);
        } else if (is_sql(executable_command_type) && is_entity) {
            py::object table = entity_table(element.attr("schema_entity_type_name"), context_.schema_entity_types);
            // An entity type sorts on its table's first key column. If no key is found, it falls
            // back to a column named "id".
            py::object key_column = primary_key(table).name;
            if (key_column.is_none()) key_column = py::str("id");
            ++count;
            auto [prefix, suffix] = recorded_wrapping(aggregated_select_elements, key);
            order_by_clause = cat(order_by_clause, separator(count), prefix, quote(table), ".", quote(key_column),
                                  suffix, " ", direction);
            keys.append(key);
        } else if (is_sql(executable_command_type)) {
            ++count;
            auto [prefix, suffix] = recorded_wrapping(aggregated_select_elements, key);
            py::object subject = element.attr("schema_attribute_subject_name");
            py::object table = quote(entity_table(subject, context_.schema_entity_types));
            py::object column = quote(
                attribute_column(subject, element.attr("schema_attribute_name"), context_.schema_entity_attributes));
            order_by_clause = cat(order_by_clause, separator(count), prefix, table, ".", column, suffix, " ", direction);
            keys.append(key);
        }
    }
    return {order_by_clause, py::int_(count), order_by_clause_elements_added};
}

}  // namespace sm
