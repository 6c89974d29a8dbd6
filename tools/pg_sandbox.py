"""A throwaway PostgreSQL server holding the sample data, for the tests.

    with postgres_sandbox() as url:   # None when no server could be started
        ...

The cluster lives in a temporary folder, listens on 127.0.0.1 on a free port
and is removed on exit. initdb refuses to run as root, so under root the
server runs as the "postgres" user. When the server binaries are missing and
we are root, Debian's postgresql package is installed first.
"""
from __future__ import annotations

import contextlib
import glob
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SAMPLE_DATABASE = "zorvane_sample"
ROLE = "zorvane"


def _log(*parts):
    print("[postgres]", *parts, file=sys.stderr, flush=True)


def _bin_dir():
    candidates = sorted(glob.glob("/usr/lib/postgresql/*/bin"), key=lambda p: int(Path(p).parent.name)
                        if Path(p).parent.name.isdigit() else 0)
    for candidate in reversed(candidates):
        if (Path(candidate) / "initdb").exists() and (Path(candidate) / "pg_ctl").exists():
            return Path(candidate)
    initdb = shutil.which("initdb")
    if initdb and shutil.which("pg_ctl"):
        return Path(initdb).resolve().parent
    return None


def _install_server():
    if os.geteuid() != 0 or not shutil.which("apt-get"):
        return
    _log("installing Debian's postgresql package")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update", "-q"], check=False, env=env, stdout=subprocess.DEVNULL)
    subprocess.run(["apt-get", "install", "-y", "-q", "postgresql"], check=False, env=env, stdout=subprocess.DEVNULL)


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _as_server_user(cmd):
    """The command, run as the postgres user when we are root."""
    if os.geteuid() != 0:
        return cmd
    runuser = shutil.which("runuser")
    if runuser:
        return [runuser, "-u", "postgres", "--", *cmd]
    return ["su", "postgres", "-s", "/bin/sh", "-c", " ".join(f"'{c}'" for c in cmd)]


def start_server():
    """(url, stop function), or (None, None) when no server could be started."""
    bin_dir = _bin_dir()
    if bin_dir is None:
        _install_server()
        bin_dir = _bin_dir()
    if bin_dir is None:
        _log("no PostgreSQL server binaries found")
        return None, None
    if os.geteuid() == 0:
        try:
            import pwd

            server_user = pwd.getpwnam("postgres")
        except KeyError:
            _log("running as root and there is no postgres user")
            return None, None
    base = Path(tempfile.mkdtemp(prefix="zorvane-pg-"))
    data, sockets, logfile = base / "data", base / "run", base / "server.log"
    sockets.mkdir()
    if os.geteuid() == 0:
        for path in (base, sockets):
            os.chown(path, server_user.pw_uid, server_user.pw_gid)
    port = _free_port()

    def stop():
        subprocess.run(_as_server_user([str(bin_dir / "pg_ctl"), "-D", str(data), "-m", "immediate", "-w", "stop"]),
                       check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(base, ignore_errors=True)

    try:
        subprocess.run(_as_server_user([str(bin_dir / "initdb"), "-D", str(data), "-U", ROLE, "-A", "trust",
                                        "-E", "UTF8", "--no-locale"]),
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        subprocess.run(_as_server_user([str(bin_dir / "pg_ctl"), "-D", str(data), "-l", str(logfile), "-w", "-t", "60",
                                        "-o", f"-p {port} -k {sockets} -c listen_addresses=127.0.0.1 -c fsync=off",
                                        "start"]),
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        admin_url = f"postgresql+psycopg://{ROLE}@127.0.0.1:{port}/postgres"
        import sqlalchemy as sa

        engine = sa.create_engine(admin_url, isolation_level="AUTOCOMMIT")
        with engine.connect() as conn:
            conn.execute(sa.text(f"CREATE DATABASE {SAMPLE_DATABASE}"))
        engine.dispose()
        url = f"postgresql+psycopg://{ROLE}@127.0.0.1:{port}/{SAMPLE_DATABASE}"
        sys.path.insert(0, str(ROOT / "host"))
        from zorvane.modules.nlp.platform import sample_db

        sample_db.build_sample_database(url)
    except Exception as exc:  # a test server that cannot start only skips its tests
        detail = getattr(exc, "stderr", b"") or b""
        _log("could not start a server:", exc, detail.decode(errors="replace")[-500:])
        if logfile.exists():
            _log(logfile.read_text(errors="replace")[-1000:])
        stop()
        return None, None
    _log("sample database at", url)
    return url, stop


@contextlib.contextmanager
def postgres_sandbox():
    url, stop = start_server()
    try:
        yield url
    finally:
        if stop is not None:
            stop()


def run_with_server(cmd):
    """Runs ``cmd`` with ZORVANE_TEST_POSTGRES_URL naming a fresh server (unset when none started)."""
    env = dict(os.environ)
    with postgres_sandbox() as url:
        if url is not None:
            env["ZORVANE_TEST_POSTGRES_URL"] = url
        return subprocess.run(cmd, env=env).returncode


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--run":
        # pg_sandbox.py --run COMMAND...: the command runs beside a fresh server.
        sys.exit(run_with_server(sys.argv[2:]))
    # Without a command: start a server and keep it until Ctrl-C, for trying questions by hand.
    with postgres_sandbox() as url:
        if url is None:
            sys.exit(1)
        print(url, flush=True)
        try:
            while True:
                time.sleep(3600)
        except KeyboardInterrupt:
            pass
