"""Runs one piece of the dataframe-question library's generated code.

The ask responder starts this file with the product's interpreter as the first
process of a bubblewrap sandbox (its own PID, network, IPC and UTS namespaces;
only the interpreter, its libraries and one work folder mounted, the folder the
only writable place; a seccomp filter from the ask responder). It is handed a
pickle on standard input (the trusted direction) and leaves `result.json` in
the work folder: JSON is all that goes back.

Before any generated code runs, the runner:

- takes the unprivileged identity it was given when it starts as root (the
  sandbox then only holds the capabilities needed to do that) and checks that
  no capability is left;
- loads a second seccomp filter that refuses starting programs (execve,
  execveat), which the first could not: the interpreter had to be started;
- sets the resource limits (CPU, memory, file size, processes, open files);
- installs an audit hook that refuses files outside its folder, processes and
  network: a second layer only, since code in the same interpreter can get
  around it.

As PID 1 of its namespace, its end ends every process the code started; it
ends itself when the host closes its end of a pipe (the run stopped, or the
host gone).
Anything that cannot be set up stops the run with ISOLATION_FAILED and a line
on standard error; the ask responder then refuses to run the code.
"""
import os
import sys

ISOLATION_FAILED = 3


class IsolationError(Exception):
    pass


def effective_capabilities():
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith("CapEff:"):
                return int(line.split()[1], 16)
    raise IsolationError("the capabilities of the process cannot be read")


def drop_privileges(uid, gid):
    """Become uid/gid (when started as root); no capability may remain either way."""
    if os.getuid() == 0 or os.geteuid() == 0:
        os.setgroups([])
        os.setresgid(gid, gid, gid)
        os.setresuid(uid, uid, uid)
    if 0 in (os.getuid(), os.geteuid(), os.getgid(), os.getegid()):
        raise IsolationError("the code would run as root")
    if effective_capabilities():
        raise IsolationError("the process still holds capabilities")


def _prctl():
    import ctypes

    prctl = ctypes.CDLL(None, use_errno=True).prctl
    prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    prctl.restype = ctypes.c_int
    return prctl


def end_with_host(fd):
    """End this process, and with it every process of the sandbox, when the host's end of a pipe closes.

    The host closes it when it stops the run or dies. bubblewrap's own parent
    death signal cannot be relied on: its monitor, root without capabilities,
    may not signal the unprivileged user this process becomes.
    """
    import threading

    read, exit_now = os.read, os._exit

    def watch():
        try:
            while read(fd, 1):
                pass
        except OSError:
            pass
        exit_now(1)

    threading.Thread(target=watch, name="host watch", daemon=True).start()


def deny_exec(program):
    """Load a seccomp filter (a classic BPF program, as bytes of struct sock_filter) for this process."""
    import ctypes

    PR_SET_NO_NEW_PRIVS, PR_SET_SECCOMP, SECCOMP_MODE_FILTER = 38, 22, 2

    class SockFprog(ctypes.Structure):
        _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]

    if not program or len(program) % 8:
        raise IsolationError("no seccomp filter was given")
    buffer = ctypes.create_string_buffer(bytes(program), len(program))
    fprog = SockFprog(len(program) // 8, ctypes.addressof(buffer))
    prctl = _prctl()
    if prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0:
        raise IsolationError("no_new_privs cannot be set: " + os.strerror(ctypes.get_errno()))
    if prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.addressof(fprog), 0, 0) != 0:
        raise IsolationError("the seccomp filter cannot be loaded: " + os.strerror(ctypes.get_errno()))


def set_limits(limits):
    import resource

    for name, value in limits.items():
        kind = getattr(resource, name)
        try:
            resource.setrlimit(kind, (value, value))
        except (ValueError, OSError) as error:
            raise IsolationError("the limit %s cannot be set: %s" % (name, error)) from None


def set_up(settings):
    """Everything that must hold before the code runs; raises IsolationError otherwise."""
    if os.getpid() != 1:
        raise IsolationError("the runner must be the first process of its own PID namespace")
    drop_privileges(settings["uid"], settings["gid"])
    # Before any thread starts: a filter binds the thread that loads it and
    # the threads that thread starts afterwards.
    deny_exec(settings["exec_filter"])
    end_with_host(settings["host_fd"])
    set_limits(settings["limits"])
    os.chdir(settings["work"])
    sys.path[:] = [p for p in settings["sys_path"] if p]


