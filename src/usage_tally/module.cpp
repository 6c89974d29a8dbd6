// Body of zorvane.modules.telemetry.usage_tally: the opt-in anonymous usage
// tally. Binds the libraries, the consent module of its own package and the
// host names its functions call, the constants, the module state and the
// functions. Everything the functions read from here is read at call time.
#include "usage_tally/module.hpp"

#include "common/bindings.hpp"

#include "delivery.hpp"
#include "labels_and_counter.hpp"
#include "tally_content.hpp"

#include <initializer_list>
#include <string>

using namespace pybind11::literals;

namespace ut {

namespace {
py::handle g_module_dict;
}

py::handle module_dict() { return g_module_dict; }
void set_module_dict(py::handle dict) { g_module_dict = dict; }

namespace {

void bind_imports(py::module_& m) {
    using zv::bind_from;
    for (const char* name : {"json", "logging", "os", "platform", "re", "threading", "time"}) {
        m.attr(name) = py::module_::import(name);
    }
    py::module_::import("urllib.request");
    py::module_::import("urllib.parse");
    m.attr("urllib") = py::module_::import("urllib");
    m.attr("importlib_metadata") = py::module_::import("importlib.metadata");
    bind_from(m, "collections", {"Counter"});
    bind_from(m, "datetime", {"datetime", "timedelta", "timezone"});

    std::string package = py::str(m.attr("__name__")).attr("rpartition")(".")[py::int_(0)].cast<std::string>();
    m.attr("onboarding") = py::module_::import(package.empty() ? "onboarding" : (package + ".onboarding").c_str());
    bind_from(m, "zorvane.modules.nlp.models", {"InstallationConfig", "UsageTallying"});
    bind_from(m, "sqlmodel", {"Session", "select"});
    bind_from(m, "zorvane.modules.nlp.platform.data_mgmt_utils", {"vq_obtain_config"});
}

// The form-post endpoint belongs to the deployment, not to the code: it comes
// from the host configuration ([usage_tally] report_url). Empty means none.
py::object configured_report_url(py::module_& m) {
    py::object config = m.attr("vq_obtain_config")();
    return config.attr("get")("usage_tally", "report_url", "fallback"_a = "").attr("strip")();
}

py::dict db_classes() {
    static const std::initializer_list<std::pair<const char*, const char*>> table = {
        {"postgres", "postgres"}, {"postgresql", "postgres"}, {"mysql", "mysql"},       {"mariadb", "mariadb"},
        {"sqlite", "sqlite"},     {"mssql", "mssql"},         {"oracle", "oracle"},     {"db2", "db2"},
        {"ibm_db_sa", "db2"},     {"informix", "informix"},   {"snowflake", "snowflake"}, {"duckdb", "duckdb"},
        {"clickhouse", "clickhouse"}, {"bigquery", "bigquery"},
    };
    py::dict out;
    for (const auto& [key, value] : table) out[key] = value;
    return out;
}

}  // namespace
}  // namespace ut

PYBIND11_MODULE(usage_tally, m) {
    using namespace ut;
    using namespace pybind11::literals;
    set_module_dict(m.attr("__dict__"));
    zv::translate_cast_errors_to_type_errors();
    py::object name = m.attr("__name__");

    bind_imports(m);

    m.attr("REPORT_URL_ENV") = "ZORVANE_USAGE_TALLY_URL";
    m.attr("DEFAULT_REPORT_URL") = configured_report_url(m);
    m.attr("FIRST_CHECK_DELAY_S") = 120;
    m.attr("CHECK_INTERVAL_S") = 21600;
    // The bound on one whole report request, connecting to reading the status.
    m.attr("_REPORT_TIMEOUT_S") = 15;
    m.attr("REPORT_SCHEMA") = 1;
    m.attr("MILESTONES") = py::make_tuple("installed", "first_db_connected", "first_answer");
    m.attr("WEEKLY") = m.attr("timedelta")("days"_a = 7);
    m.attr("_APP_DISTRIBUTIONS") = py::make_tuple("zorvane-deskline", "zorvane");
    m.attr("_log") = m.attr("logging").attr("getLogger")(name);

    // Labels and error counting
    m.attr("_IDENTIFIER") = m.attr("re").attr("compile")(R"(^[A-Za-z_][A-Za-z0-9_.\-]{0,63}$)");
    m.attr("_DB_CLASSES") = db_classes();
    m.def("_safe_label", &safe_label, py::arg("value"));
    m.def("db_class", &db_class, py::arg("server_type"));
    m.attr("_ErrorTypeCounter") = make_error_type_counter_class(name);
    m.attr("_error_counter") = py::none();
    m.def("_collect_errors", &collect_errors, py::arg("session"), py::arg("state"));

    // Tally content
    m.def("_installed_at", &installed_at, py::arg("session"));
    m.def("_milestone_dates", &milestone_dates, py::arg("session"), py::arg("installed_at"));
    m.def("_answers_by_week", &answers_by_week, py::arg("session"), py::arg("since"), py::arg("until"));
    m.def("_app_version", &app_version);
    m.def("build_report", &build_report, py::arg("session"), py::arg("now") = py::none(),
          py::arg("only_if_due") = true);

    // Delivery and schedule: the host reads these docstrings as they are.
    py::options options;
    options.disable_function_signatures();
    m.attr("_thread") = py::none();
    m.attr("_SameOriginRedirectHandler") = make_redirect_handler_class(name);
    m.def("_post", &post, py::arg("report"));
    m.def("send_due_report", &send_due_report, py::arg("session"), py::arg("now") = py::none(),
          "Send a report if one is due and consent is given. True if one was sent.");
    m.def("_check", &check, py::arg("engine"));
    m.def("_loop", &loop, py::arg("engine"));
    m.def("start", &start, py::arg("engine"),
          "Install the error-type counter and start the periodic check (idempotent).");
    m.def("check_now", &check_now, py::arg("engine"),
          "Run one check in the background, e.g. right after consent is given.");
}
