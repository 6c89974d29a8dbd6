"""Posting a due tally to the endpoint and the background schedule."""
import datetime as dt
import json
import logging
import socket
import threading
import time
import types

import pytest
from sqlmodel import Session, select

from zorvane.modules.nlp.models import DbConnector, InstallationConfig, NLAnswer, UsageTallying

INSTALLED = dt.datetime(2026, 3, 2, 9, 30)
NOW = INSTALLED + dt.timedelta(minutes=10)


def add(session, *rows):
    for row in rows:
        session.add(row)
    session.commit()


def row_of(engine):
    with Session(engine) as s:
        rows = s.exec(select(UsageTallying)).all()
        assert len(rows) == 1
        return rows[0]


def snapshot(engine):
    r = row_of(engine)
    return (r.reported_milestones, r.answers_reported_until, r.last_report_at, r.pending_error_counts)


@pytest.fixture
def consented(onboarding, session, onboarding_on, no_product_distribution):
    add(session, InstallationConfig(created_at=INSTALLED))
    onboarding.set_consent(session, True)
    return session


def test_accepted_post_sends_the_tally_and_advances_the_row(ut, engine, consented, counter, endpoint):
    counter._counts.update({"KeyError": 2})
    expected = ut.build_report(consented, now=NOW)

    assert ut.send_due_report(consented, now=NOW) is True

    (request,) = endpoint.requests
    assert request["method"] == "POST" and request["path"] == "/tally"
    assert request["headers"]["Content-Type"] == "application/json"
    assert request["headers"]["Accept"] == "application/json"
    body = json.loads(request["body"])
    assert list(body) == list(expected)
    assert body["new_milestones"] == "installed"
    assert body["error_types"] == '{"KeyError": 2}'
    assert request["body"] == json.dumps(dict(expected, error_types='{"KeyError": 2}')).encode()

    assert snapshot(engine) == ('["installed"]', NOW, NOW, "{}")
    # Nothing new since: the next check sends nothing.
    assert ut.send_due_report(consented, now=NOW + dt.timedelta(days=1)) is False
    assert len(endpoint.requests) == 1


def test_consecutive_tallies_cover_adjacent_periods(ut, engine, consented, endpoint):
    assert ut.send_due_report(consented, now=NOW)
    later = NOW + dt.timedelta(days=7)
    add(consented, NLAnswer(creation_date=NOW - dt.timedelta(seconds=1), answering_method="native"))
    add(consented, NLAnswer(creation_date=NOW, answering_method="llm"))
    add(consented, NLAnswer(creation_date=later, answering_method="llm"))
    add(consented, DbConnector(name="x", database_url="sqlite://", database_server_type="duckdb", creation_date=NOW))

    assert ut.send_due_report(consented, now=later) is True
    body = json.loads(endpoint.requests[-1]["body"])
    assert body["new_milestones"] == "first_db_connected, first_answer"
    assert body["first_db_class"] == "duckdb"
    # The answer before the first tally's now was its period's (already sent), the one at
    # the second now is the next period's.
    assert body["answers_by_week"] == '{"2026-W10": {"llm": 1}}'
    assert snapshot(engine) == ('["installed", "first_db_connected", "first_answer"]', later, later, "{}")


@pytest.mark.parametrize("status", [500, 404, 302])
def test_refused_post_leaves_the_row_as_it_was(ut, engine, consented, counter, endpoint, tally_log, status):
    endpoint.status = status
    counter._counts.update({"OSError": 1})
    before = snapshot(engine)

    assert ut.send_due_report(consented, now=NOW) is False
    assert len(endpoint.requests) == 1
    # Only the collected error counts moved into the row.
    assert snapshot(engine) == before[:3] + ('{"OSError": 1}',)
    (line,) = tally_log()
    assert line.levelno == logging.DEBUG and line.getMessage().startswith("Usage tally not delivered: ")
    assert str(status) in line.getMessage()


