"""What importing the telemetry modules binds, and what a failed import leaves behind."""
import os
import subprocess
import sys
import textwrap

import pytest


@pytest.mark.parametrize("module, expected", [("usage_tally", "postgres"), ("onboarding", "False")])
def test_an_import_after_a_failed_one_reads_its_own_names(module, expected):
    # The functions of the second import look their names up in its namespace,
    # not in the half-filled one of the import that failed.
    code = textwrap.dedent(f"""
        import sys
        sys.modules["sqlmodel"] = None
        try:
            from zorvane.modules.telemetry import {module}
        except ImportError:
            print("failed")
        del sys.modules["sqlmodel"]
        from zorvane.modules.telemetry import {module} as module
        print(module.db_class("postgresql+psycopg") if hasattr(module, "db_class") else module.is_enabled())
    """)
    env = {k: v for k, v in os.environ.items() if k != "ZORVANE_FREE_TIER_ONBOARDING"}
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
    assert result.stdout.split() == ["failed", expected], result.stdout + result.stderr
