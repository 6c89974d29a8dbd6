#include "delivery.hpp"

#include "common/finally.hpp"
#include "labels_and_counter.hpp"
#include "tally_content.hpp"
#include "usage_tally/module.hpp"

using namespace pybind11::literals;

namespace ut {
namespace {

bool is_true(py::handle value) { return value.ptr() == Py_True; }

// The parts of an address a redirect must keep: scheme, host and port.
struct Origin {
    py::object scheme, netloc;
};

Origin origin(py::handle url) {
    py::object parts = global("urllib").attr("parse").attr("urlsplit")(url);
    return {parts.attr("scheme").attr("lower")(), parts.attr("netloc").attr("lower")()};
}

bool same_origin(const Origin& a, const Origin& b) { return zv::eq(a.scheme, b.scheme) && zv::eq(a.netloc, b.netloc); }

py::object redirect_request(py::object self, py::object req, py::object fp, py::object code, py::object msg,
                            py::object headers, py::object newurl) {
    if (!same_origin(origin(req.attr("full_url")), origin(newurl))) return py::none();
    py::object base = global("urllib").attr("request").attr("HTTPRedirectHandler");
    return base.attr("redirect_request")(self, req, fp, code, msg, headers, newurl);
}

// The stored milestone names plus the newly reported ones, each once: the
// known names in their fixed order, then any others in the order stored.
py::list merged_milestones(py::handle stored, py::handle new_milestones_text) {
    py::list names;
    for (py::handle name : stored) names.append(name);
    for (py::handle piece : new_milestones_text.attr("split")(",")) {
        py::object name = piece.attr("strip")();
        if (zv::truthy(name)) names.append(name);
    }
    py::object milestones = global("MILESTONES");
    py::set seen;
    py::list merged;
    for (py::handle name : milestones) {
        if (names.contains(name)) {
            merged.append(name);
            seen.add(name);
        }
    }
    for (py::handle name : names) {
        if (!seen.contains(name)) {
            merged.append(name);
            seen.add(name);
        }
    }
    return merged;
}

// The whole request, from connecting to reading the status, ends within the
// time-out: the client's own time-out applies to each read, and a server
// that sends a byte every few seconds would keep the check waiting forever.
// Every connection the request opens (a redirect opens another) is recorded
// by the handlers below; when the time is up a timer shuts their sockets,
// which ends any read in progress, and no new connection is opened.
py::object deadline_do_open(py::object self, py::object http_class, py::object req, py::kwargs kwargs) {
    py::object connections = self.attr("_deadline_connections");
    py::object expired = self.attr("_deadline_expired");
    py::cpp_function open_connection([http_class, connections, expired](py::args args, py::kwargs kw) {
        if (zv::truthy(expired.attr("is_set")())) {
            PyErr_SetString(PyExc_TimeoutError, "timed out");
            throw py::error_already_set();
        }
        py::object connection = http_class(*args, **kw);
        connections.attr("append")(connection);
        return connection;
    });
    return global("urllib").attr("request").attr("AbstractHTTPHandler").attr("do_open")(self, open_connection, req,
                                                                                      **kwargs);
}

py::object deadline_handler_class(const char* base_name) {
    py::object base = global("urllib").attr("request").attr(base_name);
    py::dict ns;
    ns["__module__"] = global("__name__");
    py::object cls = zv::lib::builtin_type()(std::string("_Deadline") + base_name, py::make_tuple(base), ns);
    cls.attr("do_open") = py::cpp_function(&deadline_do_open, py::name("do_open"), py::is_method(cls),
                                           py::arg("http_class"), py::arg("req"));
    return cls;
}

void cut_connections(const py::list& connections, const py::object& expired) {
    expired.attr("set")();
    for (py::handle connection : py::list(connections)) {
        py::object sock = zv::attr_or(connection, "sock", py::none());
        if (sock.is_none()) continue;
        try {
            // The plain socket's shutdown, also under a TLS socket: it wakes
            // the read without touching the TLS state.
            zv::lib::socket_shutdown()(sock, zv::lib::socket_shut_rdwr());
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) throw;
        }
    }
}

// The deadline uses threading objects of its own (from the import cache), not
// the module's `threading` name, which the host and tests may replace to
// watch the checks' threads.
class RequestDeadline {
public:
    py::list connections;
    py::object expired = zv::lib::threading_event()();

