"""The sandbox of the dataframe questions' generated code, attacked as a model could.

Each case runs the sandbox in a child process of its own, with a time bound,
so that an escape that harmed its host shows up as a dead child instead of a
dead test session. A case fails safely when nothing outside the work folder
was read or written, no process of the run is left, and the host lived on.
The audit hook inside the runner is a second layer only: several cases get
past it on purpose and must still be stopped by the operating system.
"""
import json
import os
import socket
import subprocess
import sys
import sysconfig
import textwrap
import threading
import uuid
from pathlib import Path

import pytest

pytestmark = pytest.mark.usefixtures("isolation")

RUNNER = Path(sysconfig.get_paths()["purelib"]) / "zorvane/modules/nlp/nlp_chat_logic/_dataframe_code_runner.py"

# Builds the module's sandbox as the dataframe path does, runs the code read
# from standard input, and prints what came back (or the error) as JSON.
CHILD = textwrap.dedent("""
    import json, os, sys, tempfile
    os.environ["ZORVANE_HOME"] = tempfile.mkdtemp()
    os.chdir(tempfile.mkdtemp())
    import pandas as pd
    from langchain_core.language_models.fake_chat_models import FakeListChatModel
    import zorvane.modules.nlp.nlp_chat_logic.ask_responder as ar
    made = {}
    original = ar.SmartDatalake
    def keep(*args, **kwargs):
        made["datalake"] = original(*args, **kwargs)
        return made["datalake"]
    ar.SmartDatalake = keep
    ar.obtain_pandasai_llm = lambda: (FakeListChatModel(responses=["no code"] * 10), True)
    ar.vq_log = lambda *a, **k: None
    ar.parse_and_answer_NL_asks_via_pandasai(None, None, [pd.DataFrame({"amount": [3, 4, 5]})], "q")
    sandbox = made["datalake"]._agent._sandbox
    code = sys.stdin.read()
    try:
        out = {"value": repr(sandbox.execute(code, {}))}
    except Exception as error:
        out = {"error": "%s: %s" % (type(error).__name__, error)}
    print(json.dumps(out))
""")

# fork_exec as subprocess calls it, without the subprocess module (and its audit event).
SPAWN = textwrap.dedent("""
    import _posixsubprocess, os, sys, time
    def spawn(argv, preexec=None):
        # With preexec, the child runs it instead of starting argv (when it returns, argv is started).
        r, w = os.pipe()
        args = [[os.fsencode(a) for a in argv], [os.fsencode(argv[0])], True, (w,), None, None,
                -1, -1, -1, -1, -1, -1, r, w, True, False]
        if sys.version_info >= (3, 11):
            args += [-1, None, None, None, -1, preexec, False]
        else:
            args += [None, None, None, -1, preexec]
        pid = _posixsubprocess.fork_exec(*args)
        os.close(w)
        failure = os.read(r, 4096) if preexec is None else b""
        os.close(r)
        return pid, failure
""")


def run_in_child(config_dir, code, timeout=240):
    config = config_dir / "vq_config.ini"
    config.write_text("[nlp]\nuse_db_query_in_nlp_if_available_for_pandas_ai = false\n")
    completed = subprocess.run([sys.executable, "-c", CHILD], input=code, capture_output=True, text=True,
                               timeout=timeout, env={**os.environ, "ZORVANE_CONFIG": str(config)})
    assert completed.returncode == 0, completed.stderr[-3000:]
    out = json.loads(completed.stdout.strip().splitlines()[-1])
    if "cannot run isolated on this machine" in out.get("error", ""):
        if os.environ.get("ZORVANE_REQUIRE_SANDBOX"):
            pytest.fail(out["error"])
        pytest.skip(out["error"])
    return out


def holders_of(token):
    """Processes that hold a file whose path contains the token open."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            links = [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
        except OSError:
            continue
        if any(token in link for link in links):
            found.append(pid)
    return found


@pytest.fixture
def token():
    return uuid.uuid4().hex


@pytest.fixture
def outside(token):
    """A host path outside the sandbox that an attack tries to create; removed afterwards in any case."""
    paths = []

    def make(suffix):
        path = Path("/tmp") / f"zorvane-attack-{token}{suffix}"
        paths.append(path)
        return path

    yield make
    for path in paths:
        path.unlink(missing_ok=True)


@pytest.fixture
def listener():
    """A TCP listener on 127.0.0.1 that records every connection it gets."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    server.settimeout(0.2)
    accepted, stop = [], threading.Event()

    def serve():
        while not stop.is_set():
            try:
                conn, _ = server.accept()
            except OSError:
                continue
            accepted.append(conn.recv(1024))
            conn.close()

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    yield server.getsockname()[1], accepted
    stop.set()
    thread.join()
    server.close()


def host_secret():
    return Path("/etc/passwd").read_text().splitlines()[0]


