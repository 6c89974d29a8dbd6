// What the host's executors hand back, as the module's callers read it.
#pragma once

#include "common/py.hpp"

namespace sm {

// The first value of an executor row: a row that is a list, a tuple or a
// database row (a sequence that is not text) holds it first; anything else
// is the value itself.
inline py::object first_value_of_row(py::handle row) {
    bool is_row = PyList_Check(row.ptr()) || PyTuple_Check(row.ptr()) ||
                  (py::isinstance(row, zv::lib::abc_sequence()) && !zv::is_str(row) && !PyBytes_Check(row.ptr()));
    if (is_row) return row[py::int_(0)];
    return py::reinterpret_borrow<py::object>(row);
}

}  // namespace sm
