"""Configuration, database access and small value tests of the host (stand-in).

Two real databases stand behind this module: the application's own data (the
bundled sample business database unless configured otherwise) and the host's
entity store (sentences, answers, connectors, usage tally).  Both are SQLite
files under ``ZORVANE_HOME`` by default; any SQLAlchemy URL may be configured.
"""
from __future__ import annotations

import configparser
import datetime as _dt
import math
import numbers
import os
import re
import threading
import time as _time
from pathlib import Path

import numpy as np
import pandas as pd
import sqlalchemy as sa
from sqlalchemy.exc import SQLAlchemyError
from sqlmodel import SQLModel

from . import entity_store
from .views_utils import vq_log

_HERE = Path(__file__).resolve().parent
DEFAULT_CONFIG_PATH = _HERE / "vq_config.ini"


# --------------------------------------------------------------------------- config

_config_lock = threading.Lock()
_config_cache: dict = {}
# Path objects of the texts met, made once: the configuration is read on
# every query and most probes, and making a Path costs more than the stat.
_paths: dict = {}


def _path_of(text):
    entry = _paths.get(text)
    if entry is None:
        if len(_paths) > 256:
            _paths.clear()
        path = Path(text)
        entry = _paths[text] = (path, str(path))
    return entry


def config_path() -> Path:
    return _path_of(os.environ.get("ZORVANE_CONFIG", str(DEFAULT_CONFIG_PATH)))[0]


def vq_obtain_config():
    """The host configuration (``vq_config.ini``), re-read when the file changes."""
    path, path_text = _path_of(os.environ.get("ZORVANE_CONFIG", str(DEFAULT_CONFIG_PATH)))
    try:
        stamp = os.stat(path_text).st_mtime_ns
    except OSError:
        stamp = None
    cached = _config_cache.get(path)
    if cached and cached[0] == stamp:
        return cached[1]
    with _config_lock:
        cached = _config_cache.get(path)
        if cached and cached[0] == stamp:
            return cached[1]
        parser = configparser.ConfigParser(interpolation=None)
        if stamp is not None:
            parser.read(path, encoding="utf-8")
        _add_home_defaults(parser)
        _config_cache[path] = (stamp, parser)
        return parser


def _add_home_defaults(parser):
    """The document folder and vector store live under the home unless configured, not in the working folder."""
    if not parser.has_section("documents"):
        parser.add_section("documents")
    home = zorvane_home()
    for key, value in (("documents_dir", home / "documents"), ("chroma_persist_dir", home / "chroma_db")):
        if not parser.has_option("documents", key):
            parser.set("documents", key, str(value))


def zorvane_home() -> Path:
    configured = os.environ.get("ZORVANE_HOME")
    home = _path_of(configured)[0] if configured is not None else Path.home() / ".zorvane"
    # Asked for on every query: a look at the folder is cheaper than a
    # creation attempt that fails because it exists.
    if not home.is_dir():
        home.mkdir(parents=True, exist_ok=True)
    return home


# --------------------------------------------------------------------------- engines

_engines: dict = {}
_engines_lock = threading.Lock()


def _now_text():
    return _dt.datetime.now().strftime("%Y-%m-%d %H:%M:%S")


def _add_sql_functions(dbapi_connection, connection_record):
    # Composed SQL says NOW() for the current moment, as the host's server
    # databases do; SQLite has no such function of its own.
    dbapi_connection.create_function("NOW", 0, _now_text)


def _use_write_ahead_log(dbapi_connection, connection_record):
    # The store commits one small transaction per answer: with the write-ahead
    # log a commit does not wait for the disk twice, and readers do not block
    # the writer (asks answered on several threads).
    cursor = dbapi_connection.cursor()
    cursor.execute("PRAGMA journal_mode=WAL")
    cursor.execute("PRAGMA synchronous=NORMAL")
    cursor.close()


