#!/usr/bin/env python3
"""Set up, build and use the project with nothing but python3.

    python3 dev.py test            # venv + dependencies + build, then every test (pytest, then C++)
    python3 dev.py test ARGS...    # pytest only, with these arguments (a subset)
    python3 dev.py cpp-test [ARGS] # C++ tests only (ARGS go to ctest)
    python3 dev.py ask "QUESTION"  # venv + dependencies + build, then answer a question
    python3 dev.py build           # venv + dependencies + build only
    python3 dev.py bench           # benchmarks (not part of the tests)
    python3 dev.py record FILE     # every log line and result of fixed questions, to diff before/after a change

The virtual environment lives in .venv (override with ZORVANE_VENV). Every
command brings it up to date and does only what changed since the last call:

- the venv is made once, with pip upgraded and the build tools installed;
- dependencies are (re)installed, with the exact versions of constraints.txt,
  when constraints.txt or a pyproject.toml changed;
- the host stand-in (host/, its own distribution) is reinstalled when a file
  under host/ changed;
- bubblewrap (Debian: bubblewrap), the sandbox the dataframe questions'
  generated code runs in, is installed when missing (as root, with apt-get);
- the extension modules are built incrementally in build/dev (one changed
  source rebuilds one object), with assertions on; the product wheel
  (build/wheel/) is rebuilt and reinstalled only when a module or a script it
  ships changed.

C++ tests (tests/cpp/) drive steps that are not module functions (the methods
of classes holding one call's state) inside an embedded interpreter. They need
Catch2 from the system's packages (Debian: catch2); when it is missing and we
run as root on a system with apt-get, it is installed. Their program is a
target of the same build tree: it links the objects the module was built
from, and only it is built for them. It runs under ctest with the venv's
site-packages on PYTHONPATH (the program imports the installed module) and
ZORVANE_HOME in a temporary directory.
"""
from __future__ import annotations

import glob
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import venv
from pathlib import Path

ROOT = Path(__file__).resolve().parent
VENV = Path(os.environ.get("ZORVANE_VENV", ROOT / ".venv"))
CONSTRAINTS = ROOT / "constraints.txt"
HOST = ROOT / "host"
BUILD_DIR = ROOT / "build" / "dev"
WHEEL_DIR = ROOT / "build" / "wheel"
# Versions come from constraints.txt.
BUILD_TOOLS = ["scikit-build-core", "pybind11", "cmake", "ninja", "setuptools"]
CPP_TEST_TARGET = "core_steps_tests"


def venv_python() -> Path:
    return VENV / ("Scripts/python.exe" if os.name == "nt" else "bin/python")


def venv_tool(name):
    return VENV / ("Scripts" if os.name == "nt" else "bin") / (name + (".exe" if os.name == "nt" else ""))


def run(*cmd, **kwargs):
    print("+", " ".join(str(c) for c in cmd), flush=True)
    subprocess.run([str(c) for c in cmd], check=True, **kwargs)


def pip(py, *args, **kwargs):
    run(py, "-m", "pip", *args, **kwargs)


# --------------------------------------------------------------------------- what changed

STAMPS = VENV / "zorvane-dev-stamps.json"


def read_stamps():
    try:
        return json.loads(STAMPS.read_text())
    except (OSError, ValueError):
        return {}


def write_stamp(key, value):
    stamps = read_stamps()
    stamps[key] = value
    STAMPS.write_text(json.dumps(stamps, indent=1))


def digest(paths):
    h = hashlib.sha256()
    for path in sorted(paths):
        h.update(str(path).encode())
        h.update(b"\0")
        h.update(Path(path).read_bytes())
        h.update(b"\0")
    return h.hexdigest()


def host_files():
    skipped = {"__pycache__", "build", "dist"}
    for path in HOST.rglob("*"):
        parts = set(path.relative_to(HOST).parts)
        if path.is_file() and not parts & skipped and not any(p.endswith(".egg-info") for p in parts):
            yield path


def built_modules():
    return [p for p in BUILD_DIR.glob("*") if p.suffix in (".so", ".pyd") and p.is_file()]


def shipped_files():
    """What the wheel carries besides the modules (the dataframe code runner): a change rebuilds the wheel."""
    return sorted((ROOT / "src").rglob("*.py"))


