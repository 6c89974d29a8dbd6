#include "metadata_lookups.hpp"

namespace sm {
namespace {

py::object column(py::handle table, const char* name) { return table[py::str(name)]; }

// Boolean row mask: column == value (exact).
py::object equals(py::handle table, const char* name, py::handle value) {
    return column(table, name).attr("__eq__")(value);
}

// Boolean row mask: str(column).lower() == value.lower().
py::object equals_ignoring_case(py::handle table, const char* name, py::handle value) {
    py::object lowered = column(table, name).attr("astype")(py::module_::import("builtins").attr("str"))
                             .attr("str").attr("lower")();
    return lowered.attr("__eq__")(value.attr("lower")());
}

py::object rows(py::handle table, py::handle mask) { return table[mask]; }

bool is_empty(py::handle table) { return zv::truthy(table.attr("empty")); }

bool is_wildcard(py::handle name) { return zv::is_str(name) && zv::eq(name, py::str("*")); }

}  // namespace

py::object obtain_entity_type_metadata(py::object entity_type_name, py::object schema_entity_types) {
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
    py::object selection = rows(t, equals(t, "ENTITY_TYPE_NAME", entity_type_name)
                                       .attr("__and__")(equals(t, "ENTITY_ATTR_NAME", schema_attribute_name)));
    if (is_empty(selection) && zv::is_str(entity_type_name) && zv::is_str(schema_attribute_name)) {
        selection = rows(t, equals_ignoring_case(t, "ENTITY_TYPE_NAME", entity_type_name)
                                .attr("__and__")(equals_ignoring_case(t, "ENTITY_ATTR_NAME", schema_attribute_name)));
    }
    return selection;
}

py::object obtain_relation_metadata(py::object relation_name, py::object schema_relations,
                                    py::object schema_subject_name, py::object schema_object_name) {
    const auto& t = schema_relations;
    // Every row passes a wildcard condition, so only the named ones narrow the mask.
    py::object mask = py::module_::import("builtins").attr("True");
    bool narrowed = false;
    auto narrow = [&](py::handle name, const char* col) {
        if (is_wildcard(name)) {
            column(t, col);  // the key column must exist all the same
            return;
        }
        py::object condition = equals(t, col, name);
        mask = narrowed ? mask.attr("__and__")(condition) : condition;
        narrowed = true;
    };
    narrow(relation_name, "ENTITY_RELATION_NAME");
    narrow(schema_subject_name, "SUBJECT_ENTITY_TYPE_NAME");
    narrow(schema_object_name, "OBJECT_ENTITY_TYPE_NAME");
    if (!narrowed) return t.attr("copy")();
    return rows(t, mask);
}

py::tuple get_attribute_info(py::object schema_attribute_name, py::object schema_subject_name,
                             py::object schema_entity_attributes) {
    const auto& t = schema_entity_attributes;
    py::object mask = equals(t, "ENTITY_ATTR_NAME", schema_attribute_name)
                          .attr("__and__")(equals(t, "ENTITY_TYPE_NAME", schema_subject_name));
    py::object attribute_type = py::str("");
    if (zv::truthy(t.attr("columns").attr("__contains__")("ATTRIBUTE_TYPE_NAME"))) {
        py::object cells = column(t, "ATTRIBUTE_TYPE_NAME")[mask];
        if (py::len(cells) > 0) {
            attribute_type = py::str(cells.attr("iloc")[py::int_(0)]).attr("split")("(")[py::int_(0)];
        }
    }
    py::object constraint_value_array = column(t, "CONSTRAINT_VALUE")[mask].attr("tolist")();
    return py::make_tuple(attribute_type, constraint_value_array);
}

}  // namespace sm
