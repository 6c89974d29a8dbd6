#include "sql_names.hpp"

#include "clause_support.hpp"

namespace sm {

py::object quote_sql_identifier_if_reserved(py::object identifier_name) {
    if (!zv::is_str(identifier_name)) return identifier_name;
    py::object upper = identifier_name.attr("upper")();
    if (global("_SQL_RESERVED_WORDS").contains(upper)) return clauses::cat("\"", identifier_name, "\"");
    return identifier_name;
}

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
