#!/usr/bin/env python3
"""Set up, build and use the project with nothing but python3.

    python3 dev.py test            # venv + dependencies + build, then every test
    python3 dev.py ask "QUESTION"  # venv + dependencies + build, then answer a question
    python3 dev.py build           # venv + dependencies + build only
    python3 dev.py bench           # benchmarks (not part of the tests)

The virtual environment lives in .venv (override with ZORVANE_VENV); builds are
incremental in build/.
"""
from __future__ import annotations

import os
import subprocess
import sys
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


def main(argv):
    command = argv[1] if len(argv) > 1 else "test"
    py = ensure_venv()
    build(py)
    if command == "build":
        return 0
    if command == "test":
        run(py, "-m", "pytest", "-q", *argv[2:], cwd=ROOT)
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
