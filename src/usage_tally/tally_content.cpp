/*
 * Assembles one usage-tally report from the host's tables and the stored tally state, and decides
 * whether one is due. `build_report` runs a ReportBuilder, which reads the installation time,
 * milestone dates, per-week answer counts since the last reported point and pending error counts.
 * It then gives None when nothing is due and only due reports are asked for, and otherwise a dict
 * of flat fields with the counts encoded as JSON. The helpers are module functions reached through
 * the late-bound namespace, so the host and tests can replace them. The two bind functions put the
 * constants and functions into the module.
 */
#include "tally_content.hpp"

#include "labels_and_counter.hpp"
#include "usage_tally/module.hpp"

#include <string>

using namespace pybind11::literals;

namespace ut {
namespace {

// A model of the host's store. Host names are read when used, never cached:
// the host may bind others.
py::object host_model(const char* name) { return py::module_::import("zorvane.modules.nlp.models").attr(name); }

// The comparison on a column builds a SQL condition, not a bool. A row created at the very instant
// of installation is not counted, and the earliest later row is returned, or None.
py::object first_after(py::handle session, py::handle model, py::handle installed_at) {
    py::object created = model.attr("creation_date");
    py::object where = call("select", model).attr("where");
    py::object query = where(zv::rich_compare(created, installed_at, Py_GT)).attr("order_by")(created);
    return session.attr("exec")(query).attr("first")();
}

// One tally being assembled: the rows read for it and the date conversion.
class ReportBuilder {
public:
    ReportBuilder(py::object session, py::object now, bool only_if_due)
        : session_(std::move(session)), now_(std::move(now)), only_if_due_(only_if_due) {}

    py::object build() {
        // A missing `now` becomes naive UTC, matching the stored times it is compared with.
        if (now_.is_none()) now_ = utc_now();
        py::object onboarding = global("onboarding");
        py::object state = onboarding.attr("get_state")(session_);
        py::object installed = late::_installed_at(session_);
        // With no installation row there is never a report, whatever `only_if_due` says.
        if (installed.is_none()) return py::none();
        py::object dates = late::_milestone_dates(session_, installed);

        // A milestone is new when it has a date and is not in the stored list, and new ones keep
        // MILESTONES order. "installed" always has a date here, so it is listed until it has been
        // reported.
        py::set already(read_stored_json(state, "reported_milestones", StoredShape::names));
        py::list new_milestones;
        for (py::handle name : global("MILESTONES")) {
            if (!dates[name].is_none() && !already.contains(name)) new_milestones.append(name);
        }

        py::object since = state.attr("answers_reported_until");
        // Answers are counted from where the last report stopped, or from installation if none has
        // been recorded, up to `now`.
        if (since.is_none()) since = installed;
        py::object answers = late::_answers_by_week(session_, since, now_);
        py::object errors = read_stored_json(state, "pending_error_counts", StoredShape::counts);

        py::object last = state.attr("last_report_at");
        // Weekly due when nothing was ever reported, or at least WEEKLY (7 days) has passed; a
        // last report 6 days ago is not weekly due.
        const bool weekly_due = last.is_none() || zv::truthy(zv::rich_compare(now_ - last, global("WEEKLY"), Py_GE));
        // A new milestone alone makes a report due. Otherwise it takes the weekly period plus some
        // answers or errors; after 8 days with neither, it is not due.
        const bool due = zv::truthy(new_milestones) || (weekly_due && (zv::truthy(answers) || zv::truthy(errors)));
        if (only_if_due_ && !due) return py::none();

        py::object json_dumps = global("json").attr("dumps");
        py::object os_name = global("platform").attr("system")();
        py::dict report;
        report["form_type"] = "usage_tally";
        report["_subject"] = "Deskline usage tally";
        report["schema"] = global("REPORT_SCHEMA");
        report["report_id"] = state.attr("report_id");
        report["app_version"] = late::_app_version();
        // platform.system() returns "" when it cannot tell, which is reported as "unknown".
        report["os"] = zv::truthy(os_name) ? os_name : py::str("unknown");
        // Example: two new milestones become "installed, first_db_connected"; none gives "".
        report["new_milestones"] = py::str(", ").attr("join")(new_milestones);
        report["installed_on"] = day(dates["installed"]);
        report["first_db_connected_on"] = day(dates["first_db_connected"]);
        report["first_db_class"] = dates["first_db_class"];
        report["first_answer_on"] = day(dates["first_answer"]);
        // Sorted keys make equal counts always encode to the same text.
        report["answers_by_week"] = json_dumps(answers, "sort_keys"_a = true);
        report["error_types"] = json_dumps(errors, "sort_keys"_a = true);
        return report;
    }

