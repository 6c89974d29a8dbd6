"""Fixtures of the usage tally: a fresh host store per test, a local report endpoint."""
import datetime as dt
import http.server
import importlib.metadata
import logging
import threading

import pytest
from sqlmodel import Session, SQLModel, create_engine


@pytest.fixture(scope="session")
def onboarding():
    from zorvane.modules.telemetry import onboarding as module

    return module


@pytest.fixture(scope="session")
def ut():
    from zorvane.modules.telemetry import usage_tally as module

    return module


@pytest.fixture
def engine(tmp_path):
    engine = create_engine(f"sqlite:///{tmp_path / 'store.db'}")
    SQLModel.metadata.create_all(engine)
    yield engine
    engine.dispose()


@pytest.fixture
def session(engine):
    with Session(engine) as session:
        yield session


@pytest.fixture
def onboarding_on(monkeypatch):
    monkeypatch.setenv("ZORVANE_FREE_TIER_ONBOARDING", "1")


@pytest.fixture
def counter(ut, monkeypatch):
    """A fresh error-type counter installed as the module's (not on the root log)."""
    installed = ut._ErrorTypeCounter()
    monkeypatch.setattr(ut, "_error_counter", installed)
    return installed


@pytest.fixture
def no_product_distribution(monkeypatch):
    real = importlib.metadata.version

    def version(name):
        if name in ("zorvane-deskline", "zorvane"):
            raise importlib.metadata.PackageNotFoundError(name)
        return real(name)

    monkeypatch.setattr(importlib.metadata, "version", version)


@pytest.fixture
def tally_log(ut, caplog):
    """Debug lines of the usage tally's own log."""
    caplog.set_level(logging.DEBUG, logger=ut.__name__)

    def lines():
        return [r for r in caplog.records if r.name == ut.__name__]

    return lines


class _Endpoint(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), _Recorder)
        self.requests = []
        self.status = 200
        self.location = None

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server_address[1]}/tally"


class _Recorder(http.server.BaseHTTPRequestHandler):
    def _answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.server.requests.append(
            {"method": self.command, "path": self.path, "headers": dict(self.headers), "body": self.rfile.read(length)}
        )
        status = self.server.status if self.command == "POST" else 200
        self.send_response(status)
        if self.server.location and self.command == "POST":
            self.send_header("Location", self.server.location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_POST = do_GET = _answer

    def log_message(self, *args):
        pass


def _start_endpoint():
    server = _Endpoint()
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.02}, daemon=True).start()
    return server


@pytest.fixture
def endpoints(monkeypatch):
    """Start local report endpoints on 127.0.0.1; no proxy may stand between."""
    for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("no_proxy", "*")
    started = []

    def start():
        server = _start_endpoint()
        started.append(server)
        return server

    yield start
    for server in started:
        server.shutdown()
        server.server_close()


@pytest.fixture
def endpoint(endpoints, monkeypatch):
    server = endpoints()
    monkeypatch.setenv("ZORVANE_USAGE_TALLY_URL", server.url)
    return server


def at(*parts):
    return dt.datetime(*parts)
