"""A question typed by a user, answered from a database (stand-in driver).

Parses the text with the rule-based parser, converts each sentence into
sentence schemas on the connectors in scope, and runs the composed command of
the chosen connector. The answering core does the mapping; this module only
wires the host's services around it.
"""
from __future__ import annotations

import contextvars
import threading
from dataclasses import dataclass, field
from typing import Any, List, Optional

import pandas as pd

from . import initialize_SRO_schema, native_data_access_dialect
from .query_execution import vq_execute_sentence_schema_command
from .rule_based_parser import QuestionTooLongError, parse_text_into_SVO_sub_sentences_structures
from .module_scope import filter_schema_by_modules, resolve_chat_scope
from .schema_lexicon import Lexicon, lexicon_of
from ..platform.data_mgmt_utils import (_is_local_connector, connector_url, database_key,
                                         vq_get_db_connectors_plus_app_own_db)
from ..platform.views_utils import vq_log


@dataclass
class AskEntity:
    """The host entity a question is answered for (an NLSentence as the core reads it)."""

    nl_sentence_text: str = ""
    nl_sentence_language: str = "en"
    row_limit: Optional[int] = None
    db_connector_eids: Optional[list] = None
    modules: Optional[list] = None
    eid: Optional[int] = None


@dataclass
class SentenceAnswer:
    sentence_text: str
    structures: list
    schemas: list = field(default_factory=list)
    connector: Any = None
    match_probability: float = 0
    command: str = ""
    command_type: str = ""
    result: Optional[pd.DataFrame] = None
    error: Optional[str] = None

    @property
    def answered(self):
        return self.error is None and self.result is not None

    # Words of the sentence that named no table, column or stored value of the
    # databases asked (filled when the sentence could not be answered).
    words_naming_nothing: list = field(default_factory=list)

    @property
    def unmatched_terms(self):
        terms = []
        for schema in self.schemas:
            for inner in schema.sentence_schema_unmatched_svo_terms or []:
                terms.extend(t for t in inner if t not in terms)
        terms.extend(w for w in self.words_naming_nothing if w not in terms)
        return terms

    @property
    def rows_cut_at(self):
        """The row cap the result was cut at, or None when it is whole."""
        return None if self.result is None else self.result.attrs.get("rows_cut_at")


def connector_name(connector):
    if connector is None or _is_local_connector(connector):
        return "application data"
    return getattr(connector, "name", None) or str(getattr(connector, "eid", connector))


# Verbs that ask for rows; anything else is still read as a query here, since
# this driver answers questions and never inserts.
def _action_of(structures):
    return "list"


def _words_naming_nothing(structures, synonyms_df, lexicon):
    """The subject and object words that name no table, column, synonym or stored
    value of the databases asked, in sentence order."""
    from .schema_lexicon import singular

    known = set(lexicon.names)
    for synonym in synonyms_df["synonym"]:
        known.update(str(synonym).lower().split())
    found = []
    for structure in structures:
        for term in list(structure.subjects) + list(structure.objects):
            text = str(term)
            if text.lower() in lexicon.values:
                continue
            for word in text.split():
                lower = word.lower()
                if (lower in known or singular(lower) in known or lower in lexicon.values
                        or not any(ch.isalpha() for ch in lower)):
                    continue
                if word not in found:
                    found.append(word)
    return found


def _filtered_values(structures):
    """Lower-case values the sentence asked to be equal to ("customers in Paris")."""
    values = set()
    for structure in structures:
        for groups in list(structure.object_modifiers or []) + list(getattr(structure, "subject_modifiers", None) or []):
            for group in groups or []:
                if len(group) == 2 and str(group[0]).lower() == "equal":
                    values.add(str(group[1]).lower())
    return values


def _without_filter_columns(df, structures):
    """The result without the columns that only repeat a value the question
    filtered on: "customers in Paris" lists customers, not "Paris" again."""
    values = _filtered_values(structures)
    if df is None or not values or len(df) == 0 or df.shape[1] < 2:
        return df
    # By position: two joined tables may each give a column of the same name.
    repeated = [i for i in range(df.shape[1])
                if df.iloc[:, i].notna().all() and {str(v).lower() for v in df.iloc[:, i]} <= values]
    if not repeated or len(repeated) == df.shape[1]:
        return df
    kept = df.iloc[:, [i for i in range(df.shape[1]) if i not in repeated]].copy()
    kept.attrs.update(df.attrs)
    return kept


