// Where the dataframe-question library's generated code runs: never in this
// process. Each execution is a fresh interpreter in a temporary working
// folder, with a scrubbed environment, resource limits, database access that
// cannot reach files, and an audit hook that refuses files outside its folder,
// processes and network; only JSON comes back.
#include "ask_responder/llm_answering/answering_support.hpp"
#include "ask_responder/llm_answering/llm_answering.hpp"
#include "common/bindings.hpp"

namespace ar {
namespace {

using namespace answering;

// Runs in the child. Reads a pickle from the parent (trusted direction) and
// writes result.json; it never sends back anything but JSON.
constexpr const char* kRunner = R"~~(
import base64, json, os, pickle, resource, sys, traceback
payload = pickle.load(sys.stdin.buffer)
sys.path[:] = [p for p in payload["sys_path"] if p]
for kind, value in ((resource.RLIMIT_CPU, payload["cpu_seconds"]), (resource.RLIMIT_FSIZE, payload["file_bytes"]),
                    (resource.RLIMIT_AS, payload["memory_bytes"])):
    try:
        resource.setrlimit(kind, (value, value))
    except (ValueError, OSError):
        pass
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import duckdb
import sqlglot
work = os.path.realpath(os.getcwd())
os.makedirs(os.path.join("exports", "charts"), exist_ok=True)
con = duckdb.connect(config={"enable_external_access": False, "lock_configuration": True,
                             "memory_limit": "1GB", "threads": 1})
for name, table in payload["tables"]:
    con.register(name, table)
def execute_sql_query(query):
    query = sqlglot.parse_one(query.replace("%s", "___P___")).sql(dialect="duckdb", pretty=True)
    return con.sql(query.replace("___P___", "?")).df()
def _install_guard(work, readable):
    blocked_prefixes = ("subprocess.", "os.exec", "os.spawn", "os.posix_spawn", "os.fork", "os.forkpty", "pty.",
                        "socket.", "ctypes.", "os.kill", "os.putenv", "os.unsetenv", "os.chdir", "os.chroot",
                        "os.symlink", "os.link", "os.system", "gc.get_", "sys._current_frames",
                        "urllib.", "http.client.", "ftplib.", "smtplib.", "webbrowser.")
    changing_events = ("os.remove", "os.rmdir", "os.rename", "os.replace", "os.mkdir", "os.chmod", "os.chown",
                       "os.truncate", "os.utime", "shutil.")
    listing_events = ("os.listdir", "os.scandir", "glob.glob", "os.walk")
    write_flags = os.O_WRONLY | os.O_RDWR | os.O_CREAT | os.O_APPEND | os.O_TRUNC
    def inside(path, roots):
        return any(path == r or path.startswith(r.rstrip(os.sep) + os.sep) for r in roots)
    def real(path):
        return os.path.realpath(os.fsdecode(path))
    def hook(event, args):
        if event.startswith(blocked_prefixes):
            raise PermissionError(event + " is not allowed here")
        if event == "open":
            path, mode, flags = args
            if path is None or isinstance(path, int):
                return
            target = real(path)
            if inside(target, (work,)):
                return
            writing = bool((flags or 0) & write_flags) or any(c in str(mode or "") for c in "wax+")
            if not writing and inside(target, readable):
                return
            raise PermissionError("access to %r is not allowed here" % (path,))
        if event.startswith(changing_events) or event.startswith(listing_events):
            roots = (work,) if event.startswith(changing_events) else (work,) + readable
            for value in args:
                if isinstance(value, (str, bytes, os.PathLike)) and not inside(real(value), roots):
                    raise PermissionError(event + " is not allowed outside the working folder")
    sys.addaudithook(hook)
import sysconfig
# Readable: the interpreter's own library and the folders the libraries above
# were loaded from; the import path may also name the application's folders.
roots = {sysconfig.get_paths()[key] for key in ("stdlib", "platstdlib", "purelib", "platlib")}
roots.update(os.path.dirname(os.path.dirname(m.__file__)) for m in (np, pd, matplotlib, duckdb, sqlglot))
readable = tuple(sorted(os.path.realpath(p) for p in roots if p))
del roots
_install_guard(work, readable)
del _install_guard, readable
def encode(value, kind):
    if isinstance(value, pd.Series):
        value = value.to_frame()
    if isinstance(value, pd.DataFrame):
        return {"kind": "dataframe", "json": value.to_json(orient="split", date_format="iso", default_handler=str)}
    if kind == "plot" and isinstance(value, str) and not value.startswith("data:image"):
        path = os.path.realpath(value)
        if os.path.isfile(path) and path.startswith(work + os.sep):
            with open(path, "rb") as fh:
                return {"kind": "png", "data": base64.b64encode(fh.read()).decode("ascii")}
    if isinstance(value, np.generic):
        value = value.item()
    try:
        json.dumps(value)
        return {"kind": "plain", "value": value}
    except (TypeError, ValueError):
        return {"kind": "plain", "value": str(value)}
environment = {"pd": pd, "plt": plt, "np": np, "execute_sql_query": execute_sql_query}
try:
    exec(compile(payload["code"], "<generated>", "exec"), environment)
    if "result" not in environment:
        out = {"status": "no_result"}
    else:
        result = environment["result"]
        if isinstance(result, dict) and "type" in result and "value" in result:
            out = {"status": "ok", "type": str(result["type"]), "value": encode(result["value"], result["type"])}
        else:
            out = {"status": "raw", "value": encode(result, None)}
except BaseException as error:
    out = {"status": "error", "error": "%s: %s" % (type(error).__name__, error),
           "traceback": traceback.format_exc(limit=5)}
with open("result.json", "w") as fh:
    json.dump(out, fh)
)~~";

constexpr long kCpuSeconds = 60;
constexpr double kWallSeconds = 120;
constexpr long long kFileBytes = 64LL << 20;
constexpr long long kMemoryBytes = 4LL << 30;
constexpr long long kResultBytes = 64LL << 20;

py::object mod(const char* name) { return py::module_::import(name); }

[[noreturn]] void fail(const std::string& message) {
    py::object error = mod("pandasai.exceptions").attr("CodeExecutionError");
    PyErr_SetObject(error.ptr(), py::str(message).ptr());
    throw py::error_already_set();
}

py::dict scrubbed_environment(py::handle work) {
    py::object path = mod("os").attr("path");
    py::dict env;
    env["PATH"] = mod("os").attr("defpath");
    env["HOME"] = work;
    env["TMPDIR"] = work;
    env["MPLCONFIGDIR"] = path.attr("join")(work, ".matplotlib");
    env["MPLBACKEND"] = "Agg";
    env["LANG"] = "C.UTF-8";
    env["LC_ALL"] = "C.UTF-8";
    env["SCARF_NO_ANALYTICS"] = "true";
    env["DO_NOT_TRACK"] = "true";
    env["OMP_NUM_THREADS"] = "1";
    env["OPENBLAS_NUM_THREADS"] = "1";
    return env;
}

// The chart a run made, checked to be a PNG image, kept in the charts folder.
py::object keep_chart(py::object self, py::handle data) {
    py::bytes image = mod("base64").attr("b64decode")(data);
    std::string bytes = image;
    if (bytes.rfind("\x89PNG\r\n\x1a\n", 0) != 0) fail("the generated chart is not a PNG image");
    py::object folder = self.attr("_charts_path");
    mod("os").attr("makedirs")(folder, "exist_ok"_a = true);
    py::object target = mod("os").attr("path").attr("join")(
        folder, py::str("chart_") + mod("uuid").attr("uuid4")().attr("hex") + py::str(".png"));
    py::object fh = builtin("open")(target, "wb");
    with_context(fh, [&](py::object file) { file.attr("write")(image); });
    return target;
}

py::object decode(py::object self, py::handle encoded) {
    py::object kind = encoded[py::str("kind")];
    if (zv::eq(kind, py::str("dataframe"))) {
        return mod("pandas").attr("read_json")(mod("io").attr("StringIO")(encoded[py::str("json")]), "orient"_a = "split");
    }
    if (zv::eq(kind, py::str("png"))) return keep_chart(self, encoded[py::str("data")]);
    return encoded[py::str("value")];
}

py::object run_generated_code(py::object self, py::object code, py::object /*environment*/) {
    py::object sys = mod("sys");
    py::object executable = sys.attr("executable");
    py::object os_path = mod("os").attr("path");
    if (!zv::truthy(executable) || !zv::truthy(os_path.attr("isfile")(executable)))
        fail("no interpreter is available to run the generated code apart");
    py::list tables;
    for (py::handle table : self.attr("_tables")) {
        tables.append(py::make_tuple(table.attr("schema").attr("name"), mod("pandas").attr("DataFrame")(table)));
    }
    py::dict payload;
    payload["code"] = code;
    payload["tables"] = tables;
    payload["sys_path"] = py::list(sys.attr("path"));
    payload["cpu_seconds"] = kCpuSeconds;
    payload["file_bytes"] = kFileBytes;
    payload["memory_bytes"] = kMemoryBytes;
    py::object work = mod("tempfile").attr("mkdtemp")("prefix"_a = "zorvane-dataframe-code-");
    py::object result;
    try {
        py::object subprocess = mod("subprocess");
        py::list command;
        command.append(executable);
        command.append("-I");
        command.append("-c");
        command.append(kRunner);
        py::object completed;
        try {
            completed = subprocess.attr("run")(
                command, "input"_a = mod("pickle").attr("dumps")(payload), "stdout"_a = subprocess.attr("DEVNULL"),
                "stderr"_a = subprocess.attr("PIPE"), "cwd"_a = work, "env"_a = scrubbed_environment(work),
                "timeout"_a = kWallSeconds, "close_fds"_a = true);
        } catch (py::error_already_set& e) {
            if (!e.matches(subprocess.attr("TimeoutExpired").ptr())) throw;
            fail("the generated code ran too long and was stopped");
        }
        py::object result_path = os_path.attr("join")(work, "result.json");
        if (!zv::truthy(os_path.attr("isfile")(result_path)) || os_path.attr("islink")(result_path).cast<bool>()) {
            py::object err = completed.attr("stderr");
            py::object tail = err.is_none() ? py::object(py::str("")) : err[builtin("slice")(-2000, py::none())];
            fail("the generated code stopped without a result (exit " + zv::str(completed.attr("returncode")) + "): " +
                 zv::str(tail.attr("decode")("utf-8", "replace")));
        }
        if (zv::gt(os_path.attr("getsize")(result_path), py::int_(kResultBytes))) fail("the generated code's result is too large");
        py::object fh = builtin("open")(result_path, "r", "encoding"_a = "utf-8");
        py::object out;
        with_context(fh, [&](py::object file) { out = mod("json").attr("load")(file); });
        if (!PyDict_Check(out.ptr())) fail("the generated code gave no readable result");
        py::object status = out.attr("get")("status");
        if (zv::eq(status, py::str("error"))) {
            fail("Code execution failed: " + zv::str(out.attr("get")("error")) + "\n" + zv::str(out.attr("get")("traceback", "")));
        }
        if (zv::eq(status, py::str("no_result"))) {
            py::object error = mod("pandasai.exceptions").attr("NoResultFoundError");
            PyErr_SetObject(error.ptr(),
                            py::str("No result was returned from the code execution. Please return the result in "
                                    "dictionary format, for example: result = {'type': ..., 'value': ...}")
                                .ptr());
            throw py::error_already_set();
        }
        if (zv::eq(status, py::str("raw"))) {
            result = decode(self, out[py::str("value")]);
        } else {
            py::dict typed;
            typed["type"] = out[py::str("type")];
            typed["value"] = decode(self, out[py::str("value")]);
            result = typed;
        }
    } catch (...) {
        mod("shutil").attr("rmtree")(work, "ignore_errors"_a = true);
        throw;
    }
    mod("shutil").attr("rmtree")(work, "ignore_errors"_a = true);
    return result;
}

}  // namespace