def get_engine(url: str, write_ahead_log: bool = False):
    """One engine per URL; ``write_ahead_log`` (SQLite files the host writes
    often) applies when the engine is made."""
    with _engines_lock:
        engine = _engines.get(url)
        if engine is None:
            engine = sa.create_engine(url)
            if engine.dialect.name == "sqlite":
                sa.event.listen(engine, "connect", _add_sql_functions)
                if write_ahead_log and engine.url.database not in (None, "", ":memory:"):
                    sa.event.listen(engine, "connect", _use_write_ahead_log)
            _engines[url] = engine
        return engine


def app_data_url() -> str:
    """URL of the application's own data (the sample database by default)."""
    url = os.environ.get("ZORVANE_DATABASE_URL") or vq_obtain_config().get("host", "database_url", fallback="")
    if url:
        return url
    home = zorvane_home()
    entry = _sample_paths.get(home)
    if entry is None:
        if len(_sample_paths) > 256:
            _sample_paths.clear()
        path = home / "sample.db"
        entry = _sample_paths[home] = (path, f"sqlite:///{path}")
    path, url = entry
    if not path.exists():
        _build_sample_database_once(path)
    return url


# The sample database's path and URL per home folder.
_sample_paths: dict = {}


_sample_db_lock = threading.Lock()


def _build_sample_database_once(path: Path) -> None:
    # The first asks of a process may arrive together: one of them builds,
    # the others wait for it. The file is built under another name and moved
    # into place, so no reader (nor another process) sees a half-built one.
    with _sample_db_lock:
        if path.exists():
            return
        from . import sample_db

        building = path.with_name(f"{path.name}.{os.getpid()}.building")
        building.unlink(missing_ok=True)
        try:
            sample_db.build_sample_database(f"sqlite:///{building}")
            os.replace(building, path)
        finally:
            building.unlink(missing_ok=True)


def app_data_engine():
    return get_engine(app_data_url())


def host_store_url() -> str:
    """URL of the host's entity store (sentences, answers, connectors, tally)."""
    url = os.environ.get("ZORVANE_STORE_URL") or vq_obtain_config().get("host", "store_url", fallback="")
    return url or f"sqlite:///{zorvane_home() / 'host_store.db'}"


def host_store_engine():
    engine = get_engine(host_store_url(), write_ahead_log=True)
    from .. import models

    models.create_store_tables(engine)
    return engine


# --------------------------------------------------------------------------- connectors

class _LocalConnector:
    """Sentinel connector standing for the application's own database."""

    eid = None
    name = "application data"

    @property
    def database_name(self):
        """The own database's name as agents address it: its file or database name ("sample")."""
        try:
            database = sa.engine.make_url(app_data_url()).database or ""
        except (SQLAlchemyError, ValueError):
            database = ""
        return Path(database).stem or "app_data"

    def __repr__(self):
        return "<LocalConnector>"


LOCAL_CONNECTOR = _LocalConnector()


def _is_local_connector(connector):
    return connector is None or connector is LOCAL_CONNECTOR


def connector_url(connector) -> str:
    if _is_local_connector(connector):
        return app_data_url()
    return connector.database_url


def database_key(connector) -> str:
    """What tells one asked database from another: its URL, and for a connector also the connector
    (a query composed for the application's own data is not one for a connector, even of one file)."""
    if _is_local_connector(connector):
        return app_data_url()
    return f"{connector.database_url}#connector={getattr(connector, 'eid', None)}"


def _backend_name(url):
    # A malformed URL is kept: it fails when the connector's turn comes, where
    # the failure is logged and the other connectors still answer.
    try:
        return sa.engine.make_url(url).get_backend_name()
    except (SQLAlchemyError, ValueError):
        return ""


def configured_connectors():
    """External connectors of the ``[connectors]`` section (name = SQLAlchemy URL).

    They are registered in the host store on first sight, so each has an eid.
    """
    config = vq_obtain_config()
    if not config.has_section("connectors"):
        return []
    from sqlmodel import Session, select

    from ..models import DbConnector

    result = []
    engine = host_store_engine()
    with Session(engine) as session:
        for name, url in config.items("connectors"):
            row = session.exec(select(DbConnector).where(DbConnector.name == name)).first()
            if row is None:
                row = DbConnector(name=name, database_url=url, database_server_type=_backend_name(url))
                session.add(row)
                session.commit()
                session.refresh(row)
            elif row.database_url != url:
                row.database_url = url
                session.add(row)
                session.commit()
                session.refresh(row)
            session.expunge(row)
            result.append(row)
    return result


