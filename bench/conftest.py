"""Benchmarks live in bench_*.py; each group pairs the module with the library
and host calls it cannot avoid, and the summary prints the module's overhead."""
import atexit
import os
import shutil
import tempfile
from collections import defaultdict

if "ZORVANE_HOME" not in os.environ:
    os.environ["ZORVANE_HOME"] = tempfile.mkdtemp(prefix="zorvane-bench-")
    atexit.register(shutil.rmtree, os.environ["ZORVANE_HOME"], ignore_errors=True)

import pytest  # noqa: E402


def pytest_collect_file(file_path, parent):
    if file_path.suffix == ".py" and file_path.name.startswith("bench_"):
        return pytest.Module.from_parent(parent, path=file_path)
    return None


def pytest_collection_modifyitems(items):
    # pytest 9.2 dropped the private Node._nodeid that pytest-benchmark 5.2
    # still reads when it builds its fixture (ionelmc/pytest-benchmark#321).
    for item in items:
        if not hasattr(item, "_nodeid"):
            item._nodeid = item.nodeid


def pytest_terminal_summary(terminalreporter):
    session = getattr(terminalreporter.config, "_benchmarksession", None)
    if session is None:
        return
    by_group = defaultdict(dict)
    for bench in session.benchmarks:
        if bench.stats and bench.group:
            side = "module" if "[module]" in bench.name else "calls" if "[calls]" in bench.name else None
            if side:
                by_group[bench.group][side] = bench.stats
    if not by_group:
        return
    terminalreporter.write_sep("-", "module time / time of the library and host calls it must make")
    for group, sides in sorted(by_group.items()):
        if {"module", "calls"} <= sides.keys():
            module, calls = sides["module"], sides["calls"]
            terminalreporter.write_line(
                f"{group:40s} median {module.median / calls.median:6.3f}   min {module.min / calls.min:6.3f}"
            )
