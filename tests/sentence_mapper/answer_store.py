"""A fresh host store per test, with the rows the answer recorder reads and writes.

The store runs on SQLite and, beside `python3 dev.py test`, on PostgreSQL (a
database of its own on the test server, emptied before each test).
"""
import types

import pytest
import sqlalchemy as sa
from sqlmodel import Session, select

from zorvane.modules.nlp import models
from zorvane.modules.nlp.platform import data_mgmt_utils

from ..postgres import postgres_database_url


class Store:
    def __init__(self):
        self.engine = data_mgmt_utils.host_store_engine()

    def add(self, row):
        with Session(self.engine, expire_on_commit=False) as session:
            session.add(row)
            session.commit()
            session.refresh(row)
            session.expunge(row)
        return row

    def sentence(self, text="how many customers"):
        return self.add(models.NLSentence(nl_sentence_text=text))

    def connector(self, name="sales"):
        return self.add(models.DbConnector(name=name, database_url="sqlite://"))

    def answers(self):
        with Session(self.engine) as session:
            return [row.model_dump() for row in session.exec(select(models.NLAnswer).order_by(models.NLAnswer.eid))]

    def _pairs(self, model):
        with self.engine.connect() as conn:
            table = model.__table__
            return sorted(tuple(r) for r in conn.execute(sa.select(table.c.eid_from, table.c.eid_to)))

    def sentence_links(self):
        return self._pairs(models.is_interpreted_as)

    def connector_links(self):
        return self._pairs(models.connects_via_db_connection)


STORE_TABLES = ("is_interpreted_as", "connects_via_db_connection", "vq_nlanswer", "vq_nlsentence", "dbconnector")


def _postgres_store_url():
    return postgres_database_url("zorvane_store").render_as_string(hide_password=False)


@pytest.fixture(params=["sqlite", "postgresql"])
def store(request, tmp_path, monkeypatch):
    if request.param == "postgresql":
        monkeypatch.setenv("ZORVANE_STORE_URL", _postgres_store_url())
        fresh = Store()
        with fresh.engine.begin() as conn:
            conn.execute(sa.text(f"TRUNCATE {', '.join(STORE_TABLES)} RESTART IDENTITY CASCADE"))
        return fresh
    monkeypatch.setenv("ZORVANE_STORE_URL", f"sqlite:///{tmp_path / 'store.db'}")
    return Store()


class StampRecorder:
    """Stands for the host's two stamp services; `fail` makes them raise."""

    def __init__(self):
        self.calls = []
        self.fail = False

    def _stamp(self, name):
        def stamp(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            if self.fail:
                raise RuntimeError("stamp service down")

        return stamp

    def modules(self):
        return (types.SimpleNamespace(stamp_nlanswer_confidence=self._stamp("confidence")),
                types.SimpleNamespace(stamp_nlanswer_datasets=self._stamp("datasets")))


@pytest.fixture
def stamps(monkeypatch):
    """The stamp services as imported at call time, replaced by recorders."""
    import zorvane.modules.nlp.nlp_agentic_logic as agentic
    import zorvane.modules.nlp.nlp_chat_logic as chat

    recorder = StampRecorder()
    confidence, datasets = recorder.modules()
    monkeypatch.setattr(agentic, "confidence_reporting", confidence, raising=False)
    monkeypatch.setattr(chat, "named_dataset_registry", datasets, raising=False)
    return recorder