def vq_get_db_connectors_plus_app_own_db(entity=None, DbConnector_entities=None):
    """Connectors to try: the given ones, the configured ones, then the own database."""
    connectors = []
    for connector in list(DbConnector_entities or []) + configured_connectors():
        if connector is None or _is_local_connector(connector):
            continue
        if any(getattr(c, "eid", None) == connector.eid and c.eid is not None for c in connectors):
            continue
        connectors.append(connector)
    connectors.append(LOCAL_CONNECTOR)
    return connectors


def vq_get_db_connectors(entity=None, DbConnector_entities=None):
    """The external connectors to try (given ones first, then the configured ones), without the own database."""
    return [c for c in vq_get_db_connectors_plus_app_own_db(entity, DbConnector_entities) if not _is_local_connector(c)]


def _connector_names(connector):
    names = {getattr(connector, "name", None), getattr(connector, "database_name", None),
             getattr(connector, "database_alias", None)}
    return {str(n).lower() for n in names if n}


def vq_obtain_db_connector(entity=None, database_name=None):
    """(connector, result set) of the configured connector whose name (or database name / alias) is
    ``database_name``; (None, empty result set) for the own database or a name nothing carries."""
    wanted = str(database_name or "").strip().lower()
    connector = None
    if wanted:
        connector = next((c for c in vq_get_db_connectors(entity) if wanted in _connector_names(c)), None)
    return connector, entity_store.ResultSet([[connector]] if connector is not None else [])


_SPANISH_MARKS = re.compile(r"[¿¡ñáéíóú]", re.IGNORECASE)
_SPANISH_WORDS = {"el", "la", "los", "las", "de", "del", "que", "y", "en", "por", "para", "con", "cuántos",
                  "cuantos", "muestra", "muéstrame", "lista", "dame", "cuál", "cual", "qué", "es", "son"}
_ENGLISH_WORDS = {"the", "of", "and", "in", "for", "with", "how", "many", "show", "list", "what", "which", "is",
                  "are", "me", "all", "give", "by"}


def detect_language(text):
    """"es" for Spanish text, else "en" (the stand-in tells only these two apart)."""
    words = re.findall(r"\w+", str(text or "").lower())
    spanish = sum(w in _SPANISH_WORDS for w in words) + len(_SPANISH_MARKS.findall(str(text or "")))
    english = sum(w in _ENGLISH_WORDS for w in words)
    return "es" if spanish > english else "en"


def vq_obtain_db_connector_by_eid(eid):
    """(the stored connector with this eid or None, its result set)."""
    if eid is None:
        return None, entity_store.ResultSet()
    from sqlmodel import Session

    from ..models import DbConnector

    with Session(host_store_engine()) as session:
        row = session.get(DbConnector, eid)
        if row is not None:
            session.expunge(row)
        return row, entity_store.ResultSet([[row]] if row is not None else [])


def vq_obtain_db(DbConnector_entity=None):
    """The SQLAlchemy engine of a connector's database (the own database for None)."""
    return get_engine(connector_url(DbConnector_entity))


def vq_obtain_sql_dialect(DbConnector_entity):
    """The SQLAlchemy dialect of a connector's database (identifier quoting, compilation)."""
    return get_engine(connector_url(DbConnector_entity)).dialect


# --------------------------------------------------------------------------- execution

# Rows a query answers at most and seconds it may run, unless configured
# ([host] max_result_rows / statement_timeout_seconds; 0 turns a limit off):
# one question without a join condition can otherwise fetch millions of rows.
DEFAULT_MAX_RESULT_ROWS = 10000
DEFAULT_STATEMENT_TIMEOUT_SECONDS = 30.0


def max_result_rows():
    try:
        return max(0, vq_obtain_config().getint("host", "max_result_rows", fallback=DEFAULT_MAX_RESULT_ROWS))
    except ValueError:
        return DEFAULT_MAX_RESULT_ROWS


