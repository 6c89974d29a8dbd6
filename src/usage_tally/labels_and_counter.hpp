// Coarse, anonymous labels for the tally and the in-memory error-type counter.
#pragma once

#include "common/py.hpp"
#include "usage_tally/module.hpp"

namespace ut {

// None or "": a label not given.
bool is_none_or_empty_text(py::handle value);

py::str safe_label(py::object value);
py::str db_class(py::object server_type);

// The logging handler class that counts exception classes of logged errors.
py::object make_error_type_counter_class(py::handle module_name);

py::none collect_errors(py::object session, py::object state);

// A JSON field of the stored tally row, parsed. An empty or absent field, text
// that is not JSON, or JSON of another shape reads as empty (the last two
// with a debug line): a damaged value must not stop every later check.
enum class StoredShape { names, counts };
py::object read_stored_json(py::handle state, const char* field, StoredShape shape);

// The module functions above as the module's other functions call them.
ZV_LATE_PRIVATE(ut, safe_label)
ZV_LATE(ut, db_class)
ZV_LATE_PRIVATE(ut, collect_errors)

}  // namespace ut
