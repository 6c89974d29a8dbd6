// Composition of one sentence schema into an executable RQL or SQL command:
// every clause builder over the schema's element lists, then the clauses in
// the order each dialect requires.
#include "clause_support.hpp"
#include "sentence_mapper/module.hpp"
#include "clause_builder.hpp"

#include <cmath>
#include <optional>
#include <string>

namespace sm {

using namespace pybind11::literals;

namespace {

// Converts a Python value to std::string; a value that pybind11 cannot convert raises a cast
// error, so each clause text must be text by the time it gets here.
std::string text(py::handle value) { return value.cast<std::string>(); }

// The number after LIMIT comes from the host entity or the user's words, so
// only a whole non-negative number is written; anything else sets no limit.
std::optional<std::string> limit_text(py::handle value) {
    // Python's bool is a subclass of int, so without this test True would pass the integer branch
    // below and be written after LIMIT as its own text.
    if (PyBool_Check(value.ptr())) return std::nullopt;
    if (PyLong_Check(value.ptr())) {
        // A number past what a database reads after LIMIT asks for no limit.
        int overflow = 0;
        // The overflow flag is set when the integer does not fit in a long long, and the result is
        // then -1. For example, 2**70 sets the flag and gives no limit. A real -1 is told apart
        // from an error by checking whether an exception is pending.
        long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow != 0 || number < 0) return std::nullopt;
        return zv::str(value);
    }
    if (PyFloat_Check(value.ptr())) {
        double number = value.cast<double>();
        // A float counts only if it is a whole, finite, non-negative number: 10.0 gives "10",
        // while 10.5, -3.0, inf and nan give no limit.
        if (!std::isfinite(number) || number < 0 || number != std::floor(number)) return std::nullopt;
        return std::to_string(static_cast<long long>(number));
    }
    if (zv::is_str(value)) {
        std::string digits = text(value);
        // Only ASCII digits are accepted, so "12" and "007" are kept as written, while "", " 12",
        // "-1" and "1e3" give no limit.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        return digits;
    }
    return std::nullopt;
}

// This matches three or more line breaks in a row, where only spaces or tabs stand between them;
// create_SRO_sentence_schema turns each such run into one blank line.
py::handle line_break_runs() {
    return zv::cached([] { return zv::lib::re_compile()("\n[ \t]*(?:\n[ \t]*){2,}"); });
}

// A line of 62 underscores, used to frame the level-2 log block in create_SRO_sentence_schema.
const std::string kRule(62, '_');

// A clause on its way: its text, the number of elements in it and their keys.
struct ClauseText {
    // The count starts at 0, so the first element the builder adds reaches separator with 1 and
    // gets " " rather than " , ".
    py::object text = py::str("");
    py::object count = py::int_(0);
    py::list added;

    // The builder returns the whole clause built so far, not just the new part, so each call
    // replaces all three fields instead of adding to them.
    void take(const ClauseAdded& r) {
        text = r.clause;
        count = r.elements_added_count;
        added = py::list(r.elements_added);
    }
};

// One composition: every clause builder over one sentence schema's element
// lists, then the clauses in the order the dialect requires.
class CommandComposition {
public:
    // The element lists and the dialect are read from the schema once, here. context_ is a
    // reference into the builder, so the builder must outlive this object.
    CommandComposition(ClauseBuilder& builder, py::handle schema)
        : builder_(builder),
          context_(builder.context()),
          executable_command_type(schema.attr("sentence_executable_command_type")),
          subjects(schema.attr("sentence_schema_subjects")),
          objects(schema.attr("sentence_schema_objects")),
          relations(schema.attr("sentence_schema_relations")),
          attributes(schema.attr("sentence_schema_attributes")),
          orders(schema.attr("sentence_schema_orders")),
          groups(schema.attr("sentence_schema_groups")) {}

    ComposedCommand run();

private:
    void add_to_select_list(py::handle list, const char* element_type, bool with_aggregates);
    void compose_order_by_and_group_by();
    void add_to_from_clause(py::handle list, const char* element_type);
    void add_to_where_clause(py::handle list, const char* element_type, bool with_attributes_table, bool log_first);
    std::string limit_clause() const;
    std::string assemble() const;

    ClauseBuilder& builder_;
    const ConversionContext& context_;
    const py::object executable_command_type;
    const py::object subjects, objects, relations, attributes, orders, groups;

