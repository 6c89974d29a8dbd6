"""The consent record: the switch, the single tally row and the stored answer."""
import datetime as dt
import threading

import pytest
import sqlalchemy as sa
from sqlmodel import Session, SQLModel, create_engine, select

from zorvane.modules.nlp.models import UsageTallying


def _utc_now():
    return dt.datetime.now(dt.timezone.utc).replace(tzinfo=None)


def _rows(engine):
    with Session(engine) as s:
        return s.exec(select(UsageTallying)).all()


@pytest.mark.parametrize(
    "value, enabled",
    [
        (None, False),
        ("", False),
        ("0", False),
        ("on", False),
        ("yes please", False),
        (" Yes ", True),
        ("TRUE", True),
        ("1", True),
        ("\tyes\n", True),
    ],
)
def test_is_enabled_reads_the_variable_at_every_call(onboarding, monkeypatch, value, enabled):
    monkeypatch.setenv("ZORVANE_FREE_TIER_ONBOARDING", "1")
    assert onboarding.is_enabled() is True
    if value is None:
        monkeypatch.delenv("ZORVANE_FREE_TIER_ONBOARDING")
    else:
        monkeypatch.setenv("ZORVANE_FREE_TIER_ONBOARDING", value)
    assert onboarding.is_enabled() is enabled


def test_functions_refuse_a_wrong_argument_count(onboarding, session):
    with pytest.raises(TypeError):
        onboarding.is_enabled(1)
    with pytest.raises(TypeError):
        onboarding.get_state()
    with pytest.raises(TypeError):
        onboarding.set_consent(session)


def test_ensure_table_creates_a_missing_table_and_leaves_an_existing_one(onboarding, tmp_path):
    engine = create_engine(f"sqlite:///{tmp_path / 'old.db'}")
    assert not sa.inspect(engine).has_table("usagetallying")
    onboarding.ensure_table(engine)
    assert sa.inspect(engine).has_table("usagetallying")

    with Session(engine) as s:
        onboarding.set_consent(s, True)
    assert onboarding.ensure_table(engine=engine) is None
    rows = _rows(engine)
    assert len(rows) == 1 and rows[0].consent is True


def test_get_state_creates_one_row_once(onboarding, engine, session):
    commits = []
    sa.event.listen(session, "after_commit", lambda s: commits.append(1))

    first = onboarding.get_state(session)
    assert len(commits) == 1
    assert first.consent is None and first.decided_at is None
    assert first.report_id  # filled by the model's default and visible after the refresh

    again = onboarding.get_state(session=session)
    assert again is first
    assert len(commits) == 1
    assert len(_rows(engine)) == 1


def test_a_first_call_racing_another_returns_the_row_the_other_added(onboarding, engine):
    """The other caller commits its row after our read found the table empty."""
    with Session(engine) as ours:
        raced = []

        def other_adds_the_row(session, flush_context, instances):
            if not raced:
                raced.append(1)
                with Session(engine) as theirs:
                    onboarding.get_state(theirs)

        sa.event.listen(ours, "before_flush", other_adds_the_row)
        row = onboarding.get_state(ours)
        assert row.report_id == _rows(engine)[0].report_id
        # The session is still usable for the caller afterwards.
        assert onboarding.set_consent(ours, True).consent is True
    assert len(_rows(engine)) == 1


def test_concurrent_first_calls_leave_one_row(onboarding, tmp_path):
    engine = create_engine(f"sqlite:///{tmp_path / 'race.db'}", connect_args={"timeout": 30})
    SQLModel.metadata.create_all(engine)
    barrier = threading.Barrier(6)
    seen, errors = [], []

    def first_call():
        try:
            with Session(engine) as s:
                barrier.wait()
                seen.append(onboarding.get_state(s).report_id)
        except Exception as exc:  # reported below
            errors.append(exc)

    threads = [threading.Thread(target=first_call) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert errors == []
    assert len(_rows(engine)) == 1
    assert set(seen) == {_rows(engine)[0].report_id}


def test_set_consent_stores_and_overwrites_the_answer(onboarding, engine, session):
    before = _utc_now()
    row = onboarding.set_consent(session, True)
    after = _utc_now()
    assert row.consent is True
    assert before <= row.decided_at <= after

    first_decision = row.decided_at
    row = onboarding.set_consent(session=session, consent=False)
    assert row.consent is False
    assert row.decided_at > first_decision

    rows = _rows(engine)
    assert len(rows) == 1
    assert rows[0].consent is False and rows[0].decided_at == row.decided_at
