// Small text helpers shared by the relation searches.
#pragma once

#include "common/py.hpp"

#include <string>

namespace sm {

// Not-found markers of names: the empty text and one blank (two blanks are a name).
using zv::is_blank;

// Python's `a + b` for log texts, so a name that is not text fails as it
// would in Python instead of being silently converted.
inline py::object cat(py::handle a, py::handle b) { return zv::plus(a, b); }
inline py::object cat(const char* a, py::handle b) { return cat(py::str(a), b); }
inline py::object cat(py::handle a, const char* b) { return cat(a, py::str(b)); }

// A rule of underscores for the log.
inline py::str rule(size_t n) { return py::str(std::string(n, '_')); }

}  // namespace sm