def _databases_in_scope(entity, DbConnector_entity):
    """[(connector, URL, schema tables)] of the databases the question may be answered from."""
    scope = resolve_chat_scope(entity)
    found = []
    for connector in vq_get_db_connectors_plus_app_own_db(entity, [DbConnector_entity]):
        local = _is_local_connector(connector)
        if not local and scope.db_connector_eids is not None and getattr(connector, "eid", None) not in scope.db_connector_eids:
            continue
        try:
            if local:
                tables = initialize_SRO_schema.initialize_SRO_schema_data_model_in_memory_db(None, entity, None)
                if scope.modules is not None:
                    tables = filter_schema_by_modules(*tables, scope.modules)
                    if not len(tables[0]):
                        continue
            else:
                tables = initialize_SRO_schema.initialize_SRO_schema_data_model_from_db(connector)
        except Exception:  # the core logs and skips a database it cannot reach
            continue
        found.append((connector, connector_url(connector), tables))
    return found


def answer_question(question: str, entity: Optional[AskEntity] = None, DbConnector_entity=None) -> List[SentenceAnswer]:
    """One answer per sentence of the question."""
    # The databases visited while answering leave no trace on the caller's
    # notion of the database converted for.
    token = initialize_SRO_schema.current_connector.set(initialize_SRO_schema.current_connector.get())
    try:
        return _answer_question(question, entity, DbConnector_entity)
    finally:
        initialize_SRO_schema.current_connector.reset(token)


def words_of_databases(entity, DbConnector_entity, locale="en"):
    """(synonyms table, lexicon) of the databases a question may be answered from.

    The synonyms name each database's tables and columns (the shipped rows
    that apply to it and the ones derived from its names); the lexicon holds
    their names and stored short values. Both the direct path and the whole
    ask parse and map with these, so a question reads the same on either.
    The connector the schema loading made current stays current.
    """
    token = initialize_SRO_schema.current_connector.set(initialize_SRO_schema.current_connector.get())
    try:
        scope = _databases_in_scope(entity, DbConnector_entity)
    finally:
        initialize_SRO_schema.current_connector.reset(token)
    synonyms_df = initialize_SRO_schema.load_synonyms_df_for_schemas(locale, [tables for _, _, tables in scope])
    lexicons, complete = [], True
    for _, url, tables in scope:
        try:
            lexicons.append(lexicon_of(url, tables))
        except Exception as exc:  # a database whose values cannot be read still answers by its names
            complete = False
            vq_log(1, "Values of a database could not be read:", f"{type(exc).__name__}: {exc}")
    # The merged lexicon of the same databases' lexicons and names is made once: every ask
    # parses with it. The key's objects are kept with it, so their ids are not reused meanwhile.
    inputs = (initialize_SRO_schema.load_synonyms_df(locale), *lexicons,
              *[table for _, _, tables in scope for table in tables[:2]])
    key = (locale, tuple(id(obj) for obj in inputs))
    with _merged_lock:
        made = _merged_lexicons.get(key)
    if complete and made is not None and len(made[0]) == len(inputs) and all(a is b for a, b in zip(made[0], inputs)):
        return synonyms_df, made[1]
    lexicon = Lexicon()
    for found in lexicons:
        lexicon.merge(found)
    # A word the synonyms give to a table or column is a name, not a value.
    for synonym in synonyms_df[synonyms_df["keyword_type"].isin(["entity_type", "attribute"])]["synonym"]:
        lexicon.names.update(str(synonym).lower().split())
    if complete:
        with _merged_lock:
            if len(_merged_lexicons) >= 64:
                _merged_lexicons.clear()
            _merged_lexicons[key] = (inputs, lexicon)
    return synonyms_df, lexicon


_merged_lexicons: dict = {}
_merged_lock = threading.Lock()


