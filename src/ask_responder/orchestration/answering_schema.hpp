// The schema an ask is answered against: a connector's database, or the
// application's own store when there is none or it cannot be introspected.
#pragma once

#include "common/py.hpp"

namespace ar {

py::tuple load_answering_schema(py::object self, py::object entity, py::object DbConnector_entity,
                                py::object redis_db);

// Text with every password of a database URL in it replaced by "***".
py::object mask_url_passwords(py::handle text, py::handle DbConnector_entity);

}  // namespace ar