def statement_timeout_seconds():
    try:
        return max(0.0, vq_obtain_config().getfloat("host", "statement_timeout_seconds",
                                                    fallback=DEFAULT_STATEMENT_TIMEOUT_SECONDS))
    except ValueError:
        return DEFAULT_STATEMENT_TIMEOUT_SECONDS


class _StatementTimeout:
    """Ends a statement that runs longer than the configured time.

    SQLite is interrupted from its progress handler; PostgreSQL is told its
    own statement_timeout for the transaction. Other backends run unbounded.
    """

    def __init__(self, conn):
        self.conn = conn
        self.seconds = statement_timeout_seconds()
        self.sqlite = None

    def __enter__(self):
        if not self.seconds:
            return self
        name = self.conn.dialect.name
        if name == "sqlite":
            raw = self.conn.connection.driver_connection
            deadline = _time.monotonic() + self.seconds
            raw.set_progress_handler(lambda: 1 if _time.monotonic() > deadline else 0, 10000)
            self.sqlite = raw
        elif name == "postgresql":
            self.conn.exec_driver_sql(f"SET LOCAL statement_timeout = {int(self.seconds * 1000)}")
        return self

    def __exit__(self, *exc):
        if self.sqlite is not None:
            self.sqlite.set_progress_handler(None, 0)
        return False


def _fetch_capped(result):
    """(rows, cut): at most the configured number of rows, and whether more were there."""
    cap = max_result_rows()
    if not cap:
        return result.fetchall(), False
    rows = result.fetchmany(cap + 1)
    if len(rows) > cap:
        result.close()
        return rows[:cap], True
    return rows, False


_empty_frames: dict = {}


def _empty_frame(columns):
    try:
        key = tuple(columns)
        prototype = _empty_frames.get(key)
    except TypeError:  # column labels that cannot be a key
        return pd.DataFrame(np.empty((0, len(columns)), dtype=object), columns=columns)
    if prototype is None:
        if len(_empty_frames) > 256:
            _empty_frames.clear()
        prototype = _empty_frames[key] = pd.DataFrame(np.empty((0, len(columns)), dtype=object), columns=columns)
    return prototype.copy()


def _result_tuple(rows, columns, error=None, cut=False):
    columns = list(columns)
    if rows:
        df = pd.DataFrame([tuple(r) for r in rows], columns=columns)
    else:
        # Most value probes find nothing; pandas builds an empty frame from an
        # empty list of rows several times slower than from an empty array of
        # the same shape (same object columns, same RangeIndex), and copies one
        # made before faster still.
        df = _empty_frame(columns)
    if cut:
        # Readers of the result learn that it is not whole.
        df.attrs["rows_cut_at"] = len(rows)
        vq_log(1, "Result cut at", len(rows), "rows (max_result_rows)")
    return rows, df, list(columns), error, error is None


def vq_execute_sql(caller, entity, sql_text, DbConnector_entity=None, use_db_query_if_available=True, log_level=2, parameters=None):
    """Run SQL text on a connector's database.

    Answers (rows, DataFrame, column names, error text or None, success flag).
    """
    engine = get_engine(connector_url(DbConnector_entity))
    vq_log(log_level, "vq_execute_sql:", sql_text)
    try:
        cut = False
        with engine.connect() as conn:
            with _StatementTimeout(conn):
                result = conn.execute(sa.text(sql_text), parameters or {})
                if result.returns_rows:
                    columns = list(result.keys())
                    rows, cut = _fetch_capped(result)
                else:
                    columns, rows = [], []
            if not result.returns_rows:
                conn.commit()
        return _result_tuple(rows, columns, cut=cut)
    except SQLAlchemyError as exc:
        vq_log(1, "vq_execute_sql failed:", str(exc))
        return _result_tuple([], [], str(exc))