def test_unreachable_endpoint(ut, engine, consented, endpoints, monkeypatch, tally_log):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    monkeypatch.setenv("ZORVANE_USAGE_TALLY_URL", f"http://127.0.0.1:{port}/tally")
    before = snapshot(engine)
    assert ut.send_due_report(consented, now=NOW) is False
    assert snapshot(engine) == before
    assert tally_log()[0].getMessage().startswith("Usage tally not delivered: ")


def test_redirect_to_another_host_is_not_followed(ut, engine, consented, endpoints, monkeypatch):
    first, other = endpoints(), endpoints()
    first.status, first.location = 302, other.url
    monkeypatch.setenv("ZORVANE_USAGE_TALLY_URL", first.url)
    assert ut.send_due_report(consented, now=NOW) is False
    assert len(first.requests) == 1 and other.requests == []

    # A redirect on the endpoint's own origin is followed.
    first.location = first.url + "/thanks"
    assert ut.send_due_report(consented, now=NOW) is True
    assert [r["method"] for r in first.requests] == ["POST", "POST", "GET"]


def test_no_consent_sends_nothing_and_discards_the_counts(ut, onboarding, engine, session, onboarding_on, counter, endpoint):
    add(session, InstallationConfig(created_at=INSTALLED))
    onboarding.get_state(session)
    for consent in (None, False):
        if consent is False:
            onboarding.set_consent(session, False)
        counter._counts.update({"KeyError": 1})
        before = snapshot(engine)
        assert ut.send_due_report(session, now=NOW) is False
        assert snapshot(engine) == before
        assert counter.drain() == {}
    assert endpoint.requests == []


def test_onboarding_off_sends_nothing(ut, onboarding, engine, consented, endpoint, monkeypatch):
    monkeypatch.setenv("ZORVANE_FREE_TIER_ONBOARDING", "0")
    assert ut.send_due_report(consented, now=NOW) is False
    assert endpoint.requests == []


def test_endpoint_address_from_the_variable_or_the_deployment_setting(ut, consented, endpoints, monkeypatch, tally_log):
    default, override = endpoints(), endpoints()
    report = ut.build_report(consented, now=NOW)

    monkeypatch.setattr(ut, "DEFAULT_REPORT_URL", "")
    monkeypatch.setenv("ZORVANE_USAGE_TALLY_URL", "")
    assert ut._post(report) is False
    assert tally_log()[-1].getMessage() == "Usage tally not delivered: no report address is configured"

    monkeypatch.setattr(ut, "DEFAULT_REPORT_URL", default.url)
    assert ut._post(report) is True
    monkeypatch.setenv("ZORVANE_USAGE_TALLY_URL", override.url)
    assert ut._post(report) is True
    assert (len(default.requests), len(override.requests)) == (1, 1)

    monkeypatch.setenv("ZORVANE_USAGE_TALLY_URL", "file:///etc/hostname")
    assert ut._post(report) is False
    assert "unsupported address scheme" in tally_log()[-1].getMessage()


def test_default_address_comes_from_the_host_configuration(config_file, tmp_path):
    import os
    import subprocess
    import sys

    config_file({"usage_tally": {"report_url": "https://forms.example.test/f/abc"}})
    code = "from zorvane.modules.telemetry import usage_tally as u; print(u.DEFAULT_REPORT_URL)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=dict(os.environ), check=True)
    assert out.stdout.strip() == "https://forms.example.test/f/abc"


def test_a_tally_that_cannot_be_written_as_json_raises(ut, endpoint):
    with pytest.raises(TypeError):
        ut._post({"x": object()})
    assert endpoint.requests == []


def test_non_ascii_is_escaped_in_the_body(ut, endpoint):
    assert ut._post({"os": "Windöws"}) is True
    assert endpoint.requests[0]["body"] == b'{"os": "Wind\\u00f6ws"}'