    py::list handlers() {
        py::handle http = zv::cached([] { return deadline_handler_class("HTTPHandler"); });
        py::handle https = zv::cached([] { return deadline_handler_class("HTTPSHandler"); });
        py::list made;
        for (py::handle cls : {http, https}) {
            py::object handler = cls();
            handler.attr("_deadline_connections") = connections;
            handler.attr("_deadline_expired") = expired;
            made.append(handler);
        }
        return made;
    }

    void start(py::object seconds) {
        timer_ = zv::lib::threading_timer()(
            seconds, py::cpp_function([c = connections, e = expired] { cut_connections(c, e); }));
        timer_.attr("daemon") = true;
        timer_.attr("start")();
    }

    bool is_expired() const { return zv::truthy(expired.attr("is_set")()); }

    // Stops the clock: from here on the request either ended in time or
    // expired. Stopping a stopped clock does nothing.
    void stop() {
        if (timer_) timer_.attr("cancel")();
    }

private:
    py::object timer_;
};

py::bool_ not_in_time() {
    debug("Usage tally not delivered: %s",
          py::str("no answer within {} seconds").attr("format")(global("_REPORT_TIMEOUT_S")));
    return py::bool_(false);
}

// One POST of the tally's JSON `body` to `url` within `deadline`; true when
// the endpoint accepted it in time.
py::bool_ deliver(const py::object& url, const py::bytes& body, RequestDeadline& deadline) {
    try {
        // A malformed address ("http://[::1") is not delivered, like an unreachable one.
        py::object scheme = global("urllib").attr("parse").attr("urlsplit")(url).attr("scheme").attr("lower")();
        if (!zv::eq(scheme, py::str("https")) && !zv::eq(scheme, py::str("http"))) {
            debug("Usage tally not delivered: %s", py::str("unsupported address scheme {!r}").attr("format")(scheme));
            return py::bool_(false);
        }
        py::object request_module = global("urllib").attr("request");
        py::dict headers;
        headers["Content-Type"] = "application/json";
        headers["Accept"] = "application/json";
        py::object request =
            request_module.attr("Request")(url, "data"_a = body, "headers"_a = headers, "method"_a = "POST");
        py::list handlers = deadline.handlers();
        py::object opener = request_module.attr("build_opener")(global("_SameOriginRedirectHandler"), *handlers);

        py::object timeout = global("_REPORT_TIMEOUT_S");
        deadline.start(timeout);
        py::object response = opener.attr("open")(request, "timeout"_a = timeout);
        py::object status =
            zv::finally([&] { return py::object(response.attr("status")); }, [&] { response.attr("close")(); });
        // Shutting the socket down reads as the end of the headers, so a
        // status line followed by headers that never end looks like a whole
        // answer once the deadline cuts it: an expired request is never taken
        // as delivered, whatever status it shows.
        deadline.stop();
        if (deadline.is_expired()) return not_in_time();
        return py::bool_(PyLong_Check(status.ptr()) && zv::le(py::int_(200), status) && zv::le(status, py::int_(299)));
    } catch (py::error_already_set& e) {
        if (!zv::is_ordinary(e)) throw;
        if (deadline.is_expired()) return not_in_time();
        debug("Usage tally not delivered: %s", e.value());
        return py::bool_(false);
    }
}

}  // namespace

py::object make_redirect_handler_class(py::handle module_name) {
    py::dict ns;
    ns["__module__"] = module_name;
    ns["__qualname__"] = "_SameOriginRedirectHandler";
    ns["__doc__"] = "Follows a redirect only when it stays on the same scheme, host and port.";
    py::object base = global("urllib").attr("request").attr("HTTPRedirectHandler");
    py::object cls = zv::lib::builtin_type()("_SameOriginRedirectHandler", py::make_tuple(base), ns);
    cls.attr("redirect_request") =
        py::cpp_function(&redirect_request, py::name("redirect_request"), py::is_method(cls), py::arg("req"),
                         py::arg("fp"), py::arg("code"), py::arg("msg"), py::arg("headers"), py::arg("newurl"));
    return cls;
}

