// What one usage tally contains, and whether one is due.
#pragma once

#include "common/py.hpp"
#include "usage_tally/module.hpp"

namespace ut {

py::object installed_at(py::object session);
py::dict milestone_dates(py::object session, py::object installed_at);
py::dict answers_by_week(py::object session, py::object since, py::object until);
py::str app_version();
py::object build_report(py::object session, py::object now, py::object only_if_due);

ZV_LATE_PRIVATE(ut, installed_at)
ZV_LATE_PRIVATE(ut, milestone_dates)
ZV_LATE_PRIVATE(ut, answers_by_week)
ZV_LATE_PRIVATE(ut, app_version)
ZV_LATE(ut, build_report)

// The current UTC time without a zone mark, as the host stores times.
py::object utc_now();

}  // namespace ut