def install_guard(work, readable):
    blocked_prefixes = ("subprocess.", "os.exec", "os.spawn", "os.posix_spawn", "os.fork", "os.forkpty", "pty.",
                        "socket.", "ctypes.", "os.kill", "os.putenv", "os.unsetenv", "os.chdir", "os.chroot",
                        "os.symlink", "os.link", "os.system", "gc.get_", "sys._current_frames",
                        "urllib.", "http.client.", "ftplib.", "smtplib.", "webbrowser.")
    changing_events = ("os.remove", "os.rmdir", "os.rename", "os.replace", "os.mkdir", "os.chmod", "os.chown",
                       "os.truncate", "os.utime", "shutil.")
    listing_events = ("os.listdir", "os.scandir", "glob.glob", "os.walk")
    write_flags = os.O_WRONLY | os.O_RDWR | os.O_CREAT | os.O_APPEND | os.O_TRUNC
    # Bound now: the code may replace the module attributes afterwards.
    realpath, fsdecode, sep = os.path.realpath, os.fsdecode, os.sep

    def inside(path, roots):
        return any(path == r or path.startswith(r.rstrip(sep) + sep) for r in roots)

    def real(path):
        return realpath(fsdecode(path))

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


def encode(value, kind, work):
    import base64
    import json

    import numpy as np
    import pandas as pd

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


def run(code, tables):
    """Runs the code over the tables (name, DataFrame pairs) in the current folder; returns the result as JSON data."""
    import pickle
    import sysconfig
    import traceback

    import matplotlib

    matplotlib.use("Agg")
    import duckdb
    import matplotlib.pyplot as plt
    import numpy as np
    import pandas as pd
    import sqlglot

    work = os.path.realpath(os.getcwd())
    os.makedirs(os.path.join("exports", "charts"), exist_ok=True)
    con = duckdb.connect(config={"enable_external_access": False, "lock_configuration": True,
                                 "memory_limit": "1GB", "threads": 1})
    for name, table in pickle.loads(tables):
        con.register(name, table)

    def execute_sql_query(query):
        query = sqlglot.parse_one(query.replace("%s", "___P___")).sql(dialect="duckdb", pretty=True)
        return con.sql(query.replace("___P___", "?")).df()

    # Readable: the interpreter's own library and the folders the libraries
    # above were loaded from.
    roots = {sysconfig.get_paths()[key] for key in ("stdlib", "platstdlib", "purelib", "platlib")}
    roots.update(os.path.dirname(os.path.dirname(m.__file__)) for m in (np, pd, matplotlib, duckdb, sqlglot))
    install_guard(work, tuple(sorted(os.path.realpath(p) for p in roots if p)))
    environment = {"pd": pd, "plt": plt, "np": np, "execute_sql_query": execute_sql_query}
    try:
        exec(compile(code, "<generated>", "exec"), environment)
        if "result" not in environment:
            return {"status": "no_result"}
        result = environment["result"]
        if isinstance(result, dict) and "type" in result and "value" in result:
            return {"status": "ok", "type": str(result["type"]), "value": encode(result["value"], result["type"], work)}
        return {"status": "raw", "value": encode(result, None, work)}
    except BaseException as error:
        return {"status": "error", "error": "%s: %s" % (type(error).__name__, error),
                "traceback": traceback.format_exc(limit=5)}


def main():
    import json
    import pickle

    # Only plain values at this level: nothing is imported while the process
    # may still be root. The tables are read once the isolation holds.
    settings = pickle.loads(sys.stdin.buffer.read())
    try:
        set_up(settings)
    except (IsolationError, OSError) as error:
        sys.stderr.write("isolation: %s\n" % (error,))
        sys.stderr.flush()
        os._exit(ISOLATION_FAILED)
    out = run(settings["code"], settings["tables"])
    with open("result.json", "w") as fh:
        json.dump(out, fh)


if __name__ == "__main__":
    main()
