"""What a usage tally contains, and when one is due."""
import datetime as dt
import importlib.metadata
import json
import platform

import pytest

from zorvane.modules.nlp.models import DbConnector, InstallationConfig, NLAnswer

INSTALLED = dt.datetime(2026, 3, 2, 9, 30)


def add(session, *rows):
    for row in rows:
        session.add(row)
    session.commit()


def connector(created, server_type="sqlite"):
    return DbConnector(name="sales", database_url="sqlite://", database_server_type=server_type, creation_date=created)


def answer(created, method="native", method_type=None):
    return NLAnswer(creation_date=created, answering_method=method, answering_method_type=method_type)


@pytest.fixture
def installed(session):
    add(session, InstallationConfig(created_at=INSTALLED))
    return INSTALLED


def set_row(onboarding, session, **fields):
    state = onboarding.get_state(session)
    for name, value in fields.items():
        setattr(state, name, value)
    add(session, state)
    return state


def test_report_of_a_fresh_installation(ut, onboarding, session, installed, no_product_distribution):
    # Rows shipped with the database are dated at or before the installation.
    add(session, connector(INSTALLED, "postgresql"), answer(INSTALLED - dt.timedelta(days=30)))
    state = onboarding.get_state(session)

    report = ut.build_report(session, now=INSTALLED + dt.timedelta(minutes=3))

    assert list(report.items()) == [
        ("form_type", "usage_tally"),
        ("_subject", "Deskline usage tally"),
        ("schema", 1),
        ("report_id", state.report_id),
        ("app_version", "unknown"),
        ("os", platform.system() or "unknown"),
        ("new_milestones", "installed"),
        ("installed_on", "2026-03-02"),
        ("first_db_connected_on", None),
        ("first_db_class", None),
        ("first_answer_on", None),
        ("answers_by_week", "{}"),
        ("error_types", "{}"),
    ]
    # build_report only reads.
    session.expire_all()
    assert onboarding.get_state(session).reported_milestones == "[]"


def test_no_installation_record_gives_no_report(ut, session):
    assert ut.build_report(session) is None
    assert ut.build_report(session, only_if_due=False) is None


def test_milestone_dates_count_only_rows_after_the_installation(ut, session, installed):
    second = dt.timedelta(seconds=1)
    add(
        session,
        connector(INSTALLED, "mysql"),
        connector(INSTALLED + 5 * second, "mysql"),
        connector(INSTALLED + second, "postgresql+psycopg2"),
        answer(INSTALLED + 9 * second),
        answer(INSTALLED + 7 * second),
    )
    dates = ut._milestone_dates(session, INSTALLED)
    assert list(dates.items()) == [
        ("installed", INSTALLED),
        ("first_db_connected", INSTALLED + second),
        ("first_answer", INSTALLED + 7 * second),
        ("first_db_class", "postgres"),
    ]


@pytest.mark.parametrize(
    "reported, rows, new",
    [
        ('["installed"]', ["answer"], "first_answer"),
        ('["installed"]', ["answer", "connector"], "first_db_connected, first_answer"),
        ('["installed", "first_db_connected", "first_answer"]', ["answer", "connector"], ""),
        ("", ["connector"], "installed, first_db_connected"),
    ],
)
def test_new_milestones(ut, onboarding, session, installed, reported, rows, new):
    later = INSTALLED + dt.timedelta(days=1)
    add(session, *[answer(later) if r == "answer" else connector(later) for r in rows])
    set_row(onboarding, session, reported_milestones=reported, last_report_at=INSTALLED)
    report = ut.build_report(session, now=later + dt.timedelta(hours=1), only_if_due=False)
    assert report["new_milestones"] == new


@pytest.mark.parametrize(
    "since_last, answers, errors, due",
    [
        (dt.timedelta(days=6, hours=23), True, "{}", False),
        (dt.timedelta(days=7), True, "{}", True),
        (dt.timedelta(days=30), False, "{}", False),
        (dt.timedelta(days=8), False, '{"KeyError": 1}', True),
        (dt.timedelta(days=3), False, '{"KeyError": 1}', False),
    ],
)
def test_when_a_tally_is_due_without_a_new_milestone(
    ut, onboarding, session, installed, since_last, answers, errors, due
):
    now = dt.datetime(2026, 6, 1, 12, 0)
    last = now - since_last
    if answers:
        add(session, answer(last + dt.timedelta(hours=1)))
    set_row(
        onboarding,
        session,
        reported_milestones='["installed", "first_answer"]' if answers else '["installed"]',
        last_report_at=last,
        answers_reported_until=last,
        pending_error_counts=errors,
    )
    report = ut.build_report(session, now=now)
    assert (report is not None) is due
    # The preview always shows the full tally.
    preview = ut.build_report(session, now=now, only_if_due=False)
    assert preview["new_milestones"] == "" and preview["error_types"] == errors


