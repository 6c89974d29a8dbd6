"""The throwaway PostgreSQL server the tests run against (started by dev.py)."""
import os

import pytest
import sqlalchemy as sa


def postgres_server_url() -> str:
    """The server's URL; skips the test without one, fails it when CI requires one."""
    url = os.environ.get("ZORVANE_TEST_POSTGRES_URL")
    if url:
        return url
    if os.environ.get("ZORVANE_REQUIRE_POSTGRES"):
        pytest.fail("ZORVANE_REQUIRE_POSTGRES is set but no PostgreSQL server was started "
                    "(ZORVANE_TEST_POSTGRES_URL is unset)")
    pytest.skip("no PostgreSQL server (run the tests through `python3 dev.py test`)")


def postgres_database_url(name: str) -> sa.URL:
    """The URL of a database of its own on that server, created when missing
    (kept apart from the sample database, whose schema other tests introspect)."""
    server = sa.engine.make_url(postgres_server_url())
    admin = sa.create_engine(server.set(database="postgres"), isolation_level="AUTOCOMMIT")
    try:
        with admin.connect() as conn:
            if conn.execute(sa.text("SELECT 1 FROM pg_database WHERE datname = :name"), {"name": name}).first() is None:
                conn.execute(sa.text(f'CREATE DATABASE "{name}"'))
    finally:
        admin.dispose()
    return server.set(database=name)
