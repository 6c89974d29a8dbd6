/*
 * Builds hash indexes from a DataFrame column's text cells to their ascending row positions, so
 * lookups probe a map instead of building a mask, for the life of one conversion on a thread.
 * TableIndexScope keeps one entry per table, keyed by the table object, holding that table's
 * column indexes and derived frames. The first scope on a thread becomes the active one, and the
 * static of and derived find it through the thread-local pointer. A column_index reads its column
 * once as a list, indexes exact texts straight away and builds its lower-cased indexes on first
 * use. The helpers at the end turn positions back into rows and combine position lists.
 */
#include "table_index.hpp"

#include "common/texts.hpp"

#include <algorithm>
#include <iterator>

namespace sm {
namespace {

// Only the outermost scope on a thread sets this, so nested scopes share its tables, and ending a
// nested scope leaves the indexes in place.
thread_local TableIndexScope* active_scope = nullptr;
// The shared empty result that lookups return by reference when a key has no rows.
const row_positions no_rows;

// Returns the text's UTF-8 bytes as a key, or none when the text cannot be encoded; the error is
// cleared so it is not left pending in Python.
std::optional<std::string> utf8_of(PyObject* text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (data == nullptr) {
        PyErr_Clear();  // lone surrogates: no index entry, and no text key for the same value either
        return std::nullopt;
    }
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

// Only an exact str gives a key, so a value of a text subclass goes to the mask path, although
// subclass cells are indexed.
std::optional<std::string> text_key(py::handle value) {
    if (!PyUnicode_CheckExact(value.ptr())) return std::nullopt;
    return utf8_of(value.ptr());
}

column_index::column_index(py::handle table, const char* name)
    : column_(table[py::str(name)]), cells_(column_.attr("tolist")()) {
    if (!PyList_Check(cells_.ptr())) throw py::type_error("a column's cells must come as a list");
    holds_objects_ = zv::eq(column_.attr("dtype").attr("kind"), ZV_TEXT("O"));
    const Py_ssize_t count = PyList_GET_SIZE(cells_.ptr());
    // Positions are pushed with i rising, so each list is ascending, which intersect and unite
    // require.
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* cell = PyList_GET_ITEM(cells_.ptr(), i);
        // Only text equals a text: other cells (None, NaN, numbers) never
        // match a text looked up here. A text subclass compares as its text.
        if (!PyUnicode_Check(cell)) continue;
        std::optional<std::string> key = utf8_of(cell);
        if (key) exact_[*key].push_back(i);
    }
}

py::object column_index::cell(Py_ssize_t position) const {
    // For an object column the list holds the cells themselves; for other dtypes tolist converts
    // the cells to Python values, so iloc is used to give the column's own scalar.
    if (holds_objects_) return py::reinterpret_borrow<py::object>(PyList_GET_ITEM(cells_.ptr(), position));
    return column_.attr("iloc")[py::int_(position)];
}

const row_positions& column_index::equal(const std::string& text) const {
    auto found = exact_.find(text);
    return found == exact_.end() ? no_rows : found->second;
}

const row_positions& column_index::equal_lowered(const std::string& lowered) {
    // Built once, over every cell, so None is found under "none" and a number under its text, e.g.
    // 1.5 under "1.5".
    if (!lowered_) {
        // As column.astype(str).str.lower(): every cell's str(), lower-cased.
        std::unordered_map<std::string, row_positions> index;
        const Py_ssize_t count = PyList_GET_SIZE(cells_.ptr());
        for (Py_ssize_t i = 0; i < count; ++i) {
            py::str text(py::handle(PyList_GET_ITEM(cells_.ptr(), i)));
            py::object lower = zv::call_method(text, ZV_TEXT("lower"));
            std::optional<std::string> key = utf8_of(lower.ptr());
            if (key) index[*key].push_back(i);
        }
        lowered_ = std::move(index);
    }
    auto found = lowered_->find(lowered);
    return found == lowered_->end() ? no_rows : found->second;
}

// Unlike equal_lowered, this leaves out non-text cells; null means the column cannot be served
// this way, and &no_rows means nothing matched.
const row_positions* column_index::text_equal_lowered(const std::string& lowered) {
    if (!text_lowered_) {
        std::unordered_map<std::string, row_positions> index;
        const Py_ssize_t count = PyList_GET_SIZE(cells_.ptr());
        for (Py_ssize_t i = 0; i < count; ++i) {
            py::handle cell = PyList_GET_ITEM(cells_.ptr(), i);
            if (!PyUnicode_Check(cell.ptr())) continue;
            // A text subclass may lower() in its own way (and pandas' .str
            // methods ignore that): a column holding one is not indexed.
            if (!PyUnicode_CheckExact(cell.ptr())) {
                // The partial index is still stored so the scan is not repeated, and the flag
                // makes every later call return null.
                text_lowered_usable_ = false;
                break;
            }
            py::object lower = zv::call_method(cell, ZV_TEXT("lower"));
            std::optional<std::string> key = utf8_of(lower.ptr());
            if (key) index[*key].push_back(i);
        }
        text_lowered_ = std::move(index);
    }
    if (!text_lowered_usable_) return nullptr;
    auto found = text_lowered_->find(lowered);
    return found == text_lowered_->end() ? &no_rows : &found->second;
}

bool column_index::has_text_methods() {
    // The answer is cached only after a probe succeeds or fails with AttributeError; any other
    // error propagates, leaves nothing cached, and the next call probes again.
    if (!has_text_methods_) {
        PyObject* methods = PyObject_GetAttrString(column_.ptr(), "str");
        if (methods == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
            PyErr_Clear();
        }
        Py_XDECREF(methods);
        has_text_methods_ = methods != nullptr;
    }
    return *has_text_methods_;
}

// An empty list or tuple gives an empty selection, not none. Example: "a" at rows {0,3} and "b" at
// {2} give {0,2,3}.
std::optional<row_positions> column_index::equal_any(py::handle values) const {
    if (!PyList_CheckExact(values.ptr()) && !PyTuple_CheckExact(values.ptr())) return std::nullopt;
    row_positions selected;
    for (py::handle value : values) {
        std::optional<std::string> key = text_key(value);
        if (!key) return std::nullopt;
        selected = unite(selected, equal(*key));
    }
    return selected;
}

// A scope made while another is active on the thread takes no ownership and does nothing when
// destroyed.
TableIndexScope::TableIndexScope() {
    if (active_scope == nullptr) {
        active_scope = this;
        owner_ = true;
    }
}

TableIndexScope::~TableIndexScope() {
    if (owner_) active_scope = nullptr;
}

// Entries are keyed by object address; a table whose length has changed gets a fresh entry, which
// drops its column indexes and derived frames. Returns null outside a scope and for anything that
// is not a DataFrame.
TableIndexScope::table_entry* TableIndexScope::entry_of(py::handle table) {
    if (active_scope == nullptr) return nullptr;
    // Only DataFrames are indexed: anything else keeps its own [] and ==.
    if (!PyObject_TypeCheck(table.ptr(), reinterpret_cast<PyTypeObject*>(zv::lib::dataframe().ptr()))) return nullptr;
    Py_ssize_t length = PyObject_Length(table.ptr());
    if (length < 0) throw py::error_already_set();
    auto& tables = active_scope->tables_;
    auto found = tables.find(table.ptr());
    if (found == tables.end() || found->second.length != length) {
        table_entry entry{py::reinterpret_borrow<py::object>(table), length, {}, {}};
        found = tables.insert_or_assign(table.ptr(), std::move(entry)).first;
    }
    return &found->second;
}

// Column indexes are cached by column name; if building one throws, nothing is stored.
column_index* TableIndexScope::of(py::handle table, const char* column) {
    table_entry* entry = entry_of(table);
    if (entry == nullptr) return nullptr;
    auto& columns = entry->columns;
    auto known = columns.find(column);
    if (known != columns.end()) return known->second.get();
    auto index = std::make_unique<column_index>(table, column);
    column_index* result = index.get();
    columns.emplace(column, std::move(index));
    return result;
}

// A cached frame is reused only while the table's column count matches the count it was made at; a
// change of length has already replaced the entry in entry_of.
py::object TableIndexScope::derived(py::handle table, const char* what, const std::function<py::object()>& make) {
    table_entry* entry = entry_of(table);
    if (entry == nullptr) return py::object();
    const Py_ssize_t column_count = py::len(table.attr("columns"));
    auto known = entry->derived.find(what);
    if (known != entry->derived.end() && known->second.first == column_count) return known->second.second;
    py::object frame = make();
    // `make` may have run Python code that ended the scope or rebuilt the entry.
    if ((entry = entry_of(table)) == nullptr) return frame;
    entry->derived.insert_or_assign(what, std::make_pair(column_count, frame));
    return frame;
}

// The positions become a list of ints for iloc, which keeps the rows' labels, order and dtypes.
py::object rows_at(py::handle table, const row_positions& positions) {
    py::list selected(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) selected[i] = py::int_(positions[i]);
    return table.attr("iloc")[selected];
}

// Both inputs must be ascending, as std::set_intersection requires, and the result is ascending
// too.
row_positions intersect(const row_positions& a, const row_positions& b) {
    row_positions both;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    return both;
}

// A position present in both lists appears once in the result.
row_positions unite(const row_positions& a, const row_positions& b) {
    row_positions either;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(either));
    return either;
}

}  // namespace sm
