// Posting a due tally and the background schedule of checks.
#pragma once

#include "common/py.hpp"
#include "usage_tally/module.hpp"

namespace ut {

py::none start(py::object engine);
py::none check_now(py::object engine);
py::bool_ send_due_report(py::object session, py::object now);
py::bool_ post(py::object report);
py::none check(py::object engine);
py::none loop(py::object engine);

// The module functions above as the module's other functions call them.
ZV_LATE(ut, send_due_report)
ZV_LATE_PRIVATE(ut, post)
ZV_LATE_PRIVATE(ut, check)
ZV_LATE_PRIVATE(ut, loop)

// urllib's redirect handler, limited to redirects that stay on the endpoint's
// own scheme, host and port: the tally is never handed to another host.
py::object make_redirect_handler_class(py::handle module_name);

}  // namespace ut