def vq_execute_orm(caller, entity, statement, session=None, commit_session=False, use_db_query_if_available=True,
                   log_level=2, orm_command_parameters=None, sql_column_names=None,
                   readable_df_values_with_entity_names=False, DbConnector_entity=None, vq_log_message=None,
                   max_retries=0):
    """Run an ORM statement (or SQL text) on a session or on the own database.

    A statement on the store's own tables (sentences, answers, connectors and
    their relations), or a new store model object to add, runs on the store.
    Answers (rows, DataFrame, column names, error text or None, success flag).
    """
    if isinstance(statement, str):
        statement = sa.text(statement)
    if session is None and entity_store.is_store_statement(statement):
        return _execute_orm_on_store(statement, orm_command_parameters, vq_log_message, max_retries, log_level)
    # The statement is rendered only when the line is written: compiling it
    # costs more than running a one-row probe.
    vq_log(log_level, "vq_execute_orm:", statement)

    def run(conn):
        result = conn.execute(statement, orm_command_parameters or {})
        if not result.returns_rows:
            return [], [], False
        columns = list(sql_column_names or result.keys())
        rows, cut = _fetch_capped(result)
        return rows, columns, cut

    try:
        if session is not None:
            rows, columns, cut = run(session)
            if commit_session:
                session.commit()
        else:
            with get_engine(connector_url(DbConnector_entity)).connect() as conn:
                with _StatementTimeout(conn):
                    rows, columns, cut = run(conn)
                if commit_session:
                    conn.commit()
        return _result_tuple(rows, columns, cut=cut)
    except SQLAlchemyError as exc:
        vq_log(1, "vq_execute_orm failed:", str(exc))
        return _result_tuple([], sql_column_names or [], str(exc))


def _execute_orm_on_store(statement, parameters, label, max_retries, log_level):
    vq_log(log_level, "vq_execute_orm:", label or "", statement)
    try:
        rows = entity_store.execute_orm(statement, parameters, max_retries=max_retries)
    except SQLAlchemyError as exc:
        vq_log(1, "vq_execute_orm failed:", label or "", str(exc))
        return [], pd.DataFrame(), [], str(exc), False
    records = [row.model_dump() if isinstance(row, SQLModel) else dict(row._mapping) for row in rows]
    df = pd.DataFrame(records)
    return rows, df, list(df.columns), None, True


def vq_execute_rql(caller, entity, rql, parameters=None, result_set_label="", log_text="", max_retries=0):
    """Run one of the RQL statements the answering core sends, on the store.

    Answers (result set, error text or None). A statement the stand-in does not
    know raises ``entity_store.RQLStatementError``; a failing database gives an
    empty result set and the error text.
    """
    vq_log(2, "vq_execute_rql:", result_set_label, log_text)
    try:
        return entity_store.execute_rql(rql, parameters, max_retries=max_retries), None
    except SQLAlchemyError as exc:
        vq_log(1, "vq_execute_rql failed:", result_set_label, str(exc))
        return entity_store.ResultSet(), str(exc)


# Answers shown when no answering path found anything, or no chat model is set up.
NLP_NO_ANSWER_FALLBACK = "Sorry, I could not find an answer to this request."
NLP_NO_LLM_CONFIGURED_FALLBACK = "No language model is configured: set a model and its key in the LLM settings."