py::none start(py::object engine) {
    if (!zv::truthy(global("onboarding").attr("is_enabled")()) || !global("_thread").is_none()) return py::none();
    py::object counter = global("_ErrorTypeCounter")();
    set_global("_error_counter", counter);
    global("logging").attr("getLogger")().attr("addHandler")(counter);
    py::object thread =
        global("threading").attr("Thread")("target"_a = late::_loop.current(), "args"_a = py::make_tuple(engine),
                                           "name"_a = "zorvane-usage-tally", "daemon"_a = true);
    set_global("_thread", thread);
    thread.attr("start")();
    return py::none();
}

py::none check_now(py::object engine) {
    global("threading")
        .attr("Thread")("target"_a = late::_check.current(), "args"_a = py::make_tuple(engine), "daemon"_a = true)
        .attr("start")();
    return py::none();
}

py::none loop(py::object engine) {
    py::object sleep = global("time").attr("sleep");
    sleep(global("FIRST_CHECK_DELAY_S"));
    while (true) {
        try {
            late::_check(engine);
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            debug("Usage tally check failed");
        }
        sleep(global("CHECK_INTERVAL_S"));
    }
}

py::none check(py::object engine) {
    py::object session = global("Session")(engine);
    zv::finally([&] { late::send_due_report(session, zv::omitted(py::none())); }, [&] { session.attr("close")(); });
    return py::none();
}

py::bool_ send_due_report(py::object session, py::object now) {
    py::object onboarding = global("onboarding");
    if (!zv::truthy(onboarding.attr("is_enabled")())) return py::bool_(false);
    py::object state = onboarding.attr("get_state")(session);
    if (!is_true(state.attr("consent"))) {
        py::object counter = global("_error_counter");
        if (!counter.is_none()) counter.attr("drain")();
        return py::bool_(false);
    }
    late::_collect_errors(session, state);
    if (now.is_none()) now = utc_now();
    py::object report = late::build_report(session, now, zv::omitted(py::bool_(true)));
    if (report.is_none()) return py::bool_(false);
    if (!zv::truthy(late::_post(report))) return py::bool_(false);

    py::list stored = read_stored_json(state, "reported_milestones", StoredShape::names);
    state.attr("reported_milestones") =
        global("json").attr("dumps")(merged_milestones(stored, report[py::str("new_milestones")]));
    state.attr("answers_reported_until") = now;
    state.attr("last_report_at") = now;
    state.attr("pending_error_counts") = "{}";
    session.attr("add")(state);
    session.attr("commit")();
    return py::bool_(true);
}

py::bool_ post(py::object report) {
    py::object url = global("os").attr("environ").attr("get")(global("REPORT_URL_ENV"));
    if (!zv::truthy(url)) url = global("DEFAULT_REPORT_URL");
    py::bytes body = global("json").attr("dumps")(report).attr("encode")("utf-8");

    // The endpoint is a deployment setting; a build without one sends nothing.
    if (!zv::truthy(url)) {
        debug("Usage tally not delivered: %s", "no report address is configured");
        return py::bool_(false);
    }
    RequestDeadline deadline;
    // The clock stops on every exit, a failed request's included.
    return zv::finally([&] { return deliver(url, body, deadline); }, [&] { deadline.stop(); });
}

namespace {

// The form-post endpoint belongs to the deployment, not to the code: it comes
// from the host configuration ([usage_tally] report_url). Empty means none.
py::object configured_report_url(py::module_& m) {
    py::object config = m.attr("vq_obtain_config")();
    return config.attr("get")("usage_tally", "report_url", "fallback"_a = "").attr("strip")();
}

}  // namespace

// The report address (from the environment at call time, else the host
// configuration read at import), the schedule's delays and the request bound.
void bind_delivery_settings(py::module_& m) {
    m.attr("REPORT_URL_ENV") = "ZORVANE_USAGE_TALLY_URL";
    m.attr("DEFAULT_REPORT_URL") = configured_report_url(m);
    m.attr("FIRST_CHECK_DELAY_S") = 120;
    m.attr("CHECK_INTERVAL_S") = 21600;
    // The bound on one whole report request, connecting to reading the status.
    m.attr("_REPORT_TIMEOUT_S") = 15;
}

// The schedule's thread slot, the redirect handler class and the delivery and
// schedule functions.
void bind_delivery(py::module_& m) {
    // The host reads these docstrings as they are.
    py::options options;
    options.disable_function_signatures();
    m.attr("_thread") = py::none();
    m.attr("_SameOriginRedirectHandler") = make_redirect_handler_class(m.attr("__name__"));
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

}  // namespace ut