py::object make_dataframe_code_sandbox_class(py::handle module_name, py::handle sandbox_base) {
    py::dict ns;
    ns["__module__"] = module_name;
    ns["__doc__"] = "Runs the dataframe library's generated code in a separate, restricted interpreter.";
    py::object cls = builtin("type")("_DataframeCodeSandbox", py::make_tuple(sandbox_base), ns);
    py::object base = py::reinterpret_borrow<py::object>(sandbox_base);
    cls.attr("__init__") = zv::python_signature(
        py::cpp_function([base](py::object self, py::object tables, py::object charts_path) {
            base.attr("__init__")(self);
            self.attr("_tables") = py::list(tables);
            self.attr("_charts_path") = charts_path;
        }),
        "__init__", "self, tables, charts_path", "self, tables, charts_path", py::dict(), module_name);
    cls.attr("start") = zv::python_signature(py::cpp_function([](py::object self) { self.attr("_started") = true; }),
                                             "start", "self", "self", py::dict(), module_name);
    cls.attr("stop") = zv::python_signature(py::cpp_function([](py::object self) { self.attr("_started") = false; }),
                                            "stop", "self", "self", py::dict(), module_name);
    cls.attr("_exec_code") = zv::python_signature(py::cpp_function(&run_generated_code), "_exec_code",
                                                  "self, code, environment", "self, code, environment", py::dict(),
                                                  module_name);
    return cls;
}

}  // namespace ar