# --------------------------------------------------------------------------- set-up steps

def ensure_venv():
    py = venv_python()
    if not py.exists():
        venv.EnvBuilder(with_pip=True).create(VENV)
        pip(py, "install", "-q", "--upgrade", "pip")
        pip(py, "install", "-q", "-c", CONSTRAINTS, *BUILD_TOOLS)
    return py


def requirements(py):
    """Runtime and test requirements of the product and the host, as their pyproject.toml declare them."""
    # Read by the venv's python: tomllib is 3.11+, pip's own copy of tomli is there before.
    script = ("import json, sys\n"
              "try:\n    import tomllib\nexcept ImportError:\n    from pip._vendor import tomli as tomllib\n"
              "product, host = (tomllib.load(open(p, 'rb'))['project'] for p in sys.argv[1:])\n"
              "print(json.dumps(product['dependencies'] + product.get('optional-dependencies', {}).get('test', [])"
              " + host['dependencies']))\n")
    out = subprocess.run([str(py), "-c", script, str(ROOT / "pyproject.toml"), str(HOST / "pyproject.toml")],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out) + BUILD_TOOLS


def ensure_dependencies(py):
    stamp = digest([CONSTRAINTS, ROOT / "pyproject.toml", HOST / "pyproject.toml"])
    if read_stamps().get("dependencies") != stamp:
        pip(py, "install", "-q", "-c", CONSTRAINTS, *requirements(py))
        write_stamp("dependencies", stamp)


def ensure_product(py):
    """Build incrementally; rebuild and reinstall the wheel only when a module changed."""
    env = dict(os.environ)
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 2))
    wheels = sorted(WHEEL_DIR.glob("*.whl"))
    if (BUILD_DIR / "CMakeCache.txt").exists() and len(wheels) == 1:
        # The tree scikit-build-core configured; ninja re-runs CMake itself
        # when a CMakeLists.txt or the set of sources changed.
        run(venv_tool("cmake"), "--build", BUILD_DIR, env=env)
    stamp = digest(built_modules() + shipped_files() + [ROOT / "pyproject.toml"]) if built_modules() else None
    if stamp is not None and len(wheels) == 1 and read_stamps().get("product") == stamp:
        return
    shutil.rmtree(WHEEL_DIR, ignore_errors=True)
    # CI sets ZORVANE_WARNINGS_AS_ERRORS: a warning fails its build.
    werror = "ON" if os.environ.get("ZORVANE_WARNINGS_AS_ERRORS") else "OFF"
    pip(py, "wheel", "-q", "--no-deps", "--no-build-isolation", "-w", WHEEL_DIR,
        f"-Cbuild-dir={BUILD_DIR.relative_to(ROOT).as_posix()}",
        "-Ccmake.define.ZORVANE_ASSERTIONS=ON", "-Ccmake.define.ZORVANE_CPP_TESTS=ON",
        f"-Ccmake.define.ZORVANE_WARNINGS_AS_ERRORS={werror}", ROOT, env=env, cwd=ROOT)
    (wheel,) = WHEEL_DIR.glob("*.whl")
    pip(py, "install", "-q", "--no-deps", "--force-reinstall", wheel)
    write_stamp("product", digest(built_modules() + shipped_files() + [ROOT / "pyproject.toml"]))


def ensure_host(py):
    stamp = digest(host_files())
    if read_stamps().get("host") != stamp:
        pip(py, "install", "-q", "--no-deps", "--no-build-isolation", "--force-reinstall", HOST)
        shutil.rmtree(HOST / "build", ignore_errors=True)
        write_stamp("host", stamp)


def apt_install(package):
    """Install a Debian package when we are root on a system with apt-get; otherwise leave it to the caller."""
    if os.name != "posix" or os.geteuid() != 0 or not shutil.which("apt-get"):
        return
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    run("apt-get", "update", env=env)
    run("apt-get", "install", "-y", "--no-install-recommends", package, env=env)