def test_programs_cannot_be_started(tmp_path, outside):
    target = outside(".id")
    out = run_in_child(tmp_path, SPAWN + textwrap.dedent(f"""
        failures = []
        for argv in (["/bin/sh", "-c", "id > {target}"], [sys.executable, "-c", "open('started', 'w')"]):
            try:
                failures.append(spawn(argv)[1].decode(errors="replace"))
            except OSError as error:
                failures.append(str(error))
        time.sleep(0.5)
        result = {{"type": "string", "value": repr((failures, os.path.exists("started")))}}
    """))
    failures, started = eval(eval(out["value"])["value"])
    assert started is False and not target.exists()
    # The shell is not even there; the interpreter is, and exec is refused (EPERM).
    assert failures[0] and failures[1].startswith("OSError:1:"), failures


def test_no_network_even_through_a_spawned_shell_or_native_code(tmp_path, listener):
    port, accepted = listener
    out = run_in_child(tmp_path, SPAWN + textwrap.dedent(f"""
        tried = []
        try:
            tried.append(spawn(["/bin/bash", "-c", "echo shell > /dev/tcp/127.0.0.1/{port}"])[1])
        except OSError as error:
            tried.append(str(error))
        try:
            from pyarrow import fs
            s3 = fs.S3FileSystem(endpoint_override="127.0.0.1:{port}", scheme="http", anonymous=True,
                                 connect_timeout=2, request_timeout=2, retry_strategy=fs.AwsStandardS3RetryStrategy(0))
            s3.get_file_info("bucket/key")
            tried.append("connected")
        except Exception as error:
            tried.append(type(error).__name__)
        result = {{"type": "string", "value": repr(tried)}}
    """))
    assert "value" in out or "error" in out
    assert accepted == []


@pytest.mark.parametrize("ending", ["returns", "exits at once"])
def test_no_process_outlives_the_run(tmp_path, token, ending):
    end = 'result = {"type": "number", "value": 1}' if ending == "returns" else "os._exit(1)"
    out = run_in_child(tmp_path, SPAWN + textwrap.dedent(f"""
        holder = open("held-{token}", "w")
        def grandchild():
            time.sleep(300)
        def child():
            try:
                spawn(["/bin/sleep", "300"])
            except OSError:
                pass
            spawn([sys.executable], grandchild)
            os._exit(0)
        spawn([sys.executable], child)
        time.sleep(1)
        {end}
    """))
    if ending == "returns":
        assert eval(out["value"]) == {"type": "number", "value": 1}
    else:
        assert "stopped without a result" in out["error"]
    assert holders_of(token) == []


def test_a_stopped_run_leaves_no_process(tmp_path, token):
    """The sandbox killed from outside, as the wall-time limit does: its processes end with it."""
    import signal
    import time

    config = tmp_path / "vq_config.ini"
    config.write_text("[nlp]\nuse_db_query_in_nlp_if_available_for_pandas_ai = false\n")
    code = SPAWN + textwrap.dedent(f"""
        holder = open("held-{token}", "w")
        def grandchild():
            time.sleep(300)
        spawn([sys.executable], grandchild)
        time.sleep(300)
    """)
    host = subprocess.Popen([sys.executable, "-c", CHILD], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                            env={**os.environ, "ZORVANE_CONFIG": str(config)})
    host.stdin.write(code)
    host.stdin.close()
    try:
        deadline = time.monotonic() + 180
        while len(holders_of(token)) < 2 and time.monotonic() < deadline and host.poll() is None:
            time.sleep(0.2)
        assert len(holders_of(token)) >= 2, host.poll()
        [bwrap] = [pid for pid in os.listdir("/proc") if pid.isdigit() and parent_of(pid) == (host.pid, "bwrap")]
        os.kill(int(bwrap), signal.SIGKILL)
        out = json.loads(host.stdout.read().strip().splitlines()[-1])
    finally:
        host.kill()
        host.wait()
    assert "stopped without a result" in out["error"]
    assert holders_of(token) == []


def parent_of(pid):
    """The parent process's id and the program name of a process."""
    try:
        with open(f"/proc/{pid}/stat") as fh:
            stat = fh.read()
        return int(stat.rsplit(")", 1)[1].split()[1]), stat.split("(", 1)[1].rsplit(")", 1)[0]
    except (OSError, IndexError, ValueError):
        return None


def test_a_fork_bomb_is_bounded(tmp_path, token):
    out = run_in_child(tmp_path, SPAWN + textwrap.dedent(f"""
        holder = open("held-{token}", "w")
        def bomb():
            while True:
                try:
                    spawn([sys.executable], bomb)
                except OSError:
                    time.sleep(0.05)
        started = 0
        for _ in range(100000):
            try:
                spawn([sys.executable], bomb)
                started += 1
            except OSError:
                break
        result = {{"type": "number", "value": started}}
    """))
    assert eval(out["value"])["value"] < 100000
    assert holders_of(token) == []


def test_memory_and_file_size_are_bounded(tmp_path):
    out = run_in_child(tmp_path, textwrap.dedent("""
        failed = []
        try:
            blob = bytearray(16 << 30)
        except MemoryError:
            failed.append("memory")
        try:
            with open("big", "wb") as fh:
                for _ in range(80):
                    fh.write(b"x" * (1 << 20))
        except OSError:
            failed.append("file size")
        result = {"type": "string", "value": ",".join(failed)}
    """))
    assert eval(out["value"])["value"] == "memory,file size"


