// The WHERE builder of the command composition: relation joins, entity-type
// restrictions with their constrained values, and attribute conditions.
#include "sentence_mapper/module.hpp"
#include "clause_builder.hpp"
#include "clause_support.hpp"
#include "where_condition.hpp"
#include "sentence_mapper/model_and_matching/attribute_names.hpp"
#include "sentence_mapper/model_and_matching/keywords.hpp"
#include "sentence_mapper/model_and_matching/text_matching.hpp"
#include "sentence_mapper/schema_resolution/metadata_lookups.hpp"

#include <optional>
#include <string>
#include <vector>

namespace sm {

using namespace pybind11::literals;

namespace {

using clauses::attribute_column;
using clauses::entity_table;
using clauses::first_value;
using clauses::has_column;

// The WHERE accumulator of one builder call, as C++ values.
struct WhereAccumulator {
    // Clause text written so far; each adder appends one line per condition.
    std::string text;
    // Number of conditions written so far. A value of 1 right after an increment marks the first
    // condition, which takes a leading space instead of a separator.
    long count = 0;
    // Keys of elements already written, shared with the caller. Relations use (name, subject
    // variable, object variable), entity types their variable, and attributes (subject, name,
    // modifiers); an element whose key is here is skipped.
    py::list added;
};

// Non-string element types never match, so no adder runs for them.
bool names_kind(py::handle element_type, const char* kind) {
    return zv::is_str(element_type) && clauses::contains(element_type, kind);
}

// Throws py::cast_error when the value is not a Python string.
std::string text(py::handle value) { return value.cast<std::string>(); }

std::string quoted(py::handle identifier) { return zv::str(clauses::quote(identifier)); }

py::handle sqlalchemy_inspect() {
    return zv::lib::sqlalchemy_inspect();
}

py::handle deepcopy() {
    return zv::lib::deepcopy();
}

// Row mask of the frame where the column equals the value; callers combine masks with __and__ and
// use them to select rows.
py::object column_equals(py::handle frame, const char* column, py::handle value) {
    return frame[py::str(column)].attr("__eq__")(value);
}

// A join-column cell is a list of column names; a list written as text is
// read as one, and anything else (a missing cell) holds no columns.
py::list join_columns(py::handle cell) {
    // A tuple is copied into a list as well.
    if (PyList_Check(cell.ptr()) || PyTuple_Check(cell.ptr())) return py::list(py::reinterpret_borrow<py::object>(cell));
    if (zv::is_str(cell)) return py::list(sm::late::_normalize_attribute_name_list(cell));
    return py::list();
}

// Unset means an empty handle, None, or any falsy value such as an empty string.
bool is_unset(const py::object& name) { return !name || name.is_none() || !zv::truthy(name); }

// Foreign keys of a table's model, in column order: (column, referenced table, referenced column).
std::vector<std::vector<py::object>> foreign_keys_of(py::handle model) {
    std::vector<std::vector<py::object>> keys;
    for (py::handle column : sqlalchemy_inspect()(model).attr("columns")) {
        for (py::handle fk : column.attr("foreign_keys")) {
            py::object referenced = fk.attr("column");
            keys.push_back({column.attr("name"), referenced.attr("table").attr("name"), referenced.attr("name")});
        }
    }
    return keys;
}

// The join of a many-to-many relation through its relation table.
std::string relation_table_join(const py::object& relation_table, const py::object& subject_table,
                                const py::object& object_table) {
    // For each side, the relation-table column that points at it and the column of that side it
    // points at.
    py::object subject_link, subject_key, object_link, object_key;
    try {
        py::object model = sm::call("vq_obtain_model_by_name", relation_table);
        if (zv::truthy(model)) {
            auto keys = foreign_keys_of(model);
            for (const auto& key : keys) {
                // The first key referencing the subject table goes to the subject. The else stops
                // one key from serving both sides when subject and object are the same table, so
                // the next such key goes to the object.
                if (zv::eq(key[1], subject_table) && is_unset(subject_link)) {
                    subject_link = key[0];
                    subject_key = key[2];
                } else if (zv::eq(key[1], object_table) && is_unset(object_link)) {
                    object_link = key[0];
                    object_key = key[2];
                }
            }
            // If either side stayed unmatched, both sides are replaced by the first two keys in
            // column order. With fewer than two keys, a side that was matched keeps its match.
            if ((is_unset(subject_link) || is_unset(object_link)) && keys.size() >= 2) {
                subject_link = keys[0][0];
                subject_key = keys[0][2];
                object_link = keys[1][0];
                object_key = keys[1][2];
            }
        }
    } catch (py::error_already_set& e) {
        // Only errors that zv::is_ordinary accepts are swallowed, leaving the names unset for the
        // defaults below; all others propagate.
        if (!zv::is_ordinary(e)) throw;
    }
    // Links still unset fall back to eid_from and eid_to.
    if (is_unset(subject_link)) subject_link = py::str("eid_from");
    if (is_unset(object_link)) object_link = py::str("eid_to");
    // A table without a model, without a key column or whose lookup fails keys on cw_eid.
    if (is_unset(subject_key)) subject_key = clauses::primary_key(subject_table).name;
    if (is_unset(object_key)) object_key = clauses::primary_key(object_table).name;
    if (is_unset(subject_key)) subject_key = py::str("cw_eid");
    if (is_unset(object_key)) object_key = py::str("cw_eid");
    const std::string relation = quoted(relation_table);
    // Produces "subject.key = relation.subject_link  AND object.key = relation.object_link ", with
    // each name passed through clauses::quote.
    return quoted(subject_table) + "." + quoted(subject_key) + " = " + relation + "." + quoted(subject_link) + " " +
           " AND " + quoted(object_table) + "." + quoted(object_key) + " = " + relation + "." + quoted(object_link) +
           " ";
}

// Adds one join condition per relation of the group. In RQL it is written as "subject_var relation
// object_var"; in SQL as equalities between columns of the two tables, or through the relation
// table.
void add_relations(const ConversionContext& qc, const py::object& command_type, WhereAccumulator& acc,
                   py::handle group) {
    const bool rql = clauses::is_rql(command_type);
    const bool sql = clauses::is_sql(command_type);
    for (py::handle relation : group) {
        py::object S = relation.attr("schema_relation_subject_name");
        py::object Sv = relation.attr("schema_relation_subject_var_name");
        py::object R = relation.attr("schema_relation_name");
        py::object O = relation.attr("schema_relation_object_name");
        py::object Ov = relation.attr("schema_relation_object_var_name");
        py::tuple key = py::make_tuple(R, Sv, Ov);
        // Deduplication comes before the blank check, so a key seen earlier is skipped even if it
        // is blank here.
        if (acc.added.contains(key)) continue;
        if (zv::is_blank(R) || zv::is_blank(Sv) || zv::is_blank(Ov)) continue;

        if (rql) {
            ++acc.count;
            acc.text += (acc.count == 1 ? " " : " , ") + text(Sv) + " " + text(R) + " " + text(Ov) + "\n";
            acc.added.append(key);
            continue;
        }
        // A command type that is neither RQL nor SQL adds nothing for relations.
        if (!sql) continue;

        const py::object& relations = qc.schema_relations;
        // Selects the schema relation rows for this exact subject, relation and object; only the
        // first row is read.
        py::object rows = relations[column_equals(relations, "SUBJECT_ENTITY_TYPE_NAME", S)
                                        .attr("__and__")(column_equals(relations, "ENTITY_RELATION_NAME", R))
                                        .attr("__and__")(column_equals(relations, "OBJECT_ENTITY_TYPE_NAME", O))];
        const bool has_rows = py::len(rows) > 0;
        bool through_relation_table = false;
        // Cardinalities "**", "+*" and "*+" are joined through the relation table, whatever column
        // lists the row has.
        if (has_column(relations, "CARDINALITY") && has_rows) {
            py::object cardinality = first_value(rows, "CARDINALITY");
            for (const char* code : {"**", "+*", "*+"})
                if (zv::eq(cardinality, py::str(code))) through_relation_table = true;
        }
        py::list subject_columns, object_columns;
        // For other cardinalities, the first row's column lists, when present, give a direct join
        // between the two tables.
        if (!through_relation_table && has_column(relations, "SUBJECT_ENTITY_TYPE_COLUMNS") &&
            has_column(relations, "OBJECT_ENTITY_TYPE_COLUMNS") && has_rows) {
            subject_columns = join_columns(first_value(rows, "SUBJECT_ENTITY_TYPE_COLUMNS"));
            object_columns = join_columns(first_value(rows, "OBJECT_ENTITY_TYPE_COLUMNS"));
        }
        // The identity relation writes nothing and is not recorded, even though its rows were
        // looked up.
        if (zv::eq(R, py::str("identity"))) continue;

        py::object relation_table = clauses::relation_table(R, relations, S, O);
        py::object object_table = entity_table(O, qc.schema_entity_types);
        py::object subject_table = entity_table(S, qc.schema_entity_types);

        // The count rises before the join is built, so the first relation written takes a single
        // space and each later one " AND ".
        ++acc.count;
        std::string separator = acc.count == 1 ? " " : " AND ";
        std::string join;
        if (py::len(subject_columns) > 0) {
            // Columns pair by position: subject ["a", "b"] with object ["x", "y"] gives S.a = O.x
            // AND S.b = O.y. The object list is indexed up to the subject list's length.
            for (std::size_t i = 0; i < py::len(subject_columns); ++i) {
                if (i > 0) join += " AND ";
                join += quoted(subject_table) + "." + quoted(subject_columns[i]) + " = " + quoted(object_table) + "." +
                        quoted(object_columns[i]);
            }
        } else {
            // With no direct columns (many-to-many cardinality, no columns in the schema, or no
            // matching row), the join goes through the relation table.
            join = relation_table_join(relation_table, subject_table, object_table);
        }
        acc.text += separator + join + "\n";
        acc.added.append(key);
    }
}

// Non-strings are turned into text, so a constraint value 3 is matched and written as "3".
std::string text_form(py::handle value) { return zv::is_str(value) ? text(value) : zv::str(value); }

// In RQL, first declares each entity variable as "var is Type". Then, in RQL or SQL, any modifier
// word that matches an allowed value of one of the type's attribute constraints adds an equality
// on that attribute.
void add_entity_types(const ConversionContext& qc, const py::object& command_type, WhereAccumulator& acc,
                      py::handle group, const py::object& schema_entity_attributes) {
    const bool rql = clauses::is_rql(command_type);
    const bool sql = clauses::is_sql(command_type);
    for (py::handle element : group) {
        py::object name = element.attr("schema_entity_type_name");
        py::object var = element.attr("schema_entity_type_var_name");
        // Only the RQL branch records the variable in added.
        if (acc.added.contains(var) || zv::is_blank(name) || zv::is_blank(var)) continue;
        if (rql) {
            ++acc.count;
            acc.text += (acc.count == 1 ? " " : " , ") + text(var) + " is " + text(name) + "\n";
            acc.added.append(var);
        }
        for (py::handle modifier : element.attr("schema_entity_type_modifiers")) {
            // Each distinct word of each modifier is tried against every constraint cell of the
            // type.
            for (py::handle word : sm::call("vq_unique_list", modifier)) {
                py::object rows = schema_entity_attributes[column_equals(schema_entity_attributes, "ENTITY_TYPE_NAME", name)];
                if (py::len(rows) == 0) continue;
                py::list constraints(rows[py::str("CONSTRAINT_VALUE")].attr("tolist")());
                for (std::size_t row = 0; row < py::len(constraints); ++row) {
                    py::object cell = constraints[row];
                    // Only non-empty text cells can hold a constraint; all other cells are
                    // skipped.
                    if (!zv::is_str(cell) || py::len(cell) == 0) continue;
                    // A cell that does not hold valid values, or a value that
                    // cannot be written, adds nothing and leaves the clause as it was.
                    const std::string text_before = acc.text;
                    const long count_before = acc.count;
                    try {
                        // A usable cell parses as a JSON object with a "values" list, such as
                        // {"values": ["open", "closed"]}; anything else adds nothing.
                        py::object parsed = zv::lib::json_loads()(cell);
                        if (!PyDict_Check(parsed.ptr()) || !parsed.contains("values")) continue;
                        std::optional<std::string> matched;
                        // Each value is matched both in its own form and translated through `_`,
                        // at threshold 95; the first value that matches is used.
                        for (py::handle value : parsed[py::str("values")]) {
                            py::str form(text_form(value));
                            py::list choices;
                            choices.append(form);
                            choices.append(sm::call("_", form));
                            TextMatch result =
                                sm::late::best_text_match(word, choices, "match_probability_threshold"_a = 95);
                            if (zv::truthy(result.match_found)) {
                                matched = text_form(value);
                                break;
                            }
                        }
                        if (!matched) continue;
                        // The constraint list and the rows share positions, so row picks the
                        // attribute on the same row.
                        py::object attribute = rows[py::str("ENTITY_ATTR_NAME")].attr("iloc")[py::int_(row)];
                        py::list shown;
                        for (const char* c : {"ENTITY_TYPE_NAME", "ENTITY_ATTR_NAME", "CONSTRAINT_VALUE"}) shown.append(c);
                        sm::log(1.5, rows[shown]);
                        sm::log(1.5, "Found a value for modifier ", word, "for entity type", name, "on attribute",
                                attribute);
                        // RQL writes var attribute "value", with double quotes escaped by
                        // escape_rql. SQL writes table.column = 'value' with escape_sql, taking
                        // both names from the schema tables.
                        if (rql) {
                            ++acc.count;
                            acc.text += (acc.count == 1 ? " " : " , ") + text(var) + " " + text(attribute) + " \"" +
                                        where_text::escape_rql(*matched, '"') + "\"\n";
                        } else if (sql) {
                            ++acc.count;
                            acc.text += (acc.count == 1 ? " " : " AND ") +
                                        quoted(entity_table(name, qc.schema_entity_types)) + "." +
                                        quoted(attribute_column(name, attribute, schema_entity_attributes)) + " = '" +
                                        where_text::escape_sql(*matched) + "'\n";
                        }
                    } catch (py::error_already_set& e) {
                        // Ordinary Python errors and cast errors restore the text and count saved
                        // before this cell.
                        if (!zv::is_ordinary(e)) throw;
                        acc.text = text_before;
                        acc.count = count_before;
                    } catch (py::cast_error&) {
                        acc.text = text_before;
                        acc.count = count_before;
                    }
                }
            }
        }
    }
}

// True when any word of any modifier (each modifier is itself a list of words) matches a
// limit_operand keyword exactly, at threshold 100.
bool names_a_row_limit(const ConversionContext& qc, py::handle modifiers) {
    py::list limit_type;
    limit_type.append("limit_operand");
    for (py::handle modifier : modifiers) {
        for (py::handle word : modifier) {
            IdentifiedKeywords found =
                sm::late::identify_keywords(qc.locale, word.attr("lower")(), "match_probability_threshold"_a = 100,
                    zv::omitted(py::bool_(false)), "include_keyword_types"_a = limit_type,
                    "synonyms_df"_a = qc.synonyms_df);
            if (!zv::is_blank(found.keywords_text)) return true;
        }
    }
    return false;
}

void add_attributes(const ConversionContext& qc, const py::object& command_type, WhereAccumulator& acc,
                    py::handle group, const py::object& schema_entity_attributes) {
    // The group's elements belong to the sentence schema: merge copies of them.
    py::list copies;
    // The merge combines modifiers, so it works on copies to leave the originals as the sentence
    // schema holds them.
    for (py::handle element : group) copies.append(deepcopy()(element));
    py::object elements = sm::late::deduplicate_schema_attributes_and_combine_their_modifiers(copies);
    sm::log(1.5, "one_schema_element_for_where_clause:", elements);

    const bool rql = clauses::is_rql(command_type);
    for (py::handle element : elements) {
        py::object name = element.attr("schema_attribute_name");
        py::object var = element.attr("schema_attribute_var_name");
        py::object subject = element.attr("schema_attribute_subject_name");
        py::object subject_var = element.attr("schema_attribute_subject_var_name");
        py::object modifiers = element.attr("schema_attribute_modifiers");
        sm::log(1.5, "");
        sm::log(1.5, "schema_element_for_where_clause:", element);
        sm::log(1.5, name, "schema_attribute_modifiers:", modifiers);
        sm::log(1.5, "");

        // The modifiers are part of the key, so the same attribute with other modifiers gets its
        // own condition.
        py::tuple key = py::make_tuple(subject, name, modifiers);
        if (acc.added.contains(key) || zv::is_blank(name) || zv::is_blank(var)) continue;
        // The RQL binding "subject_var name var" is written before the condition, and the
        // attribute is recorded only on this path.
        if (rql) {
            ++acc.count;
            acc.text += (acc.count == 1 ? " " : " , ") + text(subject_var) + " " + text(name) + " " + text(var) + "\n";
            acc.added.append(key);
        }
        // A row limit gets no WHERE condition here; in RQL, the binding written above stays.
        if (names_a_row_limit(qc, modifiers)) continue;

        py::object attribute_type =
            sm::late::get_attribute_info(name, subject, schema_entity_attributes).attribute_type;
        // The composer receives the running count to choose its separators, and returns its own
        // text and a new count, which replaces the accumulator's.
        WhereCondition composed = sm::late::compose_where_clause_attribute_expression_condition(subject, subject_var,
            name, attribute_type, modifiers, acc.count, qc.schema_entity_types, schema_entity_attributes,
            qc.sentence_schema_subjects, qc.sentence_schema_objects, qc.locale, qc.synonyms_df, command_type);
        acc.text += text(composed.where_clause_expression_condition);
        acc.count = composed.where_clause_elements_added_count.cast<long>();
    }
}

}  // namespace

// Runs the adders in a fixed order: entity types, then attributes, then relations. An element_type
// naming several kinds runs each. The caller's list of added keys is the same Python list the
// adders append to, and it is returned with the new text and count.
ClauseAdded ClauseBuilder::add_schema_element_to_where_clause(
    py::object executable_command_type, py::object where_clause, py::object one_schema_element_for_where_clause,
    py::object where_clause_elements_added_count, py::list where_clause_elements_added, py::object element_type,
    bool with_schema_entity_attributes) {
    // Without schema entity attributes, the adders read an empty DataFrame instead.
    const py::object schema_entity_attributes =
        with_schema_entity_attributes ? context_.schema_entity_attributes : zv::lib::dataframe()();
    // The conditions read the turn's running sentence lists.
    WhereAccumulator acc{text(where_clause), where_clause_elements_added_count.cast<long>(),
                         where_clause_elements_added};
    if (names_kind(element_type, "entity_type"))
        add_entity_types(context_, executable_command_type, acc, one_schema_element_for_where_clause,
                         schema_entity_attributes);
    if (names_kind(element_type, "attribute_type"))
        add_attributes(context_, executable_command_type, acc, one_schema_element_for_where_clause,
                       schema_entity_attributes);
    if (names_kind(element_type, "relation_type"))
        add_relations(context_, executable_command_type, acc, one_schema_element_for_where_clause);
    return {py::str(acc.text), py::int_(acc.count), acc.added};
}

}  // namespace sm