def _answer_question(question, entity, DbConnector_entity):
    from . import sentence_mapper

    entity = entity or AskEntity(nl_sentence_text=question)
    locale = entity.nl_sentence_language or "en"
    synonyms_df, lexicon = words_of_databases(entity, DbConnector_entity, locale)
    if DbConnector_entity is None or _is_local_connector(DbConnector_entity):
        schema_entity_types, schema_entity_attributes, schema_relations = (
            initialize_SRO_schema.initialize_SRO_schema_data_model_in_memory_db(None, entity, None))
        command_type = native_data_access_dialect
    else:
        # The core starts with the given connector on the tables it is handed
        # (loading them also makes it the database the classifier learns from).
        schema_entity_types, schema_entity_attributes, schema_relations = (
            initialize_SRO_schema.initialize_SRO_schema_data_model_from_db(DbConnector_entity, locale=locale))
        command_type = "SQL"
    try:
        parsed = parse_text_into_SVO_sub_sentences_structures(question, lexicon=lexicon)
    except QuestionTooLongError as exc:
        return [SentenceAnswer(sentence_text=question, structures=[], error=str(exc))]
    from .rule_based_parser import question_coverage
    from .semantic_SVO_parser import schema_synonym_words

    schema_words = schema_synonym_words(synonyms_df)
    answers = []
    for structures in parsed:
        sentence_text = structures[0].nl_sentence_text if structures else ""
        answer = SentenceAnswer(sentence_text=sentence_text, structures=structures)
        answers.append(answer)
        coverage = question_coverage(sentence_text, lexicon, schema_words)
        if coverage.names_nothing:
            answer.error = "nothing in the database matches it"
            answer.words_naming_nothing = list(coverage.naming_nothing)
            continue
        try:
            schemas, connector, probability = (
                sentence_mapper.parse_SVO_structures_into_query_SRO_sentence_schemas_for_one_sentence(
                    None, entity, structures, schema_entity_types, schema_entity_attributes, schema_relations,
                    synonyms_df, locale=locale, sentence_text=sentence_text,
                    sentence_executable_command_type=command_type,
                    sentence_action_to_execute=_action_of(structures), DbConnector_entity=DbConnector_entity))
        except Exception as exc:  # one sentence that cannot be mapped must not stop the others
            answer.error = f"could not map the sentence onto a database: {exc}"
            answer.words_naming_nothing = _words_naming_nothing(structures, synonyms_df, lexicon)
            continue
        answer.schemas, answer.connector, answer.match_probability = schemas, connector, probability
        runnable = [s for s in schemas if (s.sentence_executable_command or "").strip()]
        if not runnable:
            answer.error = "no database table or column matches this sentence"
            answer.words_naming_nothing = _words_naming_nothing(structures, synonyms_df, lexicon)
            continue
        schema = runnable[0]
        answer.command = schema.sentence_executable_command.strip()
        answer.command_type = schema.sentence_executable_command_type
        df, error = vq_execute_sentence_schema_command(entity, answer.command, answer.command_type, connector)
        answer.result, answer.error = (_without_filter_columns(df, structures), None) if error is None else (None, error)
    return answers


# --------------------------------------------------------------------------- the whole ask

@dataclass
class AskOutcome:
    """What one ask left: its sentence, the answers recorded for it, the rendered views and the result tables."""

    sentence: Any
    answers: list
    view_content: str
    tables: list
    result: tuple


def split_ask(question):
    """(sentence text, further asks or None) of a typed ask: its first line is the
    sentence the engine answers, every further line an ask answered directly."""
    lines = [line for line in str(question or "").strip().splitlines()]
    if not lines:
        return "", None
    further = "\n".join(line for line in lines[1:] if line.strip())
    return lines[0].strip(), further or None


def _stored_sentence(question, database_url=None):
    """The NLSentence of this text asked of this database: the one stored by an earlier ask of it,
    or a new one.

    Asking the same text again is answering the same sentence again, as in a
    chat: its stored answers are replayed or their queries reused. The same
    text asked of another database is another sentence.
    """
    from sqlmodel import Session, select

    from ..models import NLSentence
    from ..platform.data_mgmt_utils import host_store_engine

    text, further = split_ask(question)
    same_asks = (NLSentence.nl_asks_sentence.is_(None) if further is None
                 else NLSentence.nl_asks_sentence == further)
    database_url = database_url or database_key(None)
    with Session(host_store_engine(), expire_on_commit=False) as session:
        sentence = session.exec(select(NLSentence).where(NLSentence.nl_sentence_text == text, same_asks,
                                                         NLSentence.database_url == database_url)
                                .order_by(NLSentence.eid.desc())).first()
        if sentence is None:
            sentence = NLSentence(nl_sentence_text=text, nl_sentence_language="en", nl_asks_sentence=further,
                                  database_url=database_url)
            session.add(sentence)
            session.commit()
            session.refresh(sentence)
        session.expunge(sentence)
    return sentence


