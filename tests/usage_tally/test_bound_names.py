"""The telemetry functions call each other through the names bound in their
module now: what the host or a test binds there is called, with the arguments
the caller spells out, and releases happen on every exit."""
import datetime as dt
import logging
import sys

import pytest
from sqlmodel import Session

from zorvane.modules.nlp.models import DbConnector, InstallationConfig, NLAnswer

INSTALLED = dt.datetime(2026, 3, 2, 9, 30)
NOW = INSTALLED + dt.timedelta(days=2)


@pytest.fixture
def bind(monkeypatch):
    """Binds a recording stand-in under a module name; gives its calls."""

    def stand_in(module, name, result):
        calls = []

        def recorded(*args, **kwargs):
            calls.append((args, kwargs))
            if isinstance(result, BaseException):
                raise result
            return result

        monkeypatch.setattr(module, name, recorded)
        return calls

    return stand_in


def add(session, *rows):
    for row in rows:
        session.add(row)
    session.commit()


def test_build_report_reads_through_the_bound_names(ut, session, bind):
    # No installation row in the store: only the stand-ins give the dates.
    dates = {"installed": INSTALLED, "first_db_connected": None, "first_answer": NOW, "first_db_class": "bound"}
    installed = bind(ut, "_installed_at", INSTALLED)
    milestones = bind(ut, "_milestone_dates", dates)
    answers = bind(ut, "_answers_by_week", {"2026-W10": {"bound": 2}})
    version = bind(ut, "_app_version", "bound 9.9")

    report = ut.build_report(session, now=NOW)

    assert installed == [((session,), {})]
    assert milestones == [((session, INSTALLED), {})]
    assert answers == [((session, INSTALLED, NOW), {})]
    assert version == [((), {})]
    assert (report["app_version"], report["first_answer_on"], report["first_db_class"], report["answers_by_week"]) == (
        "bound 9.9",
        "2026-03-04",
        "bound",
        '{"2026-W10": {"bound": 2}}',
    )


def test_labels_come_from_the_bound_label_functions(ut, session, bind, counter):
    later = INSTALLED + dt.timedelta(hours=1)
    add(
        session,
        DbConnector(name="s", database_url="sqlite://", database_server_type="sqlite", creation_date=later),
        NLAnswer(creation_date=later, answering_method="native"),
    )
    db_class = bind(ut, "db_class", "bound-db")
    label = bind(ut, "_safe_label", "bound-label")

    assert ut._milestone_dates(session, INSTALLED)["first_db_class"] == "bound-db"
    assert db_class == [(("sqlite",), {})]
    assert ut._answers_by_week(session, INSTALLED, NOW) == {"2026-W10": {"bound-label": 1}}
    try:
        raise ValueError("x")
    except ValueError:
        counter.emit(logging.LogRecord("t", logging.ERROR, __file__, 1, "m", None, sys.exc_info()))
    assert counter.drain() == {"bound-label": 1}
    assert label == [(("native",), {}), (("ValueError",), {})]


def test_the_counter_lock_is_released_when_counting_fails(ut, bind, counter):
    bind(ut, "_safe_label", [])  # a label that cannot be a key
    try:
        raise KeyError("k")
    except KeyError:
        record = logging.LogRecord("t", logging.ERROR, __file__, 1, "m", None, sys.exc_info())
    with pytest.raises(TypeError):
        counter.emit(record)
    assert not counter._counts_lock.locked()
    assert counter.drain() == {}


def test_send_due_report_calls_the_bound_steps(ut, onboarding, session, onboarding_on, bind):
    add(session, InstallationConfig(created_at=INSTALLED))
    state = onboarding.set_consent(session, True)
    report = {"new_milestones": "installed"}
    collected = bind(ut, "_collect_errors", None)
    built = bind(ut, "build_report", report)
    posted = bind(ut, "_post", True)

    assert ut.send_due_report(session, now=NOW) is True
    assert collected == [((session, state), {})]
    # The call leaves only_if_due to the bound function's own default.
    assert built == [((session, NOW), {})]
    assert posted == [((report,), {})]
    assert state.reported_milestones == '["installed"]'


class _RecordingSession:
    def __init__(self, engine, close_error=None):
        self.engine, self.closed, self.close_error = engine, 0, close_error

    def close(self):
        self.closed += 1
        if self.close_error:
            raise self.close_error


@pytest.mark.parametrize(
    "send_error, close_error, raised",
    [
        (None, None, None),
        (KeyError("send"), None, KeyError),
        (None, OSError("close"), OSError),
        # As Python's `finally`: a failing release replaces the error on its way out.
        (KeyError("send"), OSError("close"), OSError),
    ],
)
def test_check_closes_its_session_on_every_exit(ut, monkeypatch, bind, send_error, close_error, raised):
    sessions = []

    def new_session(engine):
        sessions.append(_RecordingSession(engine, close_error))
        return sessions[-1]

    monkeypatch.setattr(ut, "Session", new_session)
    sent = bind(ut, "send_due_report", send_error or False)

    if raised is None:
        assert ut._check("engine") is None
    else:
        with pytest.raises(raised):
            ut._check("engine")
    (session,) = sessions
    assert (session.engine, session.closed) == ("engine", 1)
    assert sent == [((session,), {})]


def test_set_consent_reads_the_row_through_the_bound_get_state(onboarding, session, monkeypatch):
    own = onboarding.get_state
    calls = []

    def get_state(s):
        calls.append(s)
        return own(s)

    monkeypatch.setattr(onboarding, "get_state", get_state)
    row = onboarding.set_consent(session, True)
    assert calls == [session]
    assert row.consent is True and row is own(session)


def test_a_name_bound_back_is_called_directly_again(ut, session, monkeypatch):
    own = ut._installed_at
    monkeypatch.setattr(ut, "_installed_at", lambda s: INSTALLED)
    assert ut.build_report(session, now=NOW) is not None
    monkeypatch.setattr(ut, "_installed_at", own)
    assert ut.build_report(session, now=NOW) is None