@pytest.mark.parametrize(
    "stored, new, result",
    [
        ('["installed"]', ["connector", "answer"], '["installed", "first_db_connected", "first_answer"]'),
        ('["first_answer"]', [], '["installed", "first_answer"]'),
        ('["first_answer", "future_one"]', [], '["installed", "first_answer", "future_one"]'),
        ("{broken", [], '["installed"]'),
    ],
)
def test_reported_milestones_merge(ut, onboarding, engine, consented, endpoint, stored, new, result):
    state = onboarding.get_state(consented)
    state.reported_milestones = stored
    add(consented, state)
    if "connector" in new:
        add(consented, DbConnector(name="x", database_url="sqlite://", creation_date=NOW - dt.timedelta(minutes=1)))
    if "answer" in new:
        add(consented, NLAnswer(creation_date=NOW - dt.timedelta(minutes=1)))
    assert ut.send_due_report(consented, now=NOW) is True
    assert row_of(engine).reported_milestones == result


def test_check_uses_its_own_session_and_sends(ut, engine, consented, endpoint):
    assert ut._check(engine) is None
    assert len(endpoint.requests) == 1
    assert row_of(engine).last_report_at is not None


def test_check_now_runs_one_check_in_a_daemon_thread(ut, engine, consented, endpoint, monkeypatch):
    threads = []
    real_thread = threading.Thread

    def recording_thread(*args, **kwargs):
        t = real_thread(*args, **kwargs)
        threads.append(t)
        return t

    monkeypatch.setattr(ut, "threading", types.SimpleNamespace(Thread=recording_thread))
    ut.check_now(engine)
    (thread,) = threads
    thread.join(10)
    assert thread.daemon and not thread.is_alive()
    assert len(endpoint.requests) == 1


def test_loop_waits_then_checks_forever_and_survives_failures(ut, monkeypatch, tally_log):
    slept, checks = [], []

    def fake_check(engine):
        checks.append(engine)
        if len(checks) == 1:
            raise RuntimeError("database is locked")
        if len(checks) == 3:
            raise SystemExit  # ends the loop for the test

    monkeypatch.setattr(ut, "time", types.SimpleNamespace(sleep=slept.append))
    monkeypatch.setattr(ut, "_check", fake_check)
    with pytest.raises(SystemExit):
        ut._loop("engine")
    assert slept == [120, 21600, 21600]
    assert checks == ["engine"] * 3
    (line,) = tally_log()
    assert (line.levelno, line.getMessage(), line.exc_info) == (logging.DEBUG, "Usage tally check failed", None)


@pytest.fixture
def fresh_start(ut, monkeypatch):
    """Module state as at import; the loop's first check ends its thread."""
    import logging as std_logging

    monkeypatch.setattr(ut, "_thread", None)
    monkeypatch.setattr(ut, "_error_counter", None)
    monkeypatch.setattr(ut, "FIRST_CHECK_DELAY_S", 0)
    ran = threading.Event()

    def first_check_ends_the_loop(engine):
        ran.set()
        raise SystemExit

    monkeypatch.setattr(ut, "_check", first_check_ends_the_loop)
    root = std_logging.getLogger()
    before = list(root.handlers)
    yield ran
    for handler in list(root.handlers):
        if handler not in before:
            root.removeHandler(handler)


# The loop thread ends by the exit request the stand-in check raises.
@pytest.mark.filterwarnings("ignore::pytest.PytestUnhandledThreadExceptionWarning")
def test_start_is_idempotent(ut, engine, onboarding_on, fresh_start):
    root = logging.getLogger()
    before = list(root.handlers)
    ut.start(engine)
    ut.start(engine)

    added = [h for h in root.handlers if h not in before]
    assert len(added) == 1 and added[0] is ut._error_counter
    assert isinstance(added[0], ut._ErrorTypeCounter)
    thread = ut._thread
    assert thread.name == "zorvane-usage-tally" and thread.daemon
    assert fresh_start.wait(10)
    thread.join(10)
    ut.start(engine)
    assert ut._thread is thread
    assert [h for h in root.handlers if h not in before] == added


