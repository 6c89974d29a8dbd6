// FROM list: the tables a sentence schema names, each once, comma-separated.
// The conditions tying them together go into the WHERE clause.
#include "clause_support.hpp"
#include "clause_builder.hpp"

namespace sm {

using namespace clauses;

ClauseAdded ClauseBuilder::add_schema_element_to_from_clause(py::object executable_command_type,
                                                            py::object from_clause,
                                                            py::object one_schema_element_for_from_clause,
                                                            py::object from_clause_elements_added_count,
                                                            py::list from_clause_elements_added,
                                                            py::object element_type) {
    const py::object& schema_entity_types = context_.schema_entity_types;
    const py::object& schema_relations = context_.schema_relations;
    auto& names = from_clause_elements_added;
    long count = from_clause_elements_added_count.cast<long>();
    const bool sql = is_sql(executable_command_type);

    // Names recorded are schema names, not tables: two entity types sharing
    // a table each add it.
    auto add_table = [&](py::handle table, py::handle recorded_name) {
        ++count;
        from_clause = cat(from_clause, separator(count), quote(table));
        names.append(recorded_name);
    };
    // The table lookup finds "Orders" and "orders" alike, so a name written in
    // another case stands for a table already listed: listing it again makes
    // the statement invalid.
    auto recorded = [&](py::handle name) {
        if (names.contains(name)) return true;
        if (!zv::is_str(name)) return false;
        py::object folded = name.attr("casefold")();
        for (py::handle kept : names)
            if (zv::is_str(kept) && zv::eq(kept.attr("casefold")(), folded)) return true;
        return false;
    };

    if (contains(element_type, "relation_type")) {
        for (py::handle relation : one_schema_element_for_from_clause) {
            py::object S = relation.attr("schema_relation_subject_name");
            py::object R = relation.attr("schema_relation_name");
            py::object O = relation.attr("schema_relation_object_name");
            if (sql && !recorded(S) && !zv::is_blank(S)) add_table(entity_table(S, schema_entity_types), S);
            if (sql && !recorded(O) && !zv::is_blank(O)) add_table(entity_table(O, schema_entity_types), O);
            if (sql && !names.contains(R) && !zv::is_blank(R) && !zv::eq(R, py::str("identity"))) {
                // A relation held by a foreign-key column names its subject's or
                // object's own table; listing that table twice makes every
                // column of it ambiguous, so it is recorded without a table.
                py::object table = relation_table(R, schema_relations, S, O);
                bool own_table = (!zv::is_blank(S) && zv::eq(table, entity_table(S, schema_entity_types))) ||
                                 (!zv::is_blank(O) && zv::eq(table, entity_table(O, schema_entity_types)));
                if (own_table)
                    names.append(R);
                else
                    add_table(table, R);
            }
        }
    }
    if (contains(element_type, "entity_type")) {
        for (py::handle element : one_schema_element_for_from_clause) {
            py::object N = element.attr("schema_entity_type_name");
            if (sql && !recorded(N) && !zv::is_blank(element.attr("schema_entity_type_var_name"))) {
                add_table(entity_table(N, schema_entity_types), N);
            }
        }
    }
    return {from_clause, py::int_(count), from_clause_elements_added};
}

}  // namespace sm
