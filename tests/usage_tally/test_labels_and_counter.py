"""Anonymous labels, database classes and the error-type counter."""
import json
import logging
import threading
from collections import Counter

import pytest
import sqlalchemy as sa


@pytest.mark.parametrize(
    "value, label",
    [
        (None, "other"),
        ("", "other"),
        ("KeyError", "KeyError"),
        ("pkg.Error-1", "pkg.Error-1"),
        ("_x", "_x"),
        ("9lives", "other"),
        ("Key Error", "other"),
        ("Fehlerä", "other"),
        ("KeyError\n", "other"),
        ("orders; DROP TABLE", "other"),
        ("a" * 64, "a" * 64),
        ("a" * 65, "other"),
    ],
)
def test_safe_label(ut, value, label):
    assert ut._safe_label(value) == label


@pytest.mark.parametrize(
    "server_type, cls",
    [
        ("postgresql+psycopg2", "postgres"),
        (" MySQL ", "mysql"),
        ("ibm_db_sa", "db2"),
        ("sqlite+pysqlite", "sqlite"),
        ("mysql +pymysql", "other"),
        (None, "other"),
        ("", "other"),
        ("postgresql2", "other"),
        ("BigQuery", "bigquery"),
    ],
)
def test_db_class(ut, server_type, cls):
    assert ut.db_class(server_type) == cls


def test_db_classes_table(ut):
    assert list(ut._DB_CLASSES.items()) == [
        ("postgres", "postgres"), ("postgresql", "postgres"), ("mysql", "mysql"), ("mariadb", "mariadb"),
        ("sqlite", "sqlite"), ("mssql", "mssql"), ("oracle", "oracle"), ("db2", "db2"), ("ibm_db_sa", "db2"),
        ("informix", "informix"), ("snowflake", "snowflake"), ("duckdb", "duckdb"), ("clickhouse", "clickhouse"),
        ("bigquery", "bigquery"),
    ]  # fmt: skip


@pytest.fixture
def test_log(counter):
    log = logging.getLogger("tally-tests.counter")
    log.propagate = False
    log.addHandler(counter)
    yield log
    log.removeHandler(counter)


def _log_error(log, exc, level=logging.ERROR):
    try:
        raise exc
    except BaseException:
        log.log(level, "failed with %s", "secret text", exc_info=True)


def test_counter_counts_exception_classes_of_error_records_only(ut, counter, test_log):
    assert isinstance(counter, logging.Handler) and counter.level == logging.ERROR
    Odd = type("Odd Error", (Exception,), {})

    test_log.error("no exception attached")
    test_log.error("exc_info outside an except block", exc_info=True)
    _log_error(test_log, KeyError("k"), level=logging.WARNING)
    _log_error(test_log, ValueError("a"))
    _log_error(test_log, ValueError("b"))
    _log_error(test_log, Odd())
    _log_error(test_log, sa.exc.OperationalError("SELECT secret", {}, Exception()), level=logging.CRITICAL)

    drained = counter.drain()
    assert isinstance(drained, Counter)
    assert list(drained.items()) == [("ValueError", 2), ("other", 1), ("OperationalError", 1)]
    # Nothing of the records is kept besides the counts.
    assert not [v for v in vars(counter).values() if isinstance(v, logging.LogRecord)]


def test_drain_starts_a_new_count(counter, test_log):
    assert counter.drain() == Counter()
    _log_error(test_log, OSError())
    first = counter.drain()
    _log_error(test_log, KeyError())
    assert first == Counter({"OSError": 1})
    assert counter.drain() == Counter({"KeyError": 1})


def test_counter_under_concurrent_logging_and_draining(counter, test_log):
    threads, per_thread = 8, 300
    kinds = [KeyError, ValueError, OSError]
    stop = threading.Event()
    drained = []

    def drainer():
        while not stop.wait(0.001):
            drained.append(counter.drain())

    def logger(i):
        for n in range(per_thread):
            _log_error(test_log, kinds[(i + n) % 3]())

    d = threading.Thread(target=drainer)
    d.start()
    workers = [threading.Thread(target=logger, args=(i,)) for i in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    stop.set()
    d.join()
    drained.append(counter.drain())

    total = sum(drained, Counter())
    assert total == Counter({"KeyError": 800, "ValueError": 800, "OSError": 800})
    assert len([c for c in drained if c]) > 1  # the drains really ran during logging


def _state(onboarding, session, pending):
    state = onboarding.get_state(session)
    state.pending_error_counts = pending
    session.add(state)
    session.commit()
    return state


def test_collect_errors_without_a_counter_or_counts_writes_nothing(ut, onboarding, session, monkeypatch):
    state = _state(onboarding, session, '{"KeyError": 1}')
    commits = []
    sa.event.listen(session, "after_commit", lambda s: commits.append(1))

    monkeypatch.setattr(ut, "_error_counter", None)
    ut._collect_errors(session, state)
    monkeypatch.setattr(ut, "_error_counter", ut._ErrorTypeCounter())
    ut._collect_errors(session=session, state=state)
    assert commits == []
    assert state.pending_error_counts == '{"KeyError": 1}'


@pytest.mark.parametrize(
    "stored, fresh, expected",
    [
        ("", {"KeyError": 1}, '{"KeyError": 1}'),
        (None, {"KeyError": 1}, '{"KeyError": 1}'),
        ('{"KeyError": 1}', {"KeyError": 2, "OSError": 1}, '{"KeyError": 3, "OSError": 1}'),
        ('{"Z": 1, "A": 2}', {"B": 1, "A": 1}, '{"Z": 1, "A": 3, "B": 1}'),
    ],
)
def test_collect_errors_adds_fresh_counts_to_the_stored_ones(ut, onboarding, session, counter, stored, fresh, expected):
    state = _state(onboarding, session, stored)
    counter._counts.update(fresh)
    ut._collect_errors(session, state)
    session.expire_all()
    assert onboarding.get_state(session).pending_error_counts == expected
    assert counter.drain() == Counter()


@pytest.mark.parametrize("stored", ["{not json", '["KeyError"]', '{"KeyError": "many"}'])
def test_collect_errors_reads_a_damaged_stored_value_as_empty(ut, onboarding, session, counter, tally_log, stored):
    state = _state(onboarding, session, stored)
    counter._counts.update({"OSError": 2})
    ut._collect_errors(session, state)
    session.expire_all()
    assert json.loads(onboarding.get_state(session).pending_error_counts) == {"OSError": 2}
    if stored.startswith("{not"):
        assert [r.getMessage() for r in tally_log()] == [
            "Usage tally: stored pending_error_counts is not valid JSON; read as empty"
        ]


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit])
def test_an_interrupt_inside_a_record_is_not_swallowed(counter, exc):
    class Record:
        @property
        def exc_info(self):
            raise exc()

    with pytest.raises(exc):
        counter.emit(Record())
    assert counter.drain() == {}


def test_a_record_without_exception_information_counts_nothing(counter):
    counter.emit(object())
    assert counter.drain() == {}
