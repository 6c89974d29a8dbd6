// SQL names of schema elements, the quoting of reserved identifiers and the
// dialect that SQL text literals are written for.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

namespace sm {

// Module function `_quote_sql_identifier_if_reserved`.
py::object quote_sql_identifier_if_reserved(py::object identifier_name);

// SQL text literals are written for the database that the running connector
// turn composes for: the conversion entry puts that connector's SQLAlchemy
// dialect in the module's context variable `_sql_text_dialect` (none outside
// a conversion, which means standard SQL). True when that dialect reads a
// backslash inside a literal as an escape (MySQL and MariaDB in their default
// mode, PostgreSQL with standard_conforming_strings off): a user's value
// ending in a backslash would otherwise close the literal early.
bool sql_literals_escape_backslashes();

// While alive, SQL text literals are written for `dialect` (none: standard
// SQL); restores the previous dialect when it ends.
class SqlTextDialectScope {
public:
    SqlTextDialectScope();
    ~SqlTextDialectScope();
    SqlTextDialectScope(const SqlTextDialectScope&) = delete;
    SqlTextDialectScope& operator=(const SqlTextDialectScope&) = delete;
    void set(py::handle dialect);

private:
    py::object token_;
};

// The functions above as the module's other functions call them.
SM_LATE_PRIVATE(quote_sql_identifier_if_reserved)

}  // namespace sm
