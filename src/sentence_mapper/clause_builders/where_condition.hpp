// The WHERE condition of one attribute, composed from the modifier words a
// sentence attached to it, in RQL or in SQL.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

#include <string>

namespace sm {

// Python callers receive (where_clause_expression_condition,
// where_clause_elements_added_count).
struct WhereCondition {
    py::object where_clause_expression_condition;
    py::object where_clause_elements_added_count;
    auto items() { return std::tie(where_clause_expression_condition, where_clause_elements_added_count); }
};

WhereCondition compose_where_clause_attribute_expression_condition(
    py::object schema_subject_name, py::object schema_subject_var_name, py::object schema_entity_type_name,
    py::object attribute_type, py::object schema_attribute_modifiers, py::object where_clause_elements_added_count,
    py::object schema_entity_types, py::object schema_entity_attributes, py::object schema_subjects_so_far_in_sentence,
    py::object schema_objects_so_far_in_sentence, py::object locale, py::object synonyms_df,
    py::object executable_command_type);

// Literal escaping shared by the WHERE builders. User words end up inside
// these literals, so the escaping must leave no way to close them early.
namespace where_text {

// Inside an RQL literal quoted with `quote`: backslashes first, then the quote,
// so a value ending in a backslash cannot swallow the closing quote.
std::string escape_rql(const std::string& value, char quote);

// Inside an SQL literal in single quotes: each single quote doubled, and each
// backslash doubled where the target dialect reads backslashes as escapes
// (sql_literals_escape_backslashes); standard SQL text is left as it is.
std::string escape_sql(const std::string& value);

// A LIKE pattern's wildcards "%" and "_" (and the escape character "\\"
// itself) preceded by "\\", for a pattern written with ESCAPE '\\'.
std::string escape_like(const std::string& value);

}  // namespace where_text

// The functions above as the module's other functions call them.
SM_LATE(compose_where_clause_attribute_expression_condition)

}  // namespace sm