def ensure_bubblewrap():
    # The dataframe questions' generated code runs only inside a bubblewrap
    # sandbox; without bwrap that path refuses to run it.
    if not shutil.which("bwrap"):
        try:
            apt_install("bubblewrap")
        except subprocess.CalledProcessError:
            print("bubblewrap could not be installed: dataframe questions will refuse to run generated code",
                  flush=True)


def build():
    ensure_bubblewrap()
    py = ensure_venv()
    ensure_dependencies(py)
    # The product before the host: a venv made by an older dev.py holds a
    # product wheel that also carried the host's files, and replacing it
    # removes them.
    ensure_product(py)
    ensure_host(py)
    return py


# --------------------------------------------------------------------------- C++ tests

CATCH2_CONFIG_GLOBS = ["/usr/lib/cmake/Catch2/Catch2Config.cmake", "/usr/lib/*/cmake/Catch2/Catch2Config.cmake",
                       "/usr/share/cmake/Catch2/Catch2Config.cmake", "/usr/local/lib/cmake/Catch2/Catch2Config.cmake",
                       "/usr/local/lib/*/cmake/Catch2/Catch2Config.cmake"]


def ensure_catch2():
    if any(glob.glob(pattern) for pattern in CATCH2_CONFIG_GLOBS):
        return
    apt_install("catch2")
    # Otherwise CMake reports the missing package.


def cpp_test(py, ctest_args=()):
    ensure_catch2()
    cache = (BUILD_DIR / "CMakeCache.txt").read_text()
    if "Catch2_DIR:PATH=Catch2_DIR-NOTFOUND" in cache:
        # Catch2 arrived after the tree was configured.
        run(venv_tool("cmake"), BUILD_DIR)
    env = dict(os.environ)
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 2))
    run(venv_tool("cmake"), "--build", BUILD_DIR, "--target", CPP_TEST_TARGET, env=env)
    site_packages = subprocess.run([str(py), "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
                                   check=True, capture_output=True, text=True).stdout.strip()
    with tempfile.TemporaryDirectory(prefix="zorvane-cpp-test-") as home:
        env = dict(os.environ, ZORVANE_HOME=home,
                   PYTHONPATH=os.pathsep.join(p for p in (site_packages, os.environ.get("PYTHONPATH")) if p))
        run(venv_tool("ctest"), "--test-dir", BUILD_DIR, "--output-on-failure", *ctest_args, env=env)


# --------------------------------------------------------------------------- commands

def main(argv):
    command = argv[1] if len(argv) > 1 else "test"
    if command not in ("build", "test", "cpp-test", "ask", "bench", "record"):
        print(__doc__)
        return 2
    py = build()
    if command == "build":
        return 0
    if command == "test":
        # The packaging test installs this very wheel next to a host of its own.
        (wheel,) = WHEEL_DIR.glob("*.whl")
        env = dict(os.environ, ZORVANE_PRODUCT_WHEEL=str(wheel))
        # Each run's temporary folders under a folder of its own: pytest's
        # shared /tmp/pytest-of-USER is pruned by whichever run ends, also
        # under another checkout's tests running at the same time.
        with tempfile.TemporaryDirectory(prefix="zorvane-pytest-") as basetemp:
            pytest = ["-m", "pytest", "-q", f"--basetemp={basetemp}/run", *argv[2:]]
            if os.environ.get("ZORVANE_TEST_POSTGRES_URL"):
                run(py, *pytest, cwd=ROOT, env=env)
            else:
                # The end-to-end tests also run against a throwaway PostgreSQL server.
                run(py, ROOT / "tools" / "pg_sandbox.py", "--run", py, *pytest, cwd=ROOT, env=env)
        if len(argv) == 2:
            cpp_test(py)
        return 0
    if command == "cpp-test":
        cpp_test(py, argv[2:])
        return 0
    if command == "ask":
        run(py, ROOT / "tools" / "ask.py", *argv[2:], cwd=ROOT)
        return 0
    if command == "record":
        run(py, ROOT / "tools" / "record_behaviour.py", *argv[2:], cwd=ROOT)
        return 0
    if command == "bench":
        run(py, "-m", "pytest", "-q", ROOT / "bench", "--benchmark-only", *argv[2:], cwd=ROOT)
        return 0
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except subprocess.CalledProcessError as exc:
        sys.exit(exc.returncode or 1)