    // The calendar date of a stored time as YYYY-MM-DD (no zone conversion), or None.
    static py::object day(py::handle when) {
        if (when.is_none()) return py::none();
        // Zero-padded to widths 4, 2 and 2, read straight from the stored fields.
        return py::str("{:04d}-{:02d}-{:02d}").attr("format")(when.attr("year"), when.attr("month"), when.attr("day"));
    }

private:
    py::object session_;
    py::object now_;
    bool only_if_due_;
};

}  // namespace

py::object utc_now() { return zv::naive_utc_now(space.dict()); }

// The first row the query returns supplies the time; an empty table gives None, which stops
// `build`.
py::object installed_at(py::object session) {
    py::object row = session.attr("exec")(call("select", global("InstallationConfig"))).attr("first")();
    if (row.is_none()) return py::none();
    return row.attr("created_at");
}

// Each of the four keys is always present. A date or class not yet reached is None, and the
// database class comes from the same first connector as its date.
py::dict milestone_dates(py::object session, py::object installed_at) {
    py::object connector_model = host_model("DbConnector");
    py::object answer_model = host_model("NLAnswer");
    py::object connector = first_after(session, connector_model, installed_at);
    py::object answer = first_after(session, answer_model, installed_at);

    py::dict dates;
    dates["installed"] = installed_at;
    dates["first_db_connected"] = connector.is_none() ? py::none() : py::object(connector.attr("creation_date"));
    dates["first_answer"] = answer.is_none() ? py::none() : py::object(answer.attr("creation_date"));
    dates["first_db_class"] =
        connector.is_none() ? py::none() : py::object(late::db_class(connector.attr("database_server_type")));
    return dates;
}

// The window includes `since` and excludes `until`, so two windows sharing a boundary never count
// an answer twice.
py::dict answers_by_week(py::object session, py::object since, py::object until) {
    py::object model = host_model("NLAnswer");
    py::object created = model.attr("creation_date");
    py::object where =
        call("select", created, model.attr("answering_method"), model.attr("answering_method_type")).attr("where");
    py::object query = where(zv::rich_compare(created, since, Py_GE), zv::rich_compare(created, until, Py_LT));
    py::object rows = session.attr("exec")(query).attr("all")();

    py::dict weeks;
    py::str key_format("{}-W{:02d}");
    for (py::handle row : rows) {
        py::object iso = row[py::int_(0)].attr("isocalendar")();
        // Built from the ISO year and week, with the week zero-padded: week 3 of ISO year Y gives
        // "Y-W03".
        py::object week = key_format.attr("format")(iso[py::int_(0)], iso[py::int_(1)]);
        py::object method = row[py::int_(1)];
        // The method names the label unless it is None or "", in which case the method type is
        // used; a method None with type "sql" counts under "sql".
        py::object label = late::_safe_label(is_none_or_empty_text(method) ? py::object(row[py::int_(2)]) : method);
        if (!weeks.contains(week)) weeks[week] = py::dict();
        py::object counts = weeks[week];
        counts[label] = counts.attr("get")(label, 0) + py::int_(1);
    }
    py::dict ordered;
    // Sorting the keys orders the weeks; zero-padding keeps week 10 after week 9 within a year.
    py::list keys = py::list(weeks);
    keys.attr("sort")();
    for (py::handle key : keys) ordered[key] = weeks[key];
    return ordered;
}

// Gives "name version" for the first listed distribution that is installed. A missing one moves on
// to the next, any other error propagates, and when none is found the result is "unknown".
py::str app_version() {
    py::object metadata = global("importlib_metadata");
    for (py::handle name : global("_APP_DISTRIBUTIONS")) {
        try {
            py::object version = metadata.attr("version")(name);
            return py::str(py::str(name) + py::str(" ") + py::str(version));
        } catch (py::error_already_set& e) {
            if (!e.matches(metadata.attr("PackageNotFoundError"))) throw;
        }
    }
    return py::str("unknown");
}

py::object build_report(py::object session, py::object now, py::object only_if_due) {
    return ReportBuilder(std::move(session), std::move(now), zv::truthy(only_if_due)).build();
}

// The report's schema number, its milestones, the weekly period and the
// distributions whose version it reports.
void bind_tally_constants(py::module_& m) {
    using namespace pybind11::literals;
    m.attr("REPORT_SCHEMA") = 1;
    m.attr("MILESTONES") = py::make_tuple("installed", "first_db_connected", "first_answer");
    // The period `build` compares against the time since the last report.
    m.attr("WEEKLY") = m.attr("timedelta")("days"_a = 7);
    m.attr("_APP_DISTRIBUTIONS") = py::make_tuple("zorvane-deskline", "zorvane");
}

// The functions that make a tally.
void bind_tally_content(py::module_& m) {
    m.def("_installed_at", &installed_at, py::arg("session"));
    m.def("_milestone_dates", &milestone_dates, py::arg("session"), py::arg("installed_at"));
    m.def("_answers_by_week", &answers_by_week, py::arg("session"), py::arg("since"), py::arg("until"));
    m.def("_app_version", &app_version);
    // By default `now` is the current UTC time and only a due report is built.
    m.def("build_report", &build_report, py::arg("session"), py::arg("now") = py::none(),
          py::arg("only_if_due") = true);
}

}  // namespace ut
