// SQL names of schema elements and the quoting of reserved identifiers.
#pragma once

#include "common/py.hpp"

namespace sm {

// Module function `_quote_sql_identifier_if_reserved`.
py::object quote_sql_identifier_if_reserved(py::object identifier_name);

}  // namespace sm
