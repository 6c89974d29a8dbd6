/*
 * Looks up the metadata rows of an entity type, an attribute or a relation by name in the schema's
 * pandas tables, and registers these lookups with the Python module. Each lookup first tries the
 * column indexes that TableIndexScope offers within a conversion and selects rows by position. It
 * falls back to pandas boolean masks when no index exists or a name has no text key. Entity type
 * and attribute lookups try an exact match first and try a case-insensitive one only when the
 * exact match finds nothing; relation lookup treats "*" as matching every row.
 */
#include "metadata_lookups.hpp"

#include "common/texts.hpp"
#include "table_index.hpp"

#include <functional>
#include <optional>
#include <string>

namespace sm {
namespace {

py::object column(py::handle table, const char* name) { return table[py::str(name)]; }

// Boolean row mask: column == value (exact).
py::object equals(py::handle table, const char* name, py::handle value) {
    return column(table, name).attr("__eq__")(value);
}

// Boolean row mask: str(column).lower() == value.lower().
py::object equals_ignoring_case(py::handle table, const char* name, py::handle value) {
    // astype(str) comes first so that non-text cells become text and .str.lower does not fail on
    // them; a NaN cell, for example, becomes "nan" and matches no ordinary name.
    py::object lowered = column(table, name).attr("astype")(zv::builtin("str"))
                             .attr("str").attr("lower")();
    return lowered.attr("__eq__")(value.attr("lower")());
}

py::object rows(py::handle table, py::handle mask) { return table[mask]; }

bool is_empty(py::handle table) { return zv::truthy(table.attr("empty")); }

// Only a str that is exactly "*" counts as a wildcard; any other type, or "*" with spaces around
// it, is an ordinary name.
bool is_wildcard(py::handle name) { return zv::is_str(name) && zv::eq(name, py::str("*")); }

// The lower-cased form of a text as a key.
std::optional<std::string> lowered_key(py::handle text) {
    return text_key(zv::call_method(text, ZV_TEXT("lower")));
}

}  // namespace

py::object obtain_entity_type_metadata(py::object entity_type_name, py::object schema_entity_types) {
    // On the indexed path an exact hit returns at once. Otherwise the lowered index gives the
    // case-insensitive rows, which may be empty, and the mask path below is not tried.
    if (column_index* names = TableIndexScope::of(schema_entity_types, "ENTITY_TYPE_NAME")) {
        if (std::optional<std::string> key = text_key(entity_type_name)) {
            const row_positions& exact = names->equal(*key);
            if (!exact.empty()) return rows_at(schema_entity_types, exact);
            if (std::optional<std::string> lowered = lowered_key(entity_type_name))
                return rows_at(schema_entity_types, names->equal_lowered(*lowered));
        }
    }
    // The case-insensitive retry is done only for str names, because other values have no lower
    // method.
    py::object selection = rows(schema_entity_types, equals(schema_entity_types, "ENTITY_TYPE_NAME", entity_type_name));
    if (is_empty(selection) && zv::is_str(entity_type_name)) {
        selection = rows(schema_entity_types,
                         equals_ignoring_case(schema_entity_types, "ENTITY_TYPE_NAME", entity_type_name));
    }
    return selection;
}

py::object obtain_entity_attribute_metadata(py::object entity_type_name, py::object schema_attribute_name,
                                            py::object schema_entity_attributes) {
    const auto& t = schema_entity_attributes;
    column_index* types = TableIndexScope::of(t, "ENTITY_TYPE_NAME");
    // The name index is consulted only when the type index exists, since both are needed for the
    // intersection.
    column_index* names = types ? TableIndexScope::of(t, "ENTITY_ATTR_NAME") : nullptr;
    if (names != nullptr) {
        std::optional<std::string> type_key = text_key(entity_type_name);
        std::optional<std::string> name_key = text_key(schema_attribute_name);
        if (type_key && name_key) {
            // Both columns must match in the same row: type rows {2,5} and name rows {5,7} give
            // {5}.
            row_positions exact = intersect(types->equal(*type_key), names->equal(*name_key));
            if (!exact.empty()) return rows_at(t, exact);
            std::optional<std::string> type_lowered = lowered_key(entity_type_name);
            std::optional<std::string> name_lowered = lowered_key(schema_attribute_name);
            // If either lowered form has no key, control falls through to the mask path.
            if (type_lowered && name_lowered)
                return rows_at(t, intersect(types->equal_lowered(*type_lowered), names->equal_lowered(*name_lowered)));
        }
    }
    py::object selection = rows(t, equals(t, "ENTITY_TYPE_NAME", entity_type_name)
                                       .attr("__and__")(equals(t, "ENTITY_ATTR_NAME", schema_attribute_name)));
    // The retry needs both names to be str, as equals_ignoring_case lowers the value.
    if (is_empty(selection) && zv::is_str(entity_type_name) && zv::is_str(schema_attribute_name)) {
        selection = rows(t, equals_ignoring_case(t, "ENTITY_TYPE_NAME", entity_type_name)
                                .attr("__and__")(equals_ignoring_case(t, "ENTITY_ATTR_NAME", schema_attribute_name)));
    }
    return selection;
}

py::object obtain_relation_metadata(py::object relation_name, py::object schema_relations,
                                    py::object schema_subject_name, py::object schema_object_name) {
    const auto& t = schema_relations;
    if (TableIndexScope::of(t, "ENTITY_RELATION_NAME") != nullptr) {
        // selected stays unset while every name is a wildcard, and then the whole table is copied.
        std::optional<row_positions> selected;
        bool indexed = true;
        auto narrow = [&](py::handle name, const char* col) {
            column_index* cells = TableIndexScope::of(t, col);
            // Once a name has no text key, indexed becomes false and the remaining names are
            // skipped; the mask path then recomputes the selection from all three names.
            if (!indexed || is_wildcard(name)) return;
            std::optional<std::string> key = text_key(name);
            if (!key) {
                indexed = false;
                return;
            }
            const row_positions& matching = cells->equal(*key);
            // Relation rows {1,3,4} and subject rows {3,4,8}, for example, narrow to {3,4}.
            selected = selected ? intersect(*selected, matching) : matching;
        };
        narrow(relation_name, "ENTITY_RELATION_NAME");
        narrow(schema_subject_name, "SUBJECT_ENTITY_TYPE_NAME");
        narrow(schema_object_name, "OBJECT_ENTITY_TYPE_NAME");
        if (indexed) return selected ? rows_at(t, *selected) : t.attr("copy")();
    }
    // Every row passes a wildcard condition, so only the named ones narrow the mask.
    py::object mask = zv::builtin("True");
    bool narrowed = false;
    auto narrow = [&](py::handle name, const char* col) {
        if (is_wildcard(name)) {
            // Indexing the column raises if it is absent, so a wildcard still requires the column,
            // just as a named condition would.
            column(t, col);  // the key column must exist all the same
            return;
        }
        py::object condition = equals(t, col, name);
        // The first condition replaces the True placeholder instead of being combined with it.
        mask = narrowed ? mask.attr("__and__")(condition) : condition;
        narrowed = true;
    };
    narrow(relation_name, "ENTITY_RELATION_NAME");
    narrow(schema_subject_name, "SUBJECT_ENTITY_TYPE_NAME");
    narrow(schema_object_name, "OBJECT_ENTITY_TYPE_NAME");
    // When all three names are wildcards, a copy is returned so that callers can change it without
    // touching the schema table.
    if (!narrowed) return t.attr("copy")();
    return rows(t, mask);
}

AttributeInfo get_attribute_info(py::object schema_attribute_name, py::object schema_subject_name,
                                 py::object schema_entity_attributes) {
    const auto& t = schema_entity_attributes;
    // The rows of the attribute: by position through the conversion's index,
    // or with a mask.
    std::function<py::object(py::object)> select;
    // select is applied to one column at a time, so the type and the constraint values come from
    // the same rows.
    column_index* names = TableIndexScope::of(t, "ENTITY_ATTR_NAME");
    column_index* types = names ? TableIndexScope::of(t, "ENTITY_TYPE_NAME") : nullptr;
    std::optional<std::string> name_key = text_key(schema_attribute_name);
    std::optional<std::string> type_key = text_key(schema_subject_name);
    if (types != nullptr && name_key && type_key) {
        py::list positions;
        for (Py_ssize_t i : intersect(names->equal(*name_key), types->equal(*type_key))) positions.append(py::int_(i));
        // iloc selects by position, matching the positions the index returns.
        select = [positions](py::object cells) { return py::object(cells.attr("iloc")[positions]); };
    } else {
        py::object mask = equals(t, "ENTITY_ATTR_NAME", schema_attribute_name)
                              .attr("__and__")(equals(t, "ENTITY_TYPE_NAME", schema_subject_name));
        select = [mask](py::object cells) { return py::object(cells[mask]); };
    }
    // The type stays "" when the column is absent or no row matches.
    py::object attribute_type = py::str("");
    if (zv::truthy(t.attr("columns").attr("__contains__")("ATTRIBUTE_TYPE_NAME"))) {
        py::object cells = select(column(t, "ATTRIBUTE_TYPE_NAME"));
        if (py::len(cells) > 0) {
            // Only the text before the first "(" is kept: "VARCHAR(255)" gives "VARCHAR". str()
            // converts non-text cells first.
            attribute_type = py::str(cells.attr("iloc")[py::int_(0)]).attr("split")("(")[py::int_(0)];
        }
    }
    // The constraint values of all matching rows are returned, or an empty list when no row
    // matches.
    py::object constraint_value_array = select(column(t, "CONSTRAINT_VALUE")).attr("tolist")();
    return {attribute_type, constraint_value_array};
}

void bind_metadata_lookups(py::module_& m) {
    m.def("get_attribute_info", &get_attribute_info, py::arg("schema_attribute_name"), py::arg("schema_subject_name"),
          py::arg("schema_entity_attributes"));
    m.def("obtain_entity_type_metadata", &obtain_entity_type_metadata, py::arg("entity_type_name"),
          py::arg("schema_entity_types"));
    m.def("obtain_entity_attribute_metadata", &obtain_entity_attribute_metadata, py::arg("entity_type_name"),
          py::arg("schema_attribute_name"), py::arg("schema_entity_attributes"));
    // The subject and object default to "*", so by default they leave the relation lookup
    // unrestricted.
    m.def("obtain_relation_metadata", &obtain_relation_metadata, py::arg("relation_name"), py::arg("schema_relations"),
          py::arg("schema_subject_name") = "*", py::arg("schema_object_name") = "*");
}

}  // namespace sm
