// Composition of one sentence schema into an executable RQL or SQL command:
// every clause builder over the schema's element lists, then the clauses in
// the order each dialect requires.
#include "clause_support.hpp"
#include "sentence_mapper/module.hpp"
#include "sentence_mapper/query_conversion/query_conversion.hpp"

#include <cmath>
#include <optional>
#include <string>

namespace sm {

using namespace pybind11::literals;

namespace {

std::string text(py::handle value) { return value.cast<std::string>(); }

// The number after LIMIT comes from the host entity or the user's words, so
// only a whole non-negative number is written; anything else sets no limit.
std::optional<std::string> limit_text(py::handle value) {
    if (PyBool_Check(value.ptr())) return std::nullopt;
    if (PyLong_Check(value.ptr())) {
        // A number past what a database reads after LIMIT asks for no limit.
        int overflow = 0;
        long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow != 0 || number < 0) return std::nullopt;
        return zv::str(value);
    }
    if (PyFloat_Check(value.ptr())) {
        double number = value.cast<double>();
        if (!std::isfinite(number) || number < 0 || number != std::floor(number)) return std::nullopt;
        return std::to_string(static_cast<long long>(number));
    }
    if (zv::is_str(value)) {
        std::string digits = text(value);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        return digits;
    }
    return std::nullopt;
}

py::handle line_break_runs() {
    return zv::cached([] { return py::module_::import("re").attr("compile")("\n[ \t]*(?:\n[ \t]*){2,}"); });
}

const std::string kRule(62, '_');

}  // namespace

