"""Table models of the host's entity store (stand-in)."""
from __future__ import annotations

import datetime as _dt
import threading
import uuid
from typing import Optional

from pydantic import NaiveDatetime
from sqlmodel import Field, SQLModel

# The store keeps times without a zone mark (UTC where the code says so);
# SQLModel maps a plain datetime field to a zone-aware column, which refuses
# such values, so every time field is declared naive.


def _now():
    return _dt.datetime.now(_dt.timezone.utc)


def _utc_now():
    return _dt.datetime.now(_dt.timezone.utc).replace(tzinfo=None)


class DbConnector(SQLModel, table=True):
    """An external database the user connected."""

    eid: Optional[int] = Field(default=None, primary_key=True)
    name: str = Field(index=True)
    database_url: str
    database_server_type: str = ""
    creation_date: NaiveDatetime = Field(default_factory=_now)


class NLSentence(SQLModel, table=True):
    """One ask typed by a user."""

    eid: Optional[int] = Field(default=None, primary_key=True)
    nl_sentence_text: str
    nl_sentence_language: Optional[str] = "en"
    creation_date: NaiveDatetime = Field(default_factory=_now)


class NLAnswer(SQLModel, table=True):
    """One answer recorded for a sentence."""

    eid: Optional[int] = Field(default=None, primary_key=True)
    nl_answer_text: str = ""
    nl_answer_content: str = ""
    answering_method: str = ""
    answering_method_type: Optional[str] = None
    answer_confidence: Optional[float] = None
    creation_date: NaiveDatetime = Field(default_factory=_now)


class InstallationConfig(SQLModel, table=True):
    """When and how this installation was set up."""

    eid: Optional[int] = Field(default=None, primary_key=True)
    created_at: NaiveDatetime = Field(default_factory=_utc_now)


class UsageTallying(SQLModel, table=True):
    """The one row of the opt-in usage tally: consent and what was reported.

    The key is fixed, so two first readers that both find the table empty
    cannot add a second row: the later insert fails on the key.
    """

    eid: int = Field(default=1, primary_key=True)
    report_id: str = Field(default_factory=lambda: uuid.uuid4().hex)
    consent: Optional[bool] = None
    decided_at: Optional[NaiveDatetime] = None
    reported_milestones: Optional[str] = "[]"
    answers_reported_until: Optional[NaiveDatetime] = None
    last_report_at: Optional[NaiveDatetime] = None
    pending_error_counts: Optional[str] = "{}"


_created: set = set()
_created_lock = threading.Lock()


def create_store_tables(engine):
    """Create the store's tables once per engine."""
    with _created_lock:
        key = str(engine.url)
        if key in _created:
            return
        SQLModel.metadata.create_all(engine)
        _created.add(key)
