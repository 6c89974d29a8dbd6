#include "sql_names.hpp"

#include "clause_support.hpp"

namespace sm {

// The reserved words, `_quote_sql_identifier_if_reserved` and the dialect
// variable of SQL text literals, in this order.
void bind_sql_names(py::module_& m) {
    using namespace pybind11::literals;
    // The words quoted when a schema names a table or column after one.
    py::object frozenset = zv::builtin("frozenset");
    m.attr("_SQL_RESERVED_WORDS") = frozenset(zv::str_list(
        {"ADD",        "ALL",       "ALTER",     "AND",         "AS",          "ASC",       "BEGIN",     "BETWEEN",
         "BY",         "CASE",      "CAST",      "CHECK",       "COLLATE",     "COLUMN",    "COMMIT",    "CONSTRAINT",
         "CREATE",     "CROSS",     "CURRENT",   "DATABASE",    "DATE",        "DEFAULT",   "DELETE",    "DESC",
         "DISTINCT",   "DROP",      "ELSE",      "END",         "EXCEPT",      "EXISTS",    "FOR",       "FOREIGN",
         "FROM",       "FULL",      "GRANT",     "GROUP",       "HAVING",      "IN",        "INDEX",     "INNER",
         "INSERT",     "INTERSECT", "INTERVAL",  "INTO",        "IS",          "JOIN",      "KEY",       "LEFT",
         "LIKE",       "LIMIT",     "NATURAL",   "NOT",         "NULL",        "OFFSET",    "ON",        "OR",
         "ORDER",      "OUTER",     "OVER",      "PARTITION",   "PRIMARY",     "RECURSIVE", "REFERENCES", "RELEASE",
         "REVOKE",     "RIGHT",     "ROLLBACK",  "ROW",         "ROWS",        "SAVEPOINT", "SCHEMA",    "SELECT",
         "SET",        "TABLE",     "THEN",      "TIME",        "TIMESTAMP",   "TO",        "TRANSACTION", "TRIGGER",
         "UNION",      "UNIQUE",    "UPDATE",    "USER",        "USING",       "VALUES",    "VIEW",      "WHEN",
         "WHERE",      "WINDOW",    "WITH"}));
    m.def("_quote_sql_identifier_if_reserved", &quote_sql_identifier_if_reserved, py::arg("identifier_name"));
    // SQLAlchemy dialect of the database the running connector turn composes
    // SQL text for; none (standard SQL) outside a conversion.
    m.attr("_sql_text_dialect") =
        m.attr("contextvars").attr("ContextVar")("zorvane_sql_text_dialect", "default"_a = py::none());
}

py::object quote_sql_identifier_if_reserved(py::object identifier_name) {
    if (!zv::is_str(identifier_name)) return identifier_name;
    py::object upper = identifier_name.attr("upper")();
    if (global("_SQL_RESERVED_WORDS").contains(upper))
        // A double quote inside a quoted identifier is doubled, like any quoted name we write.
        return clauses::cat("\"", identifier_name.attr("replace")("\"", "\"\""), "\"");
    return identifier_name;
}

bool sql_literals_escape_backslashes() {
    py::object dialect = global("_sql_text_dialect").attr("get")();
    if (dialect.is_none()) return false;
    // The flag SQLAlchemy's own compilers consult when they render a literal:
    // true by default for MySQL/MariaDB (false once a connection showed
    // NO_BACKSLASH_ESCAPES), false for PostgreSQL unless the server runs with
    // standard_conforming_strings off; SQLite has none.
    return zv::truthy(py::getattr(dialect, "_backslash_escapes", py::bool_(false)));
}

SqlTextDialectScope::SqlTextDialectScope() : token_(global("_sql_text_dialect").attr("set")(py::none())) {}

SqlTextDialectScope::~SqlTextDialectScope() {
    // Never let a failure escape a destructor; the interpreter's state is kept.
    try {
        global("_sql_text_dialect").attr("reset")(token_);
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("resetting _sql_text_dialect");
    }
}

void SqlTextDialectScope::set(py::handle dialect) { global("_sql_text_dialect").attr("set")(dialect); }

namespace clauses {

PrimaryKey primary_key(py::handle table_name) {
    PrimaryKey key;
    try {
        py::handle inspect = zv::lib::sqlalchemy_inspect();
        py::object model = call("vq_obtain_model_by_name", table_name);
        if (zv::truthy(model)) {
            py::list columns(inspect(model).attr("primary_key"));
            for (py::handle column : columns) key.names.add(column.attr("name"));
            if (py::len(columns) > 0) key.name = columns[0].attr("name");
            key.model = model;
        }
    } catch (py::error_already_set& e) {
        if (!zv::is_ordinary(e)) throw;
        return PrimaryKey{};
    }
    return key;
}

py::object quoted_alias(py::handle text) {
    return cat("\"", py::reinterpret_borrow<py::object>(text).attr("replace")("\"", "\"\""), "\"");
}

}  // namespace clauses
}  // namespace sm