    // State of the select list. labels collects the label of each element across all four element
    // lists.
    py::object any_clause = py::str(""), any_count = py::int_(0);
    py::list any_added, labels;
    // Stays None unless a select-list element reports a row limit that tests true.
    py::object row_limit = py::none();
    // Passed to the select-list builder for entity and attribute elements. The order-by builder
    // later reads the (prefix, suffix) wrapping stored here under each element's key. If it is
    // non-empty, assemble also drops the SQL ORDER BY.
    py::dict aggregated_select_elements;
    // Set in run before any select-list call, so the summary logic sees attributes, then subjects,
    // then objects.
    py::object all_elements;
    ClauseText order_by, group_by, from, where;
};

// Relation elements pass None instead of the aggregate dict, so no wrapping is recorded for them.
void CommandComposition::add_to_select_list(py::handle list, const char* element_type, bool with_aggregates) {
    for (py::handle group : list) {
        AnyClauseAdded r = builder_.add_schema_element_to_any_clause(
            executable_command_type, any_clause, py::reinterpret_borrow<py::object>(group), any_count, any_added,
            labels, py::str(element_type), groups, all_elements, true,
            with_aggregates ? py::object(aggregated_select_elements) : py::object(py::none()));
        any_clause = r.any_clause;
        any_count = r.any_clause_elements_added_count;
        any_added = py::list(r.any_clause_elements_added);
        labels = py::list(r.any_clause_elements_labels_added);
        // A later element's limit replaces an earlier one, but a limit that tests false never
        // clears one already found.
        if (zv::truthy(r.row_limit)) row_limit = r.row_limit;
    }
}

// Must run after the select list, because order-by terms reuse the aggregate wrappings the select
// list stored in aggregated_select_elements.
void CommandComposition::compose_order_by_and_group_by() {
    for (py::handle group : orders) {
        order_by.take(builder_.add_schema_element_to_order_by_clause(
            executable_command_type, order_by.text, py::reinterpret_borrow<py::object>(group), order_by.count,
            order_by.added, aggregated_select_elements));
    }
    for (py::handle group : groups) {
        group_by.take(builder_.add_schema_element_to_group_by_clause(
            executable_command_type, group_by.text, py::reinterpret_borrow<py::object>(group), group_by.count,
            group_by.added));
    }
}

void CommandComposition::add_to_from_clause(py::handle list, const char* element_type) {
    for (py::handle group : list) {
        from.take(builder_.add_schema_element_to_from_clause(executable_command_type, from.text,
                                                             py::reinterpret_borrow<py::object>(group), from.count,
                                                             from.added, py::str(element_type)));
    }
}

// When log_first is set, the context's attribute list is logged before every group, not only
// before the first one.
void CommandComposition::add_to_where_clause(py::handle list, const char* element_type, bool with_attributes_table,
                                             bool log_first) {
    for (py::handle group : list) {
        if (log_first) {
            sm::log(1.5, "");
            sm::log(1.5, "sentence_schema_attributes", context_.sentence_schema_attributes);
        }
        where.take(builder_.add_schema_element_to_where_clause(executable_command_type, where.text,
                                                               py::reinterpret_borrow<py::object>(group), where.count,
                                                               where.added, py::str(element_type),
                                                               with_attributes_table));
    }
}

// One LIMIT at most; the select list's own limit wins over the entity's.
std::string CommandComposition::limit_clause() const {
    // The entity's limit is set first and the select list's limit then overwrites it. For example,
    // an entity limit of 50 and a select-list limit of 5 give " LIMIT 5". If the select-list limit
    // is "abc", limit_text rejects it and " LIMIT 50" stays.
    std::string limit;
    const py::object& entity = context_.entity;
    if (entity && !entity.is_none()) {
        py::object entity_limit = entity.attr("row_limit");
        if (zv::truthy(entity_limit))
            if (auto digits = limit_text(entity_limit)) limit = " LIMIT " + *digits;
    }
    if (zv::truthy(row_limit))
        if (auto digits = limit_text(row_limit)) limit = " LIMIT " + *digits;
    return limit;
}

std::string CommandComposition::assemble() const {
    const std::string limit = limit_clause();
    std::string select_text = text(any_clause), where_text = text(where.text), from_text = text(from.text);
    std::string order_by_text = text(order_by.text), group_by_text = text(group_by.text);
    // In RQL, a group-by list also becomes the sort order and replaces any order-by terms. For
    // example, group-by text " X" with order-by text " Y" gives " GROUPBY  X" and " ORDERBY  X".
    // RQL has no FROM, and an empty select list gives the command " ".
    if (clauses::is_rql(executable_command_type)) {
        if (!where_text.empty()) where_text = " WHERE \n" + where_text;
        if (!group_by_text.empty()) {
            order_by_text = " ORDERBY " + group_by_text;
            group_by_text = " GROUPBY " + group_by_text;
        } else if (!order_by_text.empty()) {
            order_by_text = " ORDERBY " + order_by_text;
        }
        if (select_text.empty()) return " ";
        // The parts go in this order: Any, GROUPBY, ORDERBY, LIMIT, WHERE. Empty parts leave runs
        // of blank lines, which create_SRO_sentence_schema collapses.
        return "Any " + select_text + "\n\n" + group_by_text + "\n\n" + order_by_text + "\n\n" + limit + "\n\n" +
               where_text + "\n\n";
    }
    if (clauses::is_sql(executable_command_type)) {
        // An SQL query with no select terms selects every column, but one with no FROM tables is
        // not written at all: it gives " ".
        std::string select = select_text.empty() ? "SELECT * " : "SELECT " + select_text;
        if (!where_text.empty()) where_text = " WHERE \n" + where_text;
        if (!from_text.empty()) from_text = " FROM " + from_text;
        // A summary without GROUP BY answers one row: there is nothing to
        // order, and an ORDER BY MAX(x) there is rejected by the databases.
        if (group_by_text.empty() && py::len(aggregated_select_elements) > 0) order_by_text.clear();
        if (!order_by_text.empty()) order_by_text = " ORDER BY " + order_by_text;
        if (!group_by_text.empty()) group_by_text = " GROUP BY " + group_by_text;
        if (from_text.empty()) return " ";
        return select + "\n\n" + from_text + "\n\n" + where_text + "\n\n" + group_by_text + "\n\n" +
               order_by_text + "\n\n" + limit + "\n\n";
    }
    // For a dialect that is neither RQL nor SQL, the command is empty.
    return "";
}

ComposedCommand CommandComposition::run() {
    // Select list. The elements the summary logic looks through: attributes first.
    all_elements = attributes + subjects + objects;
    add_to_select_list(subjects, "entity_type", true);
    add_to_select_list(objects, "entity_type", true);
    add_to_select_list(relations, "relation_type", false);
    add_to_select_list(attributes, "attribute_type", true);

    compose_order_by_and_group_by();
    sm::log(1.5, "sentence_executable_command_any_clause_labels :", labels);

    // Subjects and objects are listed before relations, so the relation pass finds their entity
    // types already recorded and does not list their tables twice.
    add_to_from_clause(subjects, "entity_type");
    add_to_from_clause(objects, "entity_type");
    add_to_from_clause(relations, "relation_type");

    // Relations come first and are passed with_attributes_table false. Entity types and attributes
    // are passed true.
    add_to_where_clause(relations, "relation_type", false, false);
    add_to_where_clause(subjects, "entity_type", true, false);
    add_to_where_clause(objects, "entity_type", true, false);
    add_to_where_clause(attributes, "attribute_type", true, true);

    // Returns the command text together with the select-list labels, in the order the elements
    // were added.
    return {py::str(assemble()), labels};
}

}  // namespace