def test_start_with_onboarding_off_starts_nothing(ut, engine, monkeypatch, fresh_start):
    monkeypatch.delenv("ZORVANE_FREE_TIER_ONBOARDING", raising=False)
    root = logging.getLogger()
    before = list(root.handlers)
    ut.start(engine)
    assert ut._thread is None and ut._error_counter is None
    assert list(root.handlers) == before
    assert not [t for t in threading.enumerate() if t.name == "zorvane-usage-tally" and t.is_alive()]


# --------------------------------------------------------------------------- bounded requests, bad addresses


# The answer a trickling server sends: what comes at once, then what it drips.
WHOLE_ANSWER_DRIPPED = (b"", b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
# The status line at once, then headers that never end before the deadline.
HEADERS_NEVER_END = (b"HTTP/1.1 200 OK\r\n", b"X-Padding: " + b"a" * 64 + b"\r\n\r\n")


@pytest.fixture
def trickling_endpoint(endpoints, monkeypatch, request):
    """A server that reads the request and then sends its answer one byte a time, slower than any deadline."""
    at_once, dripped = getattr(request, "param", WHOLE_ANSWER_DRIPPED)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    stop = threading.Event()

    def serve():
        listener.settimeout(0.1)
        while not stop.is_set():
            try:
                conn, _ = listener.accept()
            except OSError:
                continue
            with conn:
                conn.recv(65536)
                try:
                    conn.sendall(at_once)
                except OSError:
                    continue
                for byte in dripped:
                    if stop.wait(0.4):
                        break
                    try:
                        conn.sendall(bytes([byte]))
                    except OSError:
                        break

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    monkeypatch.setenv("ZORVANE_USAGE_TALLY_URL", f"http://127.0.0.1:{listener.getsockname()[1]}/tally")
    yield
    stop.set()
    thread.join()
    listener.close()


@pytest.mark.parametrize("trickling_endpoint", [WHOLE_ANSWER_DRIPPED, HEADERS_NEVER_END],
                         ids=["whole-answer-dripped", "status-line-then-endless-headers"], indirect=True)
def test_the_whole_request_is_bounded_not_each_read(ut, engine, consented, trickling_endpoint, monkeypatch,
                                                    tally_log):
    # A status line alone is no answer: cut short by the deadline, the tally was not delivered.
    # Each byte comes well within the per-read time-out; all of them would take about 15 s.
    monkeypatch.setattr(ut, "_REPORT_TIMEOUT_S", 1.5)
    before = snapshot(engine)
    started = time.monotonic()
    assert ut.send_due_report(consented, now=NOW) is False
    assert time.monotonic() - started < 5
    assert snapshot(engine) == before
    assert [r.getMessage() for r in tally_log()] == ["Usage tally not delivered: no answer within 1.5 seconds"]


@pytest.mark.parametrize("address", ["http://[::1", "http://127.0.0.1:99999/tally", "http://exa mple.com:x/"])
def test_a_malformed_address_is_not_delivered(ut, engine, consented, endpoints, monkeypatch, tally_log, address):
    monkeypatch.setenv("ZORVANE_USAGE_TALLY_URL", address)
    before = snapshot(engine)
    assert ut.send_due_report(consented, now=NOW) is False
    assert snapshot(engine) == before
    assert tally_log()[0].getMessage().startswith("Usage tally not delivered: ")


def test_a_check_with_a_malformed_address_keeps_the_thread_alive(ut, engine, consented, endpoints, monkeypatch):
    monkeypatch.setenv("ZORVANE_USAGE_TALLY_URL", "http://[::1")
    failures = []
    thread = threading.Thread(target=lambda: failures.append(ut._check(engine)))
    thread.start()
    thread.join(30)
    assert failures == [None]
