#!/usr/bin/env python3
"""Set up, build and use the project with nothing but python3.

    python3 dev.py test            # venv + dependencies + build, then every test (pytest, then C++)
    python3 dev.py test ARGS...    # pytest only, with these arguments (a subset)
    python3 dev.py cpp-test [ARGS] # C++ tests only (ARGS go to ctest)
    python3 dev.py ask "QUESTION"  # venv + dependencies + build, then answer a question
    python3 dev.py build           # venv + dependencies + build only
    python3 dev.py bench           # benchmarks (not part of the tests)

The virtual environment lives in .venv (override with ZORVANE_VENV); builds are
incremental in build/.

C++ tests (tests/cpp/) drive steps that are not module functions (the methods
of classes holding one call's state) inside an embedded interpreter. They need
Catch2 from the system's packages (Debian: catch2); when it is missing and we
run as root on a system with apt-get, it is installed. They are configured in
their own CMake tree, build/cpp-tests, with the venv's python, build the
module's sources into one test program, and run under ctest with the venv's
site-packages on PYTHONPATH (the program imports the installed module) and
ZORVANE_HOME in a temporary directory.
"""
from __future__ import annotations

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import venv
from pathlib import Path

ROOT = Path(__file__).resolve().parent
VENV = Path(os.environ.get("ZORVANE_VENV", ROOT / ".venv"))
BUILD_TOOLS = ["scikit-build-core==1.2.0", "pybind11==3.1.0", "cmake==4.5.1", "ninja==1.13.2"]


def venv_python() -> Path:
    return VENV / ("Scripts/python.exe" if os.name == "nt" else "bin/python")


def run(*cmd, **kwargs):
    print("+", " ".join(str(c) for c in cmd), flush=True)
    subprocess.run([str(c) for c in cmd], check=True, **kwargs)


def ensure_venv():
    if not venv_python().exists():
        venv.EnvBuilder(with_pip=True).create(VENV)
    py = venv_python()
    run(py, "-m", "pip", "install", "-q", "--upgrade", "pip")
    run(py, "-m", "pip", "install", "-q", *BUILD_TOOLS)
    return py


def build(py):
    env = dict(os.environ)
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 2))
    run(py, "-m", "pip", "install", "-q", "--no-build-isolation", f"{ROOT}[test]", env=env)


CATCH2_CONFIG_GLOBS = ["/usr/lib/cmake/Catch2/Catch2Config.cmake", "/usr/lib/*/cmake/Catch2/Catch2Config.cmake",
                       "/usr/share/cmake/Catch2/Catch2Config.cmake", "/usr/local/lib/cmake/Catch2/Catch2Config.cmake",
                       "/usr/local/lib/*/cmake/Catch2/Catch2Config.cmake"]


def ensure_catch2():
    if any(glob.glob(pattern) for pattern in CATCH2_CONFIG_GLOBS):
        return
    if os.name == "posix" and os.geteuid() == 0 and shutil.which("apt-get"):
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        run("apt-get", "update", env=env)
        run("apt-get", "install", "-y", "catch2", env=env)
    # Otherwise CMake reports the missing package.


def venv_tool(name):
    return VENV / ("Scripts" if os.name == "nt" else "bin") / (name + (".exe" if os.name == "nt" else ""))


def cpp_test(py, ctest_args=()):
    ensure_catch2()
    build_dir = ROOT / "build" / "cpp-tests"
    if not (build_dir / "CMakeCache.txt").exists():
        pybind11_dir = subprocess.run([str(py), "-m", "pybind11", "--cmakedir"], check=True,
                                      capture_output=True, text=True).stdout.strip()
        run(venv_tool("cmake"), "-S", ROOT, "-B", build_dir, "-G", "Ninja",
            f"-DCMAKE_MAKE_PROGRAM={venv_tool('ninja')}", "-DCMAKE_BUILD_TYPE=Release",
            "-DZORVANE_CPP_TESTS=ON", f"-DPython_EXECUTABLE={py}", f"-Dpybind11_DIR={pybind11_dir}")
    run(venv_tool("cmake"), "--build", build_dir, "--parallel", str(os.cpu_count() or 2))
    site_packages = subprocess.run([str(py), "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
                                   check=True, capture_output=True, text=True).stdout.strip()
    env = dict(os.environ, ZORVANE_HOME=tempfile.mkdtemp(prefix="zorvane-cpp-test-"),
               PYTHONPATH=os.pathsep.join(p for p in (site_packages, os.environ.get("PYTHONPATH")) if p))
    run(venv_tool("ctest"), "--test-dir", build_dir, "--output-on-failure", *ctest_args, env=env)


def main(argv):
    command = argv[1] if len(argv) > 1 else "test"
    py = ensure_venv()
    build(py)
    if command == "build":
        return 0
    if command == "test":
        if os.environ.get("ZORVANE_TEST_POSTGRES_URL"):
            run(py, "-m", "pytest", "-q", *argv[2:], cwd=ROOT)
        else:
            # The end-to-end tests also run against a throwaway PostgreSQL server.
            run(py, ROOT / "tools" / "pg_sandbox.py", "--run", py, "-m", "pytest", "-q", *argv[2:], cwd=ROOT)
        if len(argv) == 2:
            cpp_test(py)
        return 0
    if command == "cpp-test":
        cpp_test(py, argv[2:])
        return 0
    if command == "ask":
        run(py, ROOT / "tools" / "ask.py", *argv[2:], cwd=ROOT)
        return 0
    if command == "bench":
        run(py, "-m", "pytest", "-q", ROOT / "bench", "--benchmark-only", *argv[2:], cwd=ROOT)
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except subprocess.CalledProcessError as exc:
        sys.exit(exc.returncode or 1)
