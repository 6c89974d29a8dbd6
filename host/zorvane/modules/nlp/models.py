"""Table models of the host's entity store (stand-in)."""
from __future__ import annotations

import datetime as _dt
import threading
import uuid
from typing import ClassVar, Optional

from pydantic import NaiveDatetime
from sqlmodel import Field, SQLModel

# The store keeps times without a zone mark (UTC where the code says so);
# SQLModel maps a plain datetime field to a zone-aware column, which refuses
# such values, so every time field is declared naive.


def _now():
    return _dt.datetime.now(_dt.timezone.utc)


def _utc_now():
    return _dt.datetime.now(_dt.timezone.utc).replace(tzinfo=None)


class _StoreEntity:
    """What every entity of the store answers besides its attributes."""

    def related(self, rtype, role="subject"):
        """The entities related to this one by ``rtype``, as a result set.

        ``is_instance_of`` gives the entity-type record (with its ``name``).
        """
        from .platform import entity_store

        return entity_store.related(self, rtype, role)


class DbConnector(_StoreEntity, SQLModel, table=True):
    """An external database the user connected."""

    eid: Optional[int] = Field(default=None, primary_key=True)
    name: str = Field(index=True)
    database_url: str
    database_server_type: str = ""
    creation_date: NaiveDatetime = Field(default_factory=_now)

    @property
    def database_name(self):
        """The name agents address this connector's database by: the connector's own name."""
        return self.name


class NLSentence(_StoreEntity, SQLModel, table=True):
    """One ask typed by a user."""

    __tablename__ = "vq_nlsentence"

    eid: Optional[int] = Field(default=None, primary_key=True)
    nl_sentence_text: str
    nl_sentence_language: Optional[str] = "en"
    # Further asks typed with the sentence, one per line, answered directly
    # (result tables, agents or the chat model) rather than by the engine.
    nl_asks_sentence: Optional[str] = None
    # The database the sentence was asked of (its URL, and the connector it was
    # asked through; None: not known); its stored answers are queries of that database.
    database_url: Optional[str] = None
    creation_date: NaiveDatetime = Field(default_factory=_now)

    # How the chat shows answers: charts side by side per row, and no row limit of its own.
    maximum_chart_columns: ClassVar[int] = 2
    row_limit: ClassVar[Optional[int]] = None

    @property
    def nl_sentence(self):
        """The ask's text, as the answering core reads it."""
        return self.nl_sentence_text

    @property
    def nl_answers(self):
        """The eids of the answers recorded for this sentence so far."""
        if self.eid is None:
            return []
        from .nlp_agentic_logic.confidence_reporting import get_nlanswer_eids_for_nlsentence

        return get_nlanswer_eids_for_nlsentence(self.eid)


class NLAnswer(_StoreEntity, SQLModel, table=True):
    """One answer recorded for a sentence (or for an agent tool's own ask).

    Stored answers are found again by equality of their texts, the two JSON
    texts included, so the columns hold exactly what the recorder wrote.
    """

    __tablename__ = "vq_nlanswer"

    eid: Optional[int] = Field(default=None, primary_key=True)
    nl_answer_name: str = Field(default="", index=True)
    nl_sentence: str = ""
    nl_answer_description: str = ""
    nl_sentence_language: Optional[str] = None
    db_query_dialect: Optional[str] = None
    db_query_string: str = ""
    action_to_execute: str = ""
    nl_answer_labels: str = "[]"
    nl_answer_content_json: str = ""
    answering_method: Optional[str] = ""
    answering_method_type: Optional[str] = None
    answer_confidence: Optional[float] = None
    # Token accounts of answers given by a language model (None for the others).
    saved_input_tokens: Optional[int] = None
    saved_output_tokens: Optional[int] = None
    consumed_input_tokens: Optional[int] = None
    consumed_output_tokens: Optional[int] = None
    creation_date: NaiveDatetime = Field(default_factory=_now)


class is_interpreted_as(SQLModel, table=True):  # noqa: N801 - the relation's name in the store
    """A sentence is interpreted as an answer (sentence eid -> answer eid)."""

    __tablename__ = "is_interpreted_as"

    eid_from: int = Field(primary_key=True, foreign_key="vq_nlsentence.eid")
    eid_to: int = Field(primary_key=True, foreign_key="vq_nlanswer.eid", index=True)


class connects_via_db_connection(SQLModel, table=True):  # noqa: N801 - the relation's name in the store
    """An answer queried a connector's database (answer eid -> connector eid).

    Imported by the core from ``platform.dbquery_models``; defined here so the
    store keeps one set of tables.
    """

    __tablename__ = "connects_via_db_connection"

    eid_from: int = Field(primary_key=True, foreign_key="vq_nlanswer.eid")
    eid_to: int = Field(primary_key=True, foreign_key="dbconnector.eid")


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
        _add_missing_columns(engine)
        _created.add(key)


def _add_missing_columns(engine):
    """Add the nullable columns a newer model has to a store made by an older one.

    ``create_all`` makes missing tables only: a store kept in the home folder
    across versions would otherwise fail on the first read of a new column.
    """
    import sqlalchemy as sa

    inspector = sa.inspect(engine)
    existing_tables = set(inspector.get_table_names())
    with engine.begin() as conn:
        for table in SQLModel.metadata.sorted_tables:
            if table.name not in existing_tables:
                continue
            present = {column["name"] for column in inspector.get_columns(table.name)}
            for column in table.columns:
                if column.name in present or not column.nullable or column.primary_key:
                    continue
                column_type = column.type.compile(dialect=engine.dialect)
                conn.execute(sa.text(f"ALTER TABLE {engine.dialect.identifier_preparer.quote(table.name)} "
                                     f"ADD COLUMN {engine.dialect.identifier_preparer.quote(column.name)} "
                                     f"{column_type}"))