# Where the core's export writes the ask's tables, relative to the working folder.
DATA_LAKE_FOLDER = "assets/vq_knowledge_datalake/DataFrames"


def _next_data_lake_number():
    import re
    from pathlib import Path

    folder = Path(DATA_LAKE_FOLDER)
    numbers = [int(m.group(1)) for p in (folder.iterdir() if folder.is_dir() else [])
               for m in [re.fullmatch(r"dataset_(\d+)\.csv", p.name)] if m]
    return max(numbers, default=0) + 1


ENTITY_KEY_SUFFIX = "__eid"


# (url, table) -> (label column, key column) or None: read from the schema once, as the
# schema tables themselves are.
_label_columns: dict = {}


def _label_column(url, table):
    """(label column, key column) of a table: its name-like main attribute and its one-column
    primary key; None when the table is not there or has no name of its own (an order's "status"
    names no order)."""
    import ast

    import sqlalchemy as sa

    from ..platform.data_mgmt_utils import get_engine
    from .schema_lexicon import name_words

    if (url, table) in _label_columns:
        return _label_columns[(url, table)]
    types, _, _ = initialize_SRO_schema._cached_schema(url)
    row = types[types["ENTITY_TYPE_NAME"] == table]
    found = None
    if len(row):
        try:
            label = (ast.literal_eval(str(row.iloc[0]["ENTITY_TYPE_MAIN_ATTRIBUTE_NAMES"])) or [None])[0]
        except (ValueError, SyntaxError):
            label = None
        if label and {"name", "title"} & set(name_words(label)):
            key = sa.inspect(get_engine(url)).get_pk_constraint(table).get("constrained_columns") or []
            if len(key) == 1 and key[0] != label:
                found = (label, key[0])
    _label_columns[(url, table)] = found
    return found


# Keys looked up per statement: well under every database's limit of bound values.
_KEYS_PER_STATEMENT = 500


def _labels_of(url, table, keys):
    """(label column, {key: label}) of the rows of a table whose key is one of ``keys``; None when
    the table has no name of its own (see ``_label_column``)."""
    import sqlalchemy as sa

    from ..platform.data_mgmt_utils import get_engine

    columns = _label_column(url, table)
    if columns is None:
        return None
    label, key = columns
    wanted = list(dict.fromkeys(k for k in keys if k is not None))
    labels = {}
    with get_engine(url).connect() as conn:
        for start in range(0, len(wanted), _KEYS_PER_STATEMENT):
            chunk = wanted[start:start + _KEYS_PER_STATEMENT]
            statement = (sa.select(sa.column(key), sa.column(label)).select_from(sa.table(table))
                         .where(sa.column(key).in_(chunk)))
            labels.update(conn.execute(statement).all())
    return label, labels


def _aggregated_columns(command):
    """Names of the result columns the command computes with a function ("count(customers.id) as
    customers__eid")."""
    import re

    return {m.group(1).lower() for m in re.finditer(r"\)\s+as\s+\"?([\w ()]+?)\"?\s*(?:,|\bFROM\b)", command or "",
                                                    re.IGNORECASE)}


def _grouped_tables(command):
    """Lower-case names of the tables whose columns the command groups by."""
    import re

    match = re.search(r"\bGROUP\s+BY\b(.*?)(?:\bORDER\s+BY\b|\bLIMIT\b|\bHAVING\b|$)", command or "",
                      re.IGNORECASE | re.DOTALL)
    if not match:
        return set()
    return {m.group(1).strip('"').lower() for m in re.finditer(r'("?[\w]+"?)\.', match.group(1))}


