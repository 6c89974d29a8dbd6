// Small pieces every clause builder shares: the separator rule, dialect and
// blank-name tests, element kinds, SQL names from the schema tables and the
// guarded primary-key lookup. Internal to the clause builders.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/model_and_matching/schema_models.hpp"
#include "sentence_mapper/module.hpp"
#include "sentence_mapper/clause_builders/sql_names.hpp"
#include "sentence_mapper/schema_resolution/metadata_lookups.hpp"

namespace sm::clauses {

inline py::object as_object(py::handle value) { return py::reinterpret_borrow<py::object>(value); }
inline py::object as_object(const char* text) { return py::str(text); }

// Python `a + b + ...` over texts, so a non-text name fails as it would in Python.
template <typename... Parts>
py::object cat(const Parts&... parts) {
    py::object out = py::str("");
    ((out = out + as_object(parts)), ...);
    return out;
}

// " " before the first element of a clause, " , " before every later one.
inline py::str separator(long count) { return py::str(count == 1 ? " " : " , "); }

inline bool is_rql(py::handle type) { return zv::eq(type, py::str("RQL")); }
inline bool is_sql(py::handle type) { return zv::eq(type, py::str("SQL")) || zv::eq(type, py::str("ORM SQL")); }


// `needle in haystack` (substring of a text, member of a list).
inline bool contains(py::handle haystack, const char* needle) {
    return py::reinterpret_borrow<py::object>(haystack).contains(py::str(needle));
}

// Modifier phrases of an entity type, else of an attribute.
inline py::object modifier_phrases(py::handle element) {
    return is_entity_type_element(element) ? element.attr("schema_entity_type_modifiers")
                                           : element.attr("schema_attribute_modifiers");
}

// First cell of a column of a metadata selection; an empty selection raises
// IndexError, which the builders let through.
inline py::object first_value(py::handle rows, const char* column) {
    return rows[py::str(column)].attr("iloc")[py::int_(0)];
}

inline bool has_column(py::handle frame, const char* column) {
    return zv::truthy(frame.attr("columns").attr("__contains__")(py::str(column)));
}

inline py::object entity_table(py::handle entity_type_name, py::handle schema_entity_types) {
    return first_value(sm::late::obtain_entity_type_metadata(entity_type_name, schema_entity_types),
                       "ENTITY_TYPE_DB_NAME");
}

inline py::object attribute_column(py::handle entity_type_name, py::handle attribute_name,
                                   py::handle schema_entity_attributes) {
    return first_value(
        sm::late::obtain_entity_attribute_metadata(entity_type_name, attribute_name, schema_entity_attributes),
        "ENTITY_ATTR_DB_NAME");
}

inline py::object relation_table(py::handle relation_name, py::handle schema_relations, py::handle subject_name,
                                 py::handle object_name) {
    return first_value(sm::late::obtain_relation_metadata(relation_name, schema_relations, subject_name, object_name),
                       "ENTITY_RELATION_DB_NAME");
}

// Every table and column name written into SQL text, whether it comes from
// the schema tables, their main-attribute lists or the host model's key
// columns, goes through here: schemas do name tables order or user and
// columns group or key. Labels and recorded keys keep the names unquoted.
inline py::object quote(py::handle identifier) { return sm::late::_quote_sql_identifier_if_reserved(identifier); }

// The host model of a table and its primary-key columns. Any ordinary error
// leaves no model and no key: callers use their own fallback.
struct PrimaryKey {
    py::object model = py::none();
    py::object name = py::none();  // first key column's name
    py::set names;                 // every key column's name
};
PrimaryKey primary_key(py::handle table_name);

// Text between double quotes in SQL (and RQL) aliases: a double quote inside
// is doubled, so a label cannot close the alias early.
py::object quoted_alias(py::handle text);

}  // namespace sm::clauses