def replace_df_values_with_rset_entity_names(df, *args, return_entity_type_map=False, **kwargs):
    """The frame with the eids of each column named after an entity type of the
    own data replaced by the entity's name (its main attribute); other columns
    are left as they are. Same rows and columns. With ``return_entity_type_map``,
    also the entity type of each column so relabelled."""
    import ast

    from ..nlp_chat_logic.initialize_SRO_schema import initialize_SRO_schema_data_model_in_memory_db

    types = initialize_SRO_schema_data_model_in_memory_db(None, None, None)[0]
    named = None
    entity_type_map = {}
    engine = app_data_engine()
    for _, entity_type in types.iterrows():
        column = entity_type["ENTITY_TYPE_NAME"]
        if column not in df.columns or df.empty:
            continue
        # By position: two joined tables may give columns of the same name.
        positions = [i for i, c in enumerate(df.columns) if c == column]
        eids = list(dict.fromkeys(v for i in positions for v in df.iloc[:, i].dropna().tolist()
                                  if isinstance(v, numbers.Integral)))
        main_attributes = ast.literal_eval(entity_type["ENTITY_TYPE_MAIN_ATTRIBUTE_NAMES"] or "[]")
        if not eids or not main_attributes:
            continue
        table = sa.Table(entity_type["ENTITY_TYPE_DB_NAME"], sa.MetaData(), autoload_with=engine)
        keys = list(table.primary_key.columns)
        if len(keys) != 1 or main_attributes[0] not in table.c:
            continue
        with engine.connect() as conn:
            names = dict(conn.execute(sa.select(keys[0], table.c[main_attributes[0]]).where(keys[0].in_(eids))).all())
        named = df.copy() if named is None else named
        for i in positions:
            named.isetitem(i, df.iloc[:, i].map(lambda v, names=names: names.get(v, v)))
        entity_type_map[column] = column
    result = df if named is None else named
    return (result, entity_type_map) if return_entity_type_map else result


_automap_lock = threading.Lock()
_automap_cache: dict = {}


def vq_obtain_model_by_name(entity_type_name):
    """The ORM model class mapped onto a table of the own database, or None."""
    url = app_data_url()
    with _automap_lock:
        base = _automap_cache.get(url)
        if base is None:
            from sqlalchemy.ext.automap import automap_base

            base = automap_base()
            base.prepare(autoload_with=app_data_engine())
            _automap_cache[url] = base
    classes = base.classes
    return getattr(classes, str(entity_type_name), None)


# --------------------------------------------------------------------------- values

def vq_unique_list(items):
    """``items`` without repeats, first occurrences kept in order (equality, not hashing)."""
    unique = []
    for item in items:
        if not any(item == kept for kept in unique):
            unique.append(item)
    return unique


# ASCII digits only: "١٢" or "１２" are not numerals a query may carry, and
# Python's float() accepts them, as it does "nan", "inf" and "1_000".
_FLOAT_RE = re.compile(r"[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?")


def vq_is_float(value):
    """True for a finite decimal numeral ("12", "-3.5", "1e3"); not "nan", "inf", "1e999" or "1_000"."""
    if isinstance(value, bool):
        return False
    if isinstance(value, numbers.Integral):
        return True
    if isinstance(value, numbers.Real):
        return math.isfinite(value)
    if not isinstance(value, str):
        return False
    text = value.strip()
    return _FLOAT_RE.fullmatch(text) is not None and math.isfinite(float(text))


_DATE_FORMATS = ("%Y-%m-%d", "%Y/%m/%d", "%d/%m/%Y", "%d-%m-%Y", "%d.%m.%Y", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M")
_MONTHS = {m: i for i, m in enumerate(["january", "february", "march", "april", "may", "june", "july", "august",
                                        "september", "october", "november", "december"], start=1)}


def _parse_date(text):
    text = text.strip()
    for fmt in _DATE_FORMATS:
        try:
            parsed = _dt.datetime.strptime(text, fmt)
        except ValueError:
            continue
        return parsed if (parsed.hour or parsed.minute or parsed.second) else parsed.date()
    words = text.replace(",", " ").lower().split()
    # "12 March 2024" / "March 12 2024"
    if len(words) == 3:
        day = month = year = None
        for w in words:
            if w in _MONTHS:
                month = _MONTHS[w]
            elif w.isdigit() and len(w) == 4:
                year = int(w)
            elif w.isdigit():
                day = int(w)
        if day and month and year:
            try:
                return _dt.date(year, month, day)
            except ValueError:
                return None
    return None


def vq_is_date(value):
    if isinstance(value, (_dt.date, _dt.datetime)):
        return True
    return isinstance(value, str) and _parse_date(value) is not None


def vq_extract_date_from_any_format(text, languages=None):
    """A date or date-time read from ``text``; the text itself when it holds none."""
    if isinstance(text, (_dt.date, _dt.datetime)):
        return text
    parsed = _parse_date(str(text)) if text is not None else None
    return parsed if parsed is not None else text