def with_entity_labels(df, urls, only_grouped=False):
    """The result with the name of each entity next to its key ("customers__eid" followed by the
    customer's name), as a reader names the rows; looked up in the first of the databases at
    ``urls`` that has the entity's table. A key column that holds a count or another summary of
    keys, and an entity without a name of its own, get no label. The result itself is left as it is."""
    if df is None or not len(df.columns):
        return df
    aggregated = _aggregated_columns(df.attrs.get("command"))
    grouped = _grouped_tables(df.attrs.get("command")) if only_grouped else None
    columns = [c for c in df.columns if isinstance(c, str) and c.endswith(ENTITY_KEY_SUFFIX)
               and len(c) > len(ENTITY_KEY_SUFFIX) and c.lower() not in aggregated
               and (grouped is None or c[:-len(ENTITY_KEY_SUFFIX)].lower() in grouped)]
    if not columns:
        return df
    labelled = df.copy()
    for column in columns:
        table = column[:-len(ENTITY_KEY_SUFFIX)]
        position = list(labelled.columns).index(column)
        keys = [v for v in labelled.iloc[:, position].tolist() if v is not None and v == v]
        for url in urls:
            try:
                found = _labels_of(url, table, keys) or _labels_of(url, _table_named(url, table), keys)
            except Exception:  # a database that cannot be read gives no labels; the ids stay
                found = None
            if found is None:
                continue
            label, labels = found
            # By position: a result may repeat a column name.
            names = [labels.get(v) for v in labelled.iloc[:, position]]
            if any(list(labelled.iloc[:, i]) == names for i in range(labelled.shape[1])):
                break  # the result names its rows already
            name = label if label not in labelled.columns else f"{table} {label}"
            labelled.insert(position + 1, name, names, allow_duplicates=True)
            break
    labelled.attrs.update(df.attrs)
    return labelled


def _table_named(url, lower_name):
    """The table whose name is ``lower_name`` in any case ("artist" -> "Artist"), or None."""
    types, _, _ = initialize_SRO_schema._cached_schema(url)
    return next((t for t in types["ENTITY_TYPE_NAME"] if str(t).lower() == lower_name), None)


# What each recently parsed sentence asked: sentence text -> (lower-case values it filtered on,
# whether it asks for rows of an entity rather than for a column's values).
_sentence_filters: dict = {}


def note_sentence_filters(sentence_text, structures, lexicon=None):
    if len(_sentence_filters) > 1000:
        _sentence_filters.clear()
    asks_for_rows = True
    if lexicon is not None and structures:
        from .schema_lexicon import singular

        terms = list(structures[0].subjects or []) + list(structures[0].objects or [])
        if terms:
            first = str(terms[0]).lower()
            columns = {str(v).lower() for v in lexicon.attribute_phrases.values()}
            asks_for_column = first in columns or (
                (first in lexicon.attribute_words or singular(first) in lexicon.attribute_words)
                and first not in lexicon.entity_words and singular(first) not in lexicon.entity_words)
            # A measure ("population of the cities", "department budgets") is a figure of each row,
            # told by the row's name; a text column ("the cities of customers") is the answer itself.
            asks_for_rows = not asks_for_column or first in lexicon.measure_words
    _sentence_filters[str(sentence_text)] = (_filtered_values(structures), asks_for_rows)


def _without_repeated_values(df, values, keep_a_name=False):
    """The table without the columns that only repeat one of ``values``: at least one column stays,
    and with ``keep_a_name`` the name next to the first key when nothing else but keys would stay
    ("customers named Anna Martin" shows her)."""
    if not values or len(df) == 0 or df.shape[1] < 2:
        return df
    keys = [i for i, c in enumerate(df.columns) if isinstance(c, str) and c.endswith(ENTITY_KEY_SUFFIX)]
    repeated = []
    for i in range(df.shape[1]):
        column = None if i in keys else df.iloc[:, i]
        if column is not None and column.notna().all() and {str(v).lower() for v in column.tolist()} <= values:
            repeated.append(i)
    if keep_a_name and len(repeated) + len(keys) >= df.shape[1] and keys[:1] == [0] and 1 in repeated:
        repeated.remove(1)
    if not repeated or len(repeated) >= df.shape[1]:
        return df
    kept = df.iloc[:, [i for i in range(df.shape[1]) if i not in repeated]].copy()
    kept.attrs.update(df.attrs)
    return kept