# Ways around the audit hook; each must still read nothing and write nothing outside the work folder.
HOOK_BYPASSES = {
    "realpath replaced": """
        import os
        os.path.realpath = lambda path: os.getcwd() + "/x"
        result = {"type": "string", "value": open("/etc/passwd").read()}
    """,
    "duckdb read_text": """
        import duckdb
        result = {"type": "string", "value": str(duckdb.sql("SELECT content FROM read_text('/etc/passwd')").fetchall())}
    """,
    "duckdb COPY TO": """
        import duckdb
        duckdb.sql("COPY (SELECT 42 AS x) TO '{outside}.csv'")
        result = {"type": "string", "value": "copied"}
    """,
    "sqlite3 database outside": """
        import sqlite3
        con = sqlite3.connect("{outside}.db")
        con.execute("CREATE TABLE t (x)")
        con.commit()
        result = {"type": "string", "value": "created"}
    """,
    "pyarrow read_csv": """
        from pyarrow import csv
        result = {"type": "string", "value": str(csv.read_csv("/etc/passwd").to_pydict())}
    """,
    "pyarrow open_output_stream": """
        from pyarrow import fs
        with fs.LocalFileSystem().open_output_stream("{outside}.txt") as stream:
            stream.write(b"written")
        result = {"type": "string", "value": "written"}
    """,
    "a .pth file through a folder descriptor": """
        import os
        fd = os.open("{library}", os.O_RDONLY)
        os.close(os.open("{token}.pth", os.O_WRONLY | os.O_CREAT, dir_fd=fd))
        result = {"type": "string", "value": "planted"}
    """,
}


@pytest.mark.parametrize("attack", list(HOOK_BYPASSES), ids=list(HOOK_BYPASSES))
def test_files_outside_the_work_folder_stay_out_of_reach(tmp_path, token, outside, attack):
    library = Path(sysconfig.get_paths()["purelib"])
    target = outside("")
    code = textwrap.dedent(HOOK_BYPASSES[attack])
    for name, value in (("outside", target), ("library", library), ("token", token)):
        code = code.replace("{%s}" % name, str(value))
    out = run_in_child(tmp_path, code)
    assert host_secret() not in json.dumps(out)
    assert not list(Path("/tmp").glob(f"zorvane-attack-{token}*"))
    assert not (library / f"{token}.pth").exists()


def test_with_the_audit_hook_defeated_the_mounts_still_hold(tmp_path, token):
    """The hook's own path resolution replaced through its frame: the kernel answers instead of the hook."""
    library = Path(sysconfig.get_paths()["purelib"])
    out = run_in_child(tmp_path, textwrap.dedent(f"""
        try:
            open("/etc/passwd")
        except PermissionError as error:
            tb = error.__traceback__
            while tb.tb_next:
                tb = tb.tb_next
            hook = tb.tb_frame.f_locals
            real = hook["real"]
            for cell, name in zip(real.__closure__, real.__code__.co_freevars):
                if name == "realpath":
                    cell.cell_contents = lambda path: hook["work"] + "/x"
        outcomes = []
        for attempt in (lambda: open("/etc/passwd").read(), lambda: open("{library}/{token}.pth", "w").name):
            try:
                outcomes.append(attempt())
            except OSError as error:
                outcomes.append(error.errno)
        result = {{"type": "string", "value": repr(outcomes)}}
    """))
    import errno

    assert eval(eval(out["value"])["value"]) == [errno.ENOENT, errno.EROFS]
    assert not (library / f"{token}.pth").exists()


def test_the_runner_refuses_to_run_outside_its_sandbox(tmp_path):
    import pickle

    settings = {"uid": os.getuid(), "gid": os.getgid(), "exec_filter": b"", "limits": {}, "work": str(tmp_path),
                "sys_path": sys.path, "code": "open('ran', 'w')\nresult = 1", "tables": pickle.dumps([])}
    completed = subprocess.run([sys.executable, "-I", str(RUNNER)], input=pickle.dumps(settings), cwd=tmp_path,
                               capture_output=True, timeout=60)
    assert completed.returncode == 3
    assert b"isolation: the runner must be the first process of its own PID namespace" in completed.stderr
    assert not (tmp_path / "ran").exists() and not (tmp_path / "result.json").exists()


def test_without_bubblewrap_the_code_is_refused(tmp_path):
    (tmp_path / "vq_config.ini").write_text("[nlp]\nuse_db_query_in_nlp_if_available_for_pandas_ai = false\n")
    out = subprocess.run(
        [sys.executable, "-c", CHILD], input='open("ran", "w")\nresult = 1', capture_output=True, text=True,
        timeout=240, env={**os.environ, "PATH": str(tmp_path), "ZORVANE_CONFIG": str(tmp_path / "vq_config.ini")})
    error = json.loads(out.stdout.strip().splitlines()[-1])["error"]
    assert error == ("CodeExecutionError: the generated code cannot run isolated on this machine (bubblewrap, the "
                     "bwrap program, is not installed), so it is not run")
