// Which SQL written by the chat model may run. sqlglot's parser for the
// database's own dialect decides what the text is; what runs is the parsed
// query written again by sqlglot (without comments, with the row cap inside
// the query), never the model's text, so a comment or quote that the parser
// and the database read differently cannot hide a second statement.
#pragma once

#include "common/py.hpp"

#include <optional>
#include <string>

namespace ar {

// sqlglot's dialect for a SQLAlchemy backend name ("postgresql" ->
// "postgres", "mysql" and "mariadb" -> "mysql", "sqlite"), or nothing for a
// backend the model's SQL does not run on.
std::optional<std::string> sqlglot_dialect(const std::string& backend);

// What may run for the model's text: exactly one read-only query (SELECT,
// a set operation, WITH whose body and every common table expression are
// queries) that calls only ordinary functions.
struct CheckedQuery {
    std::string statement;               // the query as it runs, capped at the row limit
    std::optional<std::string> refusal;  // why nothing may run
};
CheckedQuery checked_read_query(const std::string& text, const std::string& dialect, long max_rows);

}  // namespace ar