ComposedCommand QueryConversion::compose_executable_query_command(py::object SRO_sentence_schema) {
    py::object executable_command_type = SRO_sentence_schema.attr("sentence_executable_command_type");
    py::object subjects = SRO_sentence_schema.attr("sentence_schema_subjects");
    py::object objects = SRO_sentence_schema.attr("sentence_schema_objects");
    py::object relations = SRO_sentence_schema.attr("sentence_schema_relations");
    py::object attributes = SRO_sentence_schema.attr("sentence_schema_attributes");
    py::object orders = SRO_sentence_schema.attr("sentence_schema_orders");
    py::object groups = SRO_sentence_schema.attr("sentence_schema_groups");

    std::string sentence_executable_command;
    py::object any_clause = py::str(""), any_count = py::int_(0);
    py::list any_added, labels;
    py::object row_limit = py::none();
    py::dict aggregated_select_elements;
    py::object order_by_clause = py::str(""), order_by_count = py::int_(0);
    py::list order_by_added;
    py::object group_by_clause = py::str(""), group_by_count = py::int_(0);
    py::list group_by_added;
    py::object from_clause = py::str(""), from_count = py::int_(0);
    py::list from_added;
    py::object where_clause = py::str(""), where_count = py::int_(0);
    py::list where_added;

    // Select list. The elements the summary logic looks through: attributes first.
    py::object all_elements = attributes + subjects + objects;
    auto select_pass = [&](py::handle list, const char* element_type, bool with_aggregates) {
        for (py::handle group : list) {
            AnyClauseAdded r = add_schema_element_to_any_clause(
                executable_command_type, any_clause, py::reinterpret_borrow<py::object>(group), any_count, any_added,
                labels, schema_entity_types, schema_entity_attributes, py::str(element_type), groups, all_elements,
                true, with_aggregates ? py::object(aggregated_select_elements) : py::object(py::none()));
            any_clause = r.any_clause;
            any_count = r.any_clause_elements_added_count;
            any_added = py::list(r.any_clause_elements_added);
            labels = py::list(r.any_clause_elements_labels_added);
            if (zv::truthy(r.row_limit)) row_limit = r.row_limit;
        }
    };
    select_pass(subjects, "entity_type", true);
    select_pass(objects, "entity_type", true);
    select_pass(relations, "relation_type", false);
    select_pass(attributes, "attribute_type", true);

    for (py::handle group : orders) {
        ClauseAdded r = add_schema_element_to_order_by_clause(executable_command_type, order_by_clause,
                                                            py::reinterpret_borrow<py::object>(group), order_by_count,
                                                            order_by_added, schema_entity_types,
                                                            aggregated_select_elements);
        order_by_clause = r.clause;
        order_by_count = r.elements_added_count;
        order_by_added = py::list(r.elements_added);
    }
    for (py::handle group : groups) {
        ClauseAdded r = add_schema_element_to_group_by_clause(executable_command_type, group_by_clause,
                                                            py::reinterpret_borrow<py::object>(group), group_by_count,
                                                            group_by_added, schema_entity_types);
        group_by_clause = r.clause;
        group_by_count = r.elements_added_count;
        group_by_added = py::list(r.elements_added);
    }
    sm::log(1.5, "sentence_executable_command_any_clause_labels :", labels);

    auto from_pass = [&](py::handle list, const char* element_type) {
        for (py::handle group : list) {
            ClauseAdded r = add_schema_element_to_from_clause(executable_command_type, from_clause,
                                                            py::reinterpret_borrow<py::object>(group), from_count,
                                                            from_added, py::str(element_type));
            from_clause = r.clause;
            from_count = r.elements_added_count;
            from_added = py::list(r.elements_added);
        }
    };
    from_pass(subjects, "entity_type");
    from_pass(objects, "entity_type");
    from_pass(relations, "relation_type");

    auto where_pass = [&](py::handle list, const char* element_type, bool with_attributes_table, bool log_first) {
        for (py::handle group : list) {
            if (log_first) {
                sm::log(1.5, "");
                sm::log(1.5, "sentence_schema_attributes", sentence_schema_attributes);
            }
            ClauseAdded r = add_schema_element_to_where_clause(
                executable_command_type, where_clause, py::reinterpret_borrow<py::object>(group), where_count,
                where_added, py::str(element_type),
                with_attributes_table ? schema_entity_attributes : py::object());
            where_clause = r.clause;
            where_count = r.elements_added_count;
            where_added = py::list(r.elements_added);
        }
    };
    where_pass(relations, "relation_type", false, false);
    where_pass(subjects, "entity_type", true, false);
    where_pass(objects, "entity_type", true, false);
    where_pass(attributes, "attribute_type", true, true);

    // One LIMIT at most; the select list's own limit wins over the entity's.
    std::string limit_clause;
    if (entity && !entity.is_none()) {
        py::object entity_limit = entity.attr("row_limit");
        if (zv::truthy(entity_limit))
            if (auto digits = limit_text(entity_limit)) limit_clause = " LIMIT " + *digits;
    }
    if (zv::truthy(row_limit))
        if (auto digits = limit_text(row_limit)) limit_clause = " LIMIT " + *digits;

    std::string select = text(any_clause), where = text(where_clause), from = text(from_clause);
    std::string order_by = text(order_by_clause), group_by = text(group_by_clause);
    if (clauses::is_rql(executable_command_type)) {
        if (!where.empty()) where = " WHERE \n" + where;
        if (!group_by.empty()) {
            order_by = " ORDERBY " + group_by;
            group_by = " GROUPBY " + group_by;
        } else if (!order_by.empty()) {
            order_by = " ORDERBY " + order_by;
        }
        if (select.empty())
            sentence_executable_command = " ";
        else
            sentence_executable_command = "Any " + select + "\n\n" + group_by + "\n\n" + order_by + "\n\n" +
                                          limit_clause + "\n\n" + where + "\n\n";
    } else if (clauses::is_sql(executable_command_type)) {
        std::string select_text = select.empty() ? "SELECT * " : "SELECT " + select;
        if (!where.empty()) where = " WHERE \n" + where;
        if (!from.empty()) from = " FROM " + from;
        // A summary without GROUP BY answers one row: there is nothing to
        // order, and an ORDER BY MAX(x) there is rejected by the databases.
        if (group_by.empty() && py::len(aggregated_select_elements) > 0) order_by.clear();
        if (!order_by.empty()) order_by = " ORDER BY " + order_by;
        if (!group_by.empty()) group_by = " GROUP BY " + group_by;
        if (from.empty())
            sentence_executable_command = " ";
        else
            sentence_executable_command = select_text + "\n\n" + from + "\n\n" + where + "\n\n" + group_by + "\n\n" +
                                          order_by + "\n\n" + limit_clause + "\n\n";
    }
    return {py::str(sentence_executable_command), labels};
}

py::object QueryConversion::create_SRO_sentence_schema(
    py::object SRO_sentence_schema_to_create_sentence_executable_command, bool create_executable_commands) {
    py::object& schema = SRO_sentence_schema_to_create_sentence_executable_command;
    if (create_executable_commands) {
        ComposedCommand composed = compose_executable_query_command(schema);
        py::object command = composed.sentence_executable_command;
        if (zv::is_str(command)) {
            command = command.attr("replace")("\r\n", "\n").attr("replace")("\r", "\n");
            command = line_break_runs().attr("sub")("\n\n", command);
        }
        schema.attr("sentence_executable_command") = command;
        schema.attr("sentence_executable_command_any_clause_labels") = composed.sentence_executable_command_labels;
    }
    sm::log(2, kRule);
    sm::log(2, kRule);
    sm::log(2, "RQL executable_command_for_one_sentence_list created: ", schema);
    sm::log(2, " for SVO_sub_sentences_structures_in_a_sentence:", SVO_sub_sentences_structures_in_a_sentence);
    sm::log(2, "");
    sm::log(2, "sentence_schema_subjects :", sentence_schema_subjects);
    sm::log(2, "sentence_schema_relations :", sentence_schema_relations);
    sm::log(2, "sentence_schema_objects :", sentence_schema_objects);
    sm::log(2, "sentence_schema_attributes :", sentence_schema_attributes);
    sm::log(2, "");
    sm::log(2, kRule);
    sm::log(2, kRule);
    return schema;
}

}  // namespace sm
