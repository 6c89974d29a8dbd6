"""A throwaway MySQL-compatible server (Debian's MariaDB), for the tests.

    with mysql_sandbox() as url:   # None when no server started within a minute
        ...

The data folder is temporary, the server listens on 127.0.0.1 on a free port
and is stopped and removed on exit. When the server binaries are missing and we
are root on a system with apt-get, Debian's mariadb-server package is installed
first (services are not started by the package; we start our own).
"""
from __future__ import annotations

import contextlib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

START_TIMEOUT = 60
DATABASE = "zorvane_test"


def _log(*parts):
    print("[mysql]", *parts, file=sys.stderr, flush=True)


def _binaries():
    server = shutil.which("mariadbd") or shutil.which("mysqld") or next(
        (p for p in ("/usr/sbin/mariadbd", "/usr/sbin/mysqld") if os.path.exists(p)), None)
    install_db = shutil.which("mariadb-install-db") or shutil.which("mysql_install_db")
    admin = shutil.which("mariadb-admin") or shutil.which("mysqladmin")
    client = shutil.which("mariadb") or shutil.which("mysql")
    return (server, install_db, admin, client) if server and install_db and admin and client else None


def _install_server():
    if os.name != "posix" or os.geteuid() != 0 or not shutil.which("apt-get"):
        return
    _log("installing Debian's mariadb-server package")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update", "-q"], check=False, env=env, stdout=subprocess.DEVNULL)
    subprocess.run(["apt-get", "install", "-y", "-q", "--no-install-recommends", "mariadb-server"], check=False,
                   env=env, stdout=subprocess.DEVNULL)


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@contextlib.contextmanager
def mysql_sandbox():
    found = _binaries()
    if found is None:
        _install_server()
        found = _binaries()
    if found is None:
        _log("no MySQL-compatible server binaries found")
        yield None
        return
    server, install_db, admin, client = found
    folder = tempfile.mkdtemp(prefix="zorvane-mysql-")
    data, sock, port = os.path.join(folder, "data"), os.path.join(folder, "sock"), _free_port()
    user = ["--user=root"] if os.geteuid() == 0 else []
    process = None
    try:
        started = time.monotonic()
        subprocess.run([install_db, "--no-defaults", f"--datadir={data}", "--auth-root-authentication-method=normal",
                        "--skip-test-db", *user], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        process = subprocess.Popen([server, "--no-defaults", f"--datadir={data}", f"--socket={sock}", f"--port={port}",
                                    "--bind-address=127.0.0.1", f"--pid-file={folder}/pid",
                                    f"--log-error={folder}/error.log", *user],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while time.monotonic() - started < START_TIMEOUT:
            ping = subprocess.run([admin, "--no-defaults", f"--socket={sock}", "-uroot", "ping"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if ping.returncode == 0:
                break
            if process.poll() is not None:
                break
            time.sleep(0.3)
        else:
            _log(f"the server did not start within {START_TIMEOUT} s")
            yield None
            return
        if process.poll() is not None:
            _log("the server stopped at start; see", f"{folder}/error.log")
            yield None
            return
        subprocess.run([client, "--no-defaults", f"--socket={sock}", "-uroot", "-e",
                        f"CREATE DATABASE {DATABASE}"], check=True)
        _log(f"server up after {time.monotonic() - started:.1f} s")
        yield f"mysql+pymysql://root@127.0.0.1:{port}/{DATABASE}"
    finally:
        if process is not None and process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    with mysql_sandbox() as url:
        print(url)
        if url:
            input("running; press Enter to stop ")
