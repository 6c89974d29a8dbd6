// Small DataFrame helpers for the schema tables (pandas through the
// interpreter). Selections keep their row labels, as pandas does.
#pragma once

#include "common/py.hpp"
#include "table_index.hpp"

#include <functional>

namespace sm::frames {

using namespace pybind11::literals;


inline py::object column(py::handle table, const char* name) { return table[py::str(name)]; }

inline bool has_column(py::handle table, const char* name) {
    return zv::truthy(table.attr("columns").attr("__contains__")(py::str(name)));
}

inline bool is_empty(py::handle table) { return zv::truthy(table.attr("empty")); }

// A fresh DataFrame() each time (the caller may fill it in). Copying one kept
// empty frame gives the same frame as the constructor at a fraction of its cost.
inline py::object empty_frame() {
    py::handle prototype = zv::cached([] { return zv::lib::dataframe()(); });
    return prototype.attr("copy")();
}

inline py::list cells(py::handle table, const char* name) { return column(table, name).attr("tolist")(); }

// Row mask: the column's cells == value (exact, pandas element-wise).
inline py::object equals(py::handle table, const char* name, py::handle value) {
    return column(table, name).attr("__eq__")(value);
}

inline py::object is_in(py::handle table, const char* name, py::handle values) {
    return column(table, name).attr("isin")(values);
}

inline py::object either(py::handle a, py::handle b) { return a.attr("__or__")(b); }
inline py::object both(py::handle a, py::handle b) { return a.attr("__and__")(b); }

inline py::object rows(py::handle table, py::handle mask) { return table[mask]; }

// rows(table, equals(table, name, value)): within a conversion, a text looked
// up through the table's index.
inline py::object rows_equal(py::handle table, const char* name, py::handle value) {
    if (std::optional<std::string> key = text_key(value)) {
        if (column_index* cells = TableIndexScope::of(table, name)) return rows_at(table, cells->equal(*key));
    }
    return rows(table, equals(table, name, value));
}

// rows(table, either(equals(table, a, value), equals(table, b, value))),
// through the index within a conversion.
inline py::object rows_equal_either(py::handle table, const char* a, const char* b, py::handle value) {
    if (std::optional<std::string> key = text_key(value)) {
        if (column_index* first = TableIndexScope::of(table, a)) {
            column_index* second = TableIndexScope::of(table, b);
            return rows_at(table, unite(first->equal(*key), second->equal(*key)));
        }
    }
    return rows(table, either(equals(table, a, value), equals(table, b, value)));
}

// rows(table, column.str.lower().isin(values)), through the index within a
// conversion: text cells lower-cased; any other cell is NaN there and is in
// no list of texts.
inline py::object rows_text_lowered_in(py::handle table, const char* name, py::handle values) {
    column_index* cells = TableIndexScope::of(table, name);
    if (cells != nullptr && cells->has_text_methods() &&
        (PyList_CheckExact(values.ptr()) || PyTuple_CheckExact(values.ptr()))) {
        std::optional<row_positions> selected = row_positions{};
        for (py::handle value : values) {
            std::optional<std::string> key = text_key(value);
            const row_positions* matching = key ? cells->text_equal_lowered(*key) : nullptr;
            if (matching == nullptr) {
                selected.reset();
                break;
            }
            selected = unite(*selected, *matching);
        }
        if (selected) return rows_at(table, *selected);
    }
    return rows(table, column(table, name).attr("str").attr("lower")().attr("isin")(values));
}

// Row mask computed cell by cell in C++ (pandas' vectorised string methods
// fail on columns without text; here a non-text cell simply does not match).
inline py::object mask_where(py::handle table, const char* name, const std::function<bool(py::handle)>& keep) {
    py::list flags;
    for (py::handle cell : cells(table, name)) flags.append(py::bool_(keep(cell)));
    return zv::lib::series()(flags, "index"_a = table.attr("index"), "dtype"_a = zv::lib::builtin_bool());
}

// Missing cell: None, NaN, NaT, pd.NA.
inline bool is_missing(py::handle value) {
    if (value.is_none()) return true;
    py::object r = zv::lib::pandas_isna()(value);
    return PyBool_Check(r.ptr()) && r.ptr() == Py_True;
}

inline py::object first_cell(py::handle table, const char* name) {
    return column(table, name).attr("iloc")[py::int_(0)];
}

// Python text semantics for schema names.
inline py::object lower(py::handle text) { return text.attr("lower")(); }

}  // namespace sm::frames

// The columns of the schema's relations table that relation resolution reads.
namespace sm::frames::relation_columns {

inline constexpr const char* SUBJECT = "SUBJECT_ENTITY_TYPE_NAME";
inline constexpr const char* SUBJECT_LOCALE = "SUBJECT_ENTITY_TYPE_NAME_LOCALE";
inline constexpr const char* OBJECT = "OBJECT_ENTITY_TYPE_NAME";
inline constexpr const char* OBJECT_LOCALE = "OBJECT_ENTITY_TYPE_NAME_LOCALE";
inline constexpr const char* RELATION = "ENTITY_RELATION_NAME";
inline constexpr const char* RELATION_LOCALE = "ENTITY_RELATION_NAME_LOCALE";
inline constexpr const char* DIRECTION = "RELATION_DIRECTION";

}  // namespace sm::frames::relation_columns