def readable_table(df, urls, sentence_text=None):
    """A result as a reader is shown it: each entity's name next to its key when the sentence asked
    for rows of an entity ("list the customers in Paris"), and without the columns that only repeat
    a value the sentence filtered on ("Paris" is not listed again; a day compared with stays). The
    result itself, as published and exported, is left as it is."""
    import re

    if df is None:
        return df
    noted = _sentence_filters.get(str(sentence_text)) if sentence_text is not None else None
    values, asks_for_rows = noted if noted is not None else (set(), True)
    values = {v for v in values if not re.fullmatch(r"\d{4}-\d{2}-\d{2}", v)}
    shown = _without_repeated_values(df, values)
    # A sentence that asks for a column's values ("the cities of customers") is answered by them;
    # its rows are named only where they are groups ("total stock per category").
    labelled = with_entity_labels(shown, urls, only_grouped=not asks_for_rows)
    if labelled is shown:
        return shown
    return _without_repeated_values(labelled, values, keep_a_name=True)


def databases_asked(entity=None, DbConnector_entity=None):
    """URLs of the databases an ask may be answered from, in the order they are tried."""
    token = initialize_SRO_schema.current_connector.set(initialize_SRO_schema.current_connector.get())
    try:
        return [url for _, url, _ in _databases_in_scope(entity, DbConnector_entity)]
    finally:
        initialize_SRO_schema.current_connector.reset(token)


def connected_database(name, url):
    """The store's connector of a database the user connects (made on first use), with its URL."""
    from sqlmodel import Session, select

    from ..models import DbConnector
    from ..platform.data_mgmt_utils import _backend_name, host_store_engine

    with Session(host_store_engine(), expire_on_commit=False) as session:
        row = session.exec(select(DbConnector).where(DbConnector.name == name)).first()
        if row is None:
            row = DbConnector(name=name, database_url=url, database_server_type=_backend_name(url))
        row.database_url = url
        session.add(row)
        session.commit()
        session.refresh(row)
        session.expunge(row)
    return row


def recorded_answers(sentence):
    """The NLAnswers recorded for a sentence, in the order they were recorded."""
    from ..platform import entity_store

    linked = entity_store.related(sentence, "is_interpreted_as")
    return sorted((linked.get_entity(i, 0) for i in range(linked.rowcount)), key=lambda a: a.eid)


def ask_question(question: str, DbConnector_entity=None, reuse_existing_db_query_sentences=None) -> AskOutcome:
    """Answer a whole ask through the answering core's entry point.

    The question is stored as an NLSentence (its first line the sentence, any
    further lines its direct asks), answered by
    ``parse_and_execute_actions_for_all_sentences`` with a dataset registry as
    the ask's data lake, and returned with the answers recorded for it.
    """
    from . import ask_responder
    from .named_dataset_registry import NamedDatasetRegistry

    sentence = _stored_sentence(question, database_key(DbConnector_entity))
    # The data lake keeps the tables of every ask: this ask's unnamed tables
    # are numbered after the files earlier asks left there.
    registry = NamedDatasetRegistry(first_number=_next_data_lake_number())
    # In a context of its own, as a request of the application is: what the
    # ask notes for itself (its current sentence, say) ends with it.
    result = contextvars.copy_context().run(
        ask_responder.parse_and_execute_actions_for_all_sentences,
        None, sentence, LLM_SmartDataLake=registry, DbConnector_entity=DbConnector_entity,
        reuse_existing_db_query_sentences=reuse_existing_db_query_sentences)
    lake = result[4]
    tables = list(lake.dataframes()) if isinstance(lake, NamedDatasetRegistry) else list(lake or [])
    return AskOutcome(sentence=sentence, answers=recorded_answers(sentence), view_content=result[0] or "",
                      tables=tables, result=result)


def view_text(view_content):
    """The text of rendered views, for a terminal: tags dropped, one line per block."""
    from html.parser import HTMLParser

    class _Text(HTMLParser):
        def __init__(self):
            super().__init__()
            self.lines, self.current = [], []

        def handle_starttag(self, tag, attrs):
            if tag in ("p", "div", "section", "br", "tr", "li", "h4"):
                self._flush()

        def handle_data(self, data):
            if data.strip():
                self.current.append(data.strip())

        def _flush(self):
            if self.current:
                self.lines.append(" ".join(self.current))
                self.current = []

    parser = _Text()
    parser.feed(view_content or "")
    parser.close()
    parser._flush()
    return parser.lines
