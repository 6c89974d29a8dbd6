"""A question typed by a user, answered from a database (stand-in driver).

Parses the text with the rule-based parser, converts each sentence into
sentence schemas on the connectors in scope, and runs the composed command of
the chosen connector. The answering core does the mapping; this module only
wires the host's services around it.
"""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, List, Optional

import pandas as pd

from . import initialize_SRO_schema, native_data_access_dialect
from .query_execution import vq_execute_sentence_schema_command
from .rule_based_parser import QuestionTooLongError, parse_text_into_SVO_sub_sentences_structures
from .module_scope import filter_schema_by_modules, resolve_chat_scope
from .schema_lexicon import Lexicon, lexicon_of
from ..platform.data_mgmt_utils import _is_local_connector, connector_url, vq_get_db_connectors_plus_app_own_db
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
    repeated = [c for c in df.columns
                if df[c].notna().all() and {str(v).lower() for v in df[c]} <= values]
    if not repeated or len(repeated) == df.shape[1]:
        return df
    kept = df.drop(columns=repeated)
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


def _answer_question(question, entity, DbConnector_entity):
    from . import sentence_mapper

    entity = entity or AskEntity(nl_sentence_text=question)
    locale = entity.nl_sentence_language or "en"
    scope = _databases_in_scope(entity, DbConnector_entity)
    synonyms_df = initialize_SRO_schema.load_synonyms_df_for_schemas(locale, [tables for _, _, tables in scope])
    lexicon = Lexicon()
    for _, url, tables in scope:
        try:
            lexicon.merge(lexicon_of(url, tables))
        except Exception as exc:  # a database whose values cannot be read still answers by its names
            vq_log(1, "Values of a database could not be read:", f"{type(exc).__name__}: {exc}")
    # A word the synonyms give to a table or column is a name, not a value.
    named = synonyms_df[synonyms_df["keyword_type"].isin(["entity_type", "attribute"])]
    for synonym in named["synonym"]:
        lexicon.names.update(str(synonym).lower().split())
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
    answers = []
    for structures in parsed:
        sentence_text = structures[0].nl_sentence_text if structures else ""
        answer = SentenceAnswer(sentence_text=sentence_text, structures=structures)
        answers.append(answer)
        try:
            schemas, connector, probability = (
                sentence_mapper.parse_SVO_structures_into_query_SRO_sentence_schemas_for_one_sentence(
                    None, entity, structures, schema_entity_types, schema_entity_attributes, schema_relations,
                    synonyms_df, locale=locale, sentence_text=sentence_text,
                    sentence_executable_command_type=command_type,
                    sentence_action_to_execute=_action_of(structures), DbConnector_entity=DbConnector_entity))
        except Exception as exc:  # one sentence that cannot be mapped must not stop the others
            answer.error = f"could not map the sentence onto a database: {type(exc).__name__}: {exc}"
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


def _stored_sentence(question):
    """The NLSentence of this text: the one stored by an earlier ask of it, or a new one.

    Asking the same text again is answering the same sentence again, as in a
    chat: its stored answers are replayed or their queries reused.
    """
    from sqlmodel import Session, select

    from ..models import NLSentence
    from ..platform.data_mgmt_utils import host_store_engine

    text, further = split_ask(question)
    same_asks = (NLSentence.nl_asks_sentence.is_(None) if further is None
                 else NLSentence.nl_asks_sentence == further)
    with Session(host_store_engine(), expire_on_commit=False) as session:
        sentence = session.exec(select(NLSentence).where(NLSentence.nl_sentence_text == text, same_asks)
                                .order_by(NLSentence.eid.desc())).first()
        if sentence is None:
            sentence = NLSentence(nl_sentence_text=text, nl_sentence_language="en", nl_asks_sentence=further)
            session.add(sentence)
            session.commit()
            session.refresh(sentence)
        session.expunge(sentence)
    return sentence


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

    sentence = _stored_sentence(question)
    registry = NamedDatasetRegistry()
    result = ask_responder.parse_and_execute_actions_for_all_sentences(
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
