"""A throwaway MariaDB server (Debian's package) for the tests that need a MySQL-compatible one."""
import contextlib
import os
import sys
from pathlib import Path

import pytest


@contextlib.contextmanager
def mysql_server_url():
    """The URL of a server started for the block; skips the test without one, fails it when CI requires one."""
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
    try:
        from mysql_sandbox import mysql_sandbox
    finally:
        sys.path.pop(0)
    with mysql_sandbox() as url:
        if url is None:
            if os.environ.get("ZORVANE_REQUIRE_MYSQL"):
                pytest.fail("ZORVANE_REQUIRE_MYSQL is set but no MySQL-compatible server started within a minute")
            pytest.skip("no MySQL-compatible server could be started")
        yield url