@pytest.mark.parametrize(
    "created, week",
    [
        (dt.datetime(2024, 12, 30, 8), "2025-W01"),
        (dt.datetime(2021, 1, 1, 8), "2020-W53"),
        (dt.datetime(2026, 1, 28, 8), "2026-W05"),
        (dt.datetime(2025, 12, 24, 8), "2025-W52"),
    ],
)
def test_answers_count_in_their_iso_week(ut, session, created, week):
    add(session, answer(created))
    counts = ut._answers_by_week(session, dt.datetime(2000, 1, 1), dt.datetime(2100, 1, 1))
    assert counts == {week: {"native": 1}}


def test_answers_by_week_labels_bounds_and_order(ut, session):
    since, until = dt.datetime(2026, 1, 5), dt.datetime(2026, 1, 19)
    add(
        session,
        answer(dt.datetime(2026, 1, 12, 9), "llm"),
        answer(since, "native"),  # the start counts
        answer(until, "native"),  # the end does not
        answer(since - dt.timedelta(microseconds=1), "native"),
        answer(dt.datetime(2026, 1, 6), "", "agentic"),
        answer(dt.datetime(2026, 1, 6), None, None),
        answer(dt.datetime(2026, 1, 7), "my table: sales", "agentic"),
        answer(dt.datetime(2026, 1, 7), "", "not an identifier"),
        answer(dt.datetime(2026, 1, 13), "llm"),
    )
    counts = ut._answers_by_week(session, since, until)
    assert counts == {"2026-W02": {"native": 1, "agentic": 1, "other": 3}, "2026-W03": {"llm": 2}}
    assert list(counts) == ["2026-W02", "2026-W03"]

    assert json.dumps(counts, sort_keys=True) == (
        '{"2026-W02": {"agentic": 1, "native": 1, "other": 3}, "2026-W03": {"llm": 2}}'
    )


def test_answers_since_the_last_tally_in_the_report(ut, onboarding, session, installed):
    last = dt.datetime(2026, 4, 1)
    add(session, answer(last - dt.timedelta(hours=1), "native"), answer(last, "native"), answer(last, "llm"))
    set_row(onboarding, session, answers_reported_until=last, last_report_at=last, reported_milestones='["installed", "first_answer"]')
    report = ut.build_report(session, now=last + dt.timedelta(days=7))
    assert report["answers_by_week"] == '{"2026-W14": {"llm": 1, "native": 1}}'
    assert report["first_answer_on"] == "2026-03-31"


def test_error_types_are_sorted_by_label(ut, onboarding, session, installed):
    set_row(onboarding, session, pending_error_counts='{"OSError": 1, "KeyError": 2}')
    report = ut.build_report(session, now=INSTALLED, only_if_due=False)
    assert report["error_types"] == '{"KeyError": 2, "OSError": 1}'


@pytest.mark.parametrize("field", ["reported_milestones", "pending_error_counts"])
def test_invalid_json_in_the_row_reads_as_empty(ut, onboarding, session, installed, tally_log, field):
    set_row(onboarding, session, **{field: "[broken"})
    report = ut.build_report(session, now=INSTALLED)
    assert report["new_milestones"] == "installed" and report["error_types"] == "{}"
    assert f"stored {field} is not valid JSON" in tally_log()[0].getMessage()


@pytest.mark.parametrize(
    "installed_names, version",
    [((), "unknown"), (("zorvane",), "zorvane 2.4.1"), (("zorvane", "zorvane-deskline"), "zorvane-deskline 2.4.1")],
)
def test_app_version(ut, monkeypatch, installed_names, version):
    def fake_version(name):
        if name not in installed_names:
            raise importlib.metadata.PackageNotFoundError(name)
        return "2.4.1"

    monkeypatch.setattr(importlib.metadata, "version", fake_version)
    assert ut._app_version() == version


def test_a_failing_version_lookup_is_not_taken_for_not_installed(ut, monkeypatch):
    def broken(name):
        raise OSError("metadata unreadable")

    monkeypatch.setattr(importlib.metadata, "version", broken)
    with pytest.raises(OSError):
        ut._app_version()
