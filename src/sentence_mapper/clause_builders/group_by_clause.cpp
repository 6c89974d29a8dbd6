// GROUP BY list: one term per element of a group entry.
#include "clause_support.hpp"
#include "clause_builder.hpp"
#include "sentence_mapper/model_and_matching/attribute_names.hpp"

namespace sm {

using namespace clauses;

namespace {

// " T.c1, T.c2": every column of the entity type in the attribute table.
py::object all_columns_term(py::handle entity_type_name, py::handle quoted_table, py::handle schema_entity_attributes) {
    // Picks the attribute-table rows whose ENTITY_TYPE_NAME equals the given name, and prefixes
    // each DB column with the quoted table. For example, table T with columns a and b gives " T.a,
    // T.b". The result is empty when no rows match.
    py::object frame = py::reinterpret_borrow<py::object>(schema_entity_attributes);
    py::object mask = frame[py::str("ENTITY_TYPE_NAME")].attr("__eq__")(entity_type_name);
    py::object term = py::str("");
    long i = 0;
    for (py::handle column : frame[mask][py::str("ENTITY_ATTR_DB_NAME")].attr("tolist")()) {
        term = cat(term, i++ == 0 ? " " : ", ", quoted_table, ".", quote(column));
    }
    return term;
}

}  // namespace

ClauseAdded ClauseBuilder::add_schema_element_to_group_by_clause(
    py::object executable_command_type, py::object group_by_clause, py::object one_schema_element_for_group_by_clause,
    py::object group_by_clause_elements_added_count, py::list group_by_clause_elements_added) {
    const py::object& schema_entity_types = context_.schema_entity_types;
    const py::object& schema_entity_attributes = context_.schema_entity_attributes;
    auto& keys = group_by_clause_elements_added;
    long count = group_by_clause_elements_added_count.cast<long>();

    // The keys list persists across calls, so an element already grouped by in an earlier group
    // entry is skipped. Entity types are keyed by their variable name; attributes by the pair
    // (subject name, attribute name).
    for (py::handle element : one_schema_element_for_group_by_clause) {
        const bool is_entity = is_entity_type_element(element);
        if (!is_entity && !is_attribute_element(element)) continue;
        py::object var = is_entity ? element.attr("schema_entity_type_var_name") : element.attr("schema_attribute_var_name");
        py::object key = is_entity ? var
                                : py::object(py::make_tuple(element.attr("schema_attribute_subject_name"),
                                                            element.attr("schema_attribute_name")));
        if (zv::is_blank(var) || keys.contains(key)) continue;

        // RQL groups by the variable name itself; SQL groups by table and column names.
        if (is_rql(executable_command_type)) {
            ++count;
            group_by_clause = cat(group_by_clause, separator(count), var);
            keys.append(key);
        } else if (is_sql(executable_command_type) && !is_entity) {
            ++count;
            py::object subject = element.attr("schema_attribute_subject_name");
            group_by_clause = cat(group_by_clause, separator(count), quote(entity_table(subject, schema_entity_types)),
                                  ".", quote(attribute_column(subject, element.attr("schema_attribute_name"),
                                                              schema_entity_attributes)));
            keys.append(key);
        } else if (is_sql(executable_command_type)) {
            py::object N = element.attr("schema_entity_type_name");
            py::object T = entity_table(N, schema_entity_types);
            PrimaryKey pk = primary_key(T);
            py::object term = py::str("");
            // Main attribute names that are also key columns are dropped. For example, main
            // attributes [id, name] with key {id} give only T.name. If nothing is left, the first
            // key column is used.
            if (has_column(schema_entity_types, "ENTITY_TYPE_MAIN_ATTRIBUTE_NAMES")) {
                py::object frame = schema_entity_types;
                py::object cells =
                    frame[frame[py::str("ENTITY_TYPE_NAME")].attr("__eq__")(N)][py::str("ENTITY_TYPE_MAIN_ATTRIBUTE_NAMES")];
                py::list names;
                for (py::handle name : sm::late::_normalize_attribute_name_list(cells)) {
                    if (!pk.names.contains(name)) names.append(name);
                }
                if (py::len(names) == 0 && !pk.name.is_none()) names.append(pk.name);
                long i = 0;
                for (py::handle name : names) {
                    term = cat(term, i++ == 0 ? " " : ", ", quote(entity_table(N, schema_entity_types)), ".",
                               quote(name));
                }
            }
            // For a local connector, the term is replaced outright by the table's first key
            // column, whatever the main attributes gave.
            if (zv::truthy(call("_is_local_connector", context_.DbConnector_entity_element)) && !pk.name.is_none()) {
                term = cat(" ", quote(T), ".", quote(pk.name));
            }
            // Nothing names a row of this table (no main attribute, no known
            // key): group by all of its columns, as a bare separator would
            // leave the list unusable.
            if (zv::eq(term, py::str(""))) {
                // If even the attribute table lists no column, the element is skipped without
                // raising the count, so the next term still gets the right separator.
                term = all_columns_term(N, quote(T), schema_entity_attributes);
                if (zv::eq(term, py::str(""))) continue;
            }
            ++count;
            group_by_clause = cat(group_by_clause, separator(count), term);
            keys.append(key);
        }
    }
    return {group_by_clause, py::int_(count), group_by_clause_elements_added};
}

}  // namespace sm
