#include "sql_names.hpp"

#include "clause_support.hpp"

namespace sm {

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
        py::handle inspect = zv::cached([] { return py::module_::import("sqlalchemy").attr("inspect"); });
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