// A new composition is made on every call, so no clause state carries over from one schema to the
// next.
ComposedCommand ClauseBuilder::compose_executable_query_command(py::object SRO_sentence_schema) {
    CommandComposition composition(*this, SRO_sentence_schema);
    return composition.run();
}

py::object ClauseBuilder::create_SRO_sentence_schema(
    py::object SRO_sentence_schema_to_create_sentence_executable_command, bool create_executable_commands) {
    py::object& schema = SRO_sentence_schema_to_create_sentence_executable_command;
    // When no command is asked for, the schema is returned unchanged and only logged.
    if (create_executable_commands) {
        ComposedCommand composed = compose_executable_query_command(schema);
        py::object command = composed.sentence_executable_command;
        if (zv::is_str(command)) {
            // "\r\n" must be replaced before a lone "\r". Done the other way round, each "\r\n"
            // would become "\n\n".
            command = command.attr("replace")("\r\n", "\n").attr("replace")("\r", "\n");
            command = line_break_runs().attr("sub")("\n\n", command);
        }
        // The command is stored even when it is not text; in that case it is left exactly as
        // composed.
        schema.attr("sentence_executable_command") = command;
        schema.attr("sentence_executable_command_any_clause_labels") = composed.sentence_executable_command_labels;
    }
    sm::log(2, kRule);
    sm::log(2, kRule);
    sm::log(2, "RQL executable_command_for_one_sentence_list created: ", schema);
    sm::log(2, " for SVO_sub_sentences_structures_in_a_sentence:",
            context_.SVO_sub_sentences_structures_in_a_sentence);
    sm::log(2, "");
    sm::log(2, "sentence_schema_subjects :", context_.sentence_schema_subjects);
    sm::log(2, "sentence_schema_relations :", context_.sentence_schema_relations);
    sm::log(2, "sentence_schema_objects :", context_.sentence_schema_objects);
    sm::log(2, "sentence_schema_attributes :", context_.sentence_schema_attributes);
    sm::log(2, "");
    sm::log(2, kRule);
    sm::log(2, kRule);
    return schema;
}

}  // namespace sm
