// Schema tables read through an index instead of a DataFrame mask per lookup.
//
// Within one conversion the schema tables do not change, and the same names
// are looked up in them hundreds of times. The first lookup of a column of a
// table (the object, at its length) reads the column once into a hash index
// of its cells; later lookups are a hash probe giving the row positions, and
// the rows are taken from the table by position, which gives the same frame
// (labels, order, dtypes) as selecting them with a boolean mask.
#pragma once

#include "common/py.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sm {

using row_positions = std::vector<Py_ssize_t>;

// The cells of one column of one table.
class column_index {
public:
    column_index(py::handle table, const char* name);

    // Rows whose cell == text (Python ==: only text cells can equal a text).
    const row_positions& equal(const std::string& text) const;
    // Rows whose str(cell).lower() == lowered.
    const row_positions& equal_lowered(const std::string& lowered);
    // Rows whose cell is a text and cell.lower() == lowered; other cells never
    // match (as column.str.lower() == lowered). Null when a cell is of a text
    // subclass, which may lower in its own way (select with a mask then).
    const row_positions* text_equal_lowered(const std::string& lowered);
    // True when column.str is available (pandas' check of the cells' kinds).
    bool has_text_methods();
    // Rows whose cell equals one of `values`, in row order; none when a value
    // is not an exact text (select with a mask then: pandas compares any value).
    std::optional<row_positions> equal_any(py::handle values) const;
    // The cell at `position` as column.iloc[position] gives it (for an
    // object column, the object the list holds).
    py::object cell(Py_ssize_t position) const;
    // The cell at `position` as column.tolist() gives it.
    py::object listed(Py_ssize_t position) const {
        return py::reinterpret_borrow<py::object>(PyList_GET_ITEM(cells_.ptr(), position));
    }

private:
    py::object column_;
    py::object cells_;  // the column's cells as a list, for the lower-cased forms made on first use
    bool holds_objects_ = false;
    std::unordered_map<std::string, row_positions> exact_;
    std::optional<std::unordered_map<std::string, row_positions>> lowered_;
    std::optional<std::unordered_map<std::string, row_positions>> text_lowered_;
    bool text_lowered_usable_ = true;
    std::optional<bool> has_text_methods_;
};

// The running conversion's indexes; lookups outside a conversion find none
// and select with a mask as before.
class TableIndexScope {
public:
    TableIndexScope();
    ~TableIndexScope();
    TableIndexScope(const TableIndexScope&) = delete;
    TableIndexScope& operator=(const TableIndexScope&) = delete;

    // The index of `column` of `table`, or null outside a conversion.
    static column_index* of(py::handle table, const char* column);

    // A frame made from `table` alone by `make`, made once per conversion
    // (again when the table's length or columns change); null outside a
    // conversion. Callers only read it.
    static py::object derived(py::handle table, const char* what, const std::function<py::object()>& make);

private:
    struct table_entry {
        py::object table;  // kept, so that its id is not reused by another table meanwhile
        Py_ssize_t length;
        std::unordered_map<std::string, std::unique_ptr<column_index>> columns;
        std::unordered_map<std::string, std::pair<Py_ssize_t, py::object>> derived;  // by what: column count, frame
    };
    static table_entry* entry_of(py::handle table);
    std::unordered_map<PyObject*, table_entry> tables_;
    bool owner_ = false;
};

// The UTF-8 form of a text, or none for a value that is not a text (or a text
// that has no UTF-8 form): such a value is looked up with a mask.
std::optional<std::string> text_key(py::handle value);

// Rows at `positions` of `table`, as table[mask] gives them.
py::object rows_at(py::handle table, const row_positions& positions);

// Positions in both ascending lists.
row_positions intersect(const row_positions& a, const row_positions& b);

// Positions in either ascending list, once each, ascending.
row_positions unite(const row_positions& a, const row_positions& b);

}  // namespace sm
