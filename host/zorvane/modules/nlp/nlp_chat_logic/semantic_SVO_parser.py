"""Token classification services of the host (stand-in).

The classifier is trained on the values stored under the classifiable text
attributes of the database being converted for (the connector whose schema the
conversion loaded last; the application's own database at first): a token
that spells (or nearly spells) such a value is classified as "<entity type>
<attribute>".  It is deterministic and needs no model download.
"""
from __future__ import annotations

import re
from difflib import SequenceMatcher

import pandas as pd
import sqlalchemy as sa

from ..platform import data_mgmt_utils as dm

# Values read per attribute when training; enough for the sample database.
MAX_TRAINING_VALUES_PER_ATTRIBUTE = 200


def _current_database():
    """(URL, schema tables) of the database the conversion works on now."""
    from .initialize_SRO_schema import _cached_schema, current_connector

    url = dm.connector_url(current_connector.get())
    return url, _cached_schema(url)


def _own_schema():
    return _current_database()[1]


def _is_text_type(type_name):
    name = str(type_name).split("(")[0].strip().upper()
    return name in {"VARCHAR", "NVARCHAR", "CHAR", "NCHAR", "TEXT", "STRING", "CLOB"}


def initialize_entity_types_classification(redis_db=None):
    """Entity types whose values may be classified (column ``entity_type_name``)."""
    entity_types, _, _ = _own_schema()
    return pd.DataFrame({"entity_type_name": entity_types["ENTITY_TYPE_NAME"].tolist()})


def initialize_attribute_types_classification(redis_db=None):
    """Attributes whose stored values users type (column ``attribute_type_name``): text columns, keys excluded."""
    _, attributes, _ = _own_schema()
    names = []
    for name, type_name in zip(attributes["ENTITY_ATTR_NAME"], attributes["ATTRIBUTE_TYPE_NAME"]):
        if _is_text_type(type_name) and name != "id" and not name.endswith("_id") and name not in names:
            names.append(name)
    return pd.DataFrame({"attribute_type_name": names})


def train_entity_types_classification_data(entity, locale, schema_entity_attributes, key_attribute_types=None,
                                           include_entity_type_names=None):
    """[(class label "<entity type> <attribute>", [example texts])] from the stored values."""
    keys = set(key_attribute_types or [])
    types = set(include_entity_type_names or [])
    engine = dm.get_engine(_current_database()[0])
    data = []
    rows = schema_entity_attributes[["ENTITY_TYPE_NAME", "ENTITY_ATTR_NAME", "ENTITY_ATTR_DB_NAME"]]
    with engine.connect() as conn:
        for entity_type, attribute, column in rows.itertuples(index=False):
            if entity_type not in types or attribute not in keys:
                continue
            statement = (sa.select(sa.column(column)).select_from(sa.table(entity_type)).distinct()
                         .limit(MAX_TRAINING_VALUES_PER_ATTRIBUTE))
            try:
                values = [str(v) for (v,) in conn.execute(statement) if v is not None]
            except sa.exc.SQLAlchemyError:
                continue
            data.append((f"{entity_type} {attribute}", values))
    return data


class TokenClassifier:
    """Best class of a token's text by similarity to the training examples."""

    def __init__(self, locale, classification_data):
        self.locale = locale
        self.url = _current_database()[0]
        self.classes_by_url = {self.url: self._classes(classification_data)}

    @staticmethod
    def _classes(classification_data):
        return [(label, [e.lower() for e in examples]) for label, examples in classification_data or []]

    @property
    def classes(self):
        """Classes of the database converted for now, learnt on first use.

        The core keeps one pipeline for the process; the values it classifies
        against are those of whichever database a sentence is mapped onto."""
        url, (_, attributes, _) = _current_database()
        classes = self.classes_by_url.get(url)
        if classes is None:
            entity_types = initialize_entity_types_classification()["entity_type_name"].tolist()
            attribute_types = initialize_attribute_types_classification()["attribute_type_name"].tolist()
            classes = self._classes(train_entity_types_classification_data(
                None, self.locale, attributes, key_attribute_types=attribute_types,
                include_entity_type_names=entity_types))
            self.classes_by_url[url] = classes
        return classes

    def classify(self, text):
        text = str(text).lower()
        best_class, best = "", 0.0
        for label, examples in self.classes:
            for example in examples:
                score = 1.0 if example == text else SequenceMatcher(None, text, example).ratio()
                if score > best:
                    best_class, best = label, score
        return best_class, round(best, 4)


def initialize_nlp_model(locale, redis_db=None, cache_nlp=False, classification_data=None):
    return TokenClassifier(locale, classification_data)


TOKEN_COLUMNS = ["token", "text", "pos", "dep", "best_class", "best_class_probability"]


def create_tokens_list(nlp, doc=None, subject_tokens=(), verb_tokens=(), object_tokens=(), obtain_tokens_html=False):
    """(tokens table, HTML or None): one row per subject, verb and object token, in that order."""
    rows = []
    for token in [*subject_tokens, *verb_tokens, *object_tokens]:
        best_class, probability = nlp.classify(token.text)
        rows.append([token, token.text, token.pos_, token.dep_, best_class, probability])
    table = pd.DataFrame(rows, columns=TOKEN_COLUMNS)
    html = table[["text", "best_class", "best_class_probability"]].to_html(index=False) if obtain_tokens_html else None
    return table, html


# --------------------------------------------------------------------------- parsing for answering

def _stored_answer_column(name):
    from .. import models

    return getattr(models.NLAnswer, name, None)


def obtain_existing_db_query_for_sentence(self, entity, sentence_text, use_db_query_in_nlp_if_available=True,
                                          db_query_dialect=None):
    """The newest stored NLAnswer recorded for this sentence text (and dialect, when given), or None."""
    if not use_db_query_in_nlp_if_available or not (sentence_text or "").strip():
        return None
    from sqlmodel import Session, select

    from .. import models

    text_column = _stored_answer_column("nl_sentence")
    if text_column is None:
        return None
    statement = select(models.NLAnswer).where(text_column == sentence_text.strip())
    dialect_column = _stored_answer_column("db_query_dialect")
    if db_query_dialect and dialect_column is not None:
        statement = statement.where(dialect_column == db_query_dialect)
    # A stored answer belongs to the database its sentence was asked of: the
    # same words asked of another database are answered afresh, not with a
    # query of tables it may not have. Answers of sentences whose database is
    # not known (older stores, agents' own asks) are found as before.
    from .initialize_SRO_schema import current_connector

    database_url = dm.database_key(current_connector.get())
    other_database = (select(models.is_interpreted_as.eid_to)
                      .join(models.NLSentence, models.NLSentence.eid == models.is_interpreted_as.eid_from)
                      .where(models.NLSentence.database_url.is_not(None),
                             models.NLSentence.database_url != database_url))
    statement = statement.where(models.NLAnswer.eid.not_in(other_database))
    with Session(dm.host_store_engine()) as session:
        answer = session.exec(statement.order_by(models.NLAnswer.eid.desc())).first()
        if answer is not None:
            session.expunge(answer)
        return answer


def compose_reused_db_query_text(sentence_text, reused_nl_sentence_text):
    """The text of a sentence answered with an earlier sentence's query ("chart it" on "list the orders")."""
    sentence_text = str(sentence_text or "").strip()
    reused = str(reused_nl_sentence_text or "").strip()
    if not reused or reused == sentence_text:
        return sentence_text
    return f"{sentence_text} ({reused})" if sentence_text else reused


# A list marker a person puts in front of a line ("- ", "* ", "• ", "1. ", "2) ").
_LINE_MARKER_RE = re.compile(r"^(?:[-*\u2022]|\d{1,3}[.)])\s+")


def split_lines_to_parse(entity, doc_lines_to_parse_text_list, doc_to_parse_text, locale=None, nlp=None,
                         show_results_context=False, redis_db=None, schema_entity_attributes=None):
    """(locale, language pipeline, lines): the asks of a text, one per line, as a person writes them.

    Each line (any line break ends one) is an ask of its own, without the list
    marker in front of it and without surrounding blanks; blank lines are no
    asks.  The locale is the given one, else the sentence's language, else
    English; the pipeline is the given one, else one made for that locale.
    """
    locale = locale or getattr(entity, "nl_sentence_language", None) or "en"
    if nlp is None:
        nlp = initialize_nlp_model(locale, redis_db)
    texts = doc_lines_to_parse_text_list if doc_lines_to_parse_text_list else [doc_to_parse_text]
    lines = []
    for text in texts:
        for line in str(text or "").splitlines():
            line = _LINE_MARKER_RE.sub("", line.strip()).strip()
            if line:
                lines.append(line)
    return locale, nlp, lines


def nl_answer_action_to_execute(existing_NLAnswer_entity):
    """The action of a stored answer (its record keeps [action, specifics] as JSON text)."""
    import json

    stored = getattr(existing_NLAnswer_entity, "action_to_execute", None)
    if not stored:
        return None
    try:
        value = json.loads(stored)
    except (TypeError, ValueError):
        return str(stored)
    if isinstance(value, list):
        return value[0] if value else None
    return value


def _sentence_doc_as_html(sentence_text):
    import html

    return f"<p class=\"vq-sentence\">{html.escape(sentence_text)}</p>"


class SentenceRecord(dict):
    """One sentence of a parsed text: its sub-sentence structures and what is stored for it."""


def _sentence_record(sentence_text, structures, existing_answer, replay):
    return SentenceRecord(
        SVO_sub_sentences_structures_in_a_sentence=structures,
        nl_sentence_text=sentence_text,
        sentence_text=sentence_text,
        SVO_structure_text=sentence_text,
        sentence_doc_as_html=_sentence_doc_as_html(sentence_text),
        existing_NLAnswer_entity=existing_answer,
        replay_existing_NLAnswer=replay,
        colloquial_context=None,
    )


def schema_synonym_words(synonyms_df):
    """Lower-case words of the synonyms that name tables and columns."""
    named = synonyms_df[synonyms_df["keyword_type"].isin(["entity_type", "attribute",
                                                          "entity_type_from_attribute_values"])]
    words = set()
    for synonym in named["synonym"]:
        words.update(str(synonym).lower().split())
    return words


def could_not_answer_text(words_naming_nothing):
    text = "Sorry, I could not answer this: nothing in the database matches it."
    if words_naming_nothing:
        text += " Words that name nothing in the database: " + ", ".join(words_naming_nothing) + "."
    return text


def model_answers_what_the_database_cannot():
    """Whether a sentence the engine cannot map goes on to a language model: one of
    the model's answering paths is switched on and a chat model is configured."""
    from ..platform.data_mgmt_utils import vq_obtain_config
    from .NLSentence_actions_execution import obtain_chat_llm

    config = vq_obtain_config()
    switches = ("answer_asks_via_pandasai", "use_agentic_planner_and_deterministic_executor",
                "use_workflow_agent", "answer_asks_via_llm")
    if not any(config.getboolean("nlp", key, fallback=False) for key in switches):
        return False
    return bool(obtain_chat_llm()[1])


def _unanswerable_record(sentence_text, structures, coverage):
    """A sentence answered, without being routed, by the written answer that it cannot be answered."""
    import html
    import json

    from ..models import NLAnswer

    content = {"answer_view_content": f"<p class=\"vq-not-answered\">"
                                      f"{html.escape(could_not_answer_text(coverage.naming_nothing))}</p>"}
    # Not stored: the same words asked of a database that has them must be mapped again.
    written = NLAnswer(nl_sentence=sentence_text, nl_answer_content_json=json.dumps(content),
                       answering_method="not_answered")
    return _sentence_record(sentence_text, structures, written, replay=True)


def parse_NL_sentence_into_SVO_structures(self, entity, text, redis_db=None, schema_entity_attributes=None,
                                           use_db_query_in_nlp_if_available=True, include_dbpedia=False):
    """(sentence records, language pipeline, locale) of a text, read by the rule-based parser.

    The stand-in's parser reads English; the locale is the sentence's language
    when it has one.
    """
    from .initialize_SRO_schema import current_connector, use_ask_synonyms
    from .question_answering import note_sentence_filters, words_of_databases
    from ..nlp_agentic_logic import confidence_reporting
    from .rule_based_parser import parse_text_into_SVO_sub_sentences_structures, question_coverage

    locale = getattr(entity, "nl_sentence_language", None) or "en"
    nlp = initialize_nlp_model(locale)
    # The ask is read with the words of the databases it may be answered
    # from (the one the schema loading made current, the configured ones and
    # the application's own), as a question asked directly is.
    synonyms_df, lexicon = words_of_databases(entity, current_connector.get(), locale)
    use_ask_synonyms(locale, synonyms_df)
    records = []
    schema_words = schema_synonym_words(synonyms_df)
    for structures in parse_text_into_SVO_sub_sentences_structures(text or "", lexicon=lexicon):
        sentence_text = structures[0].nl_sentence_text if structures else ""
        coverage = question_coverage(sentence_text, lexicon, schema_words)
        note_sentence_filters(sentence_text, structures, lexicon)
        confidence_reporting.note_sentence_coverage(
            sentence_text, coverage.share_used, coverage.naming_nothing, literals=coverage.literals,
            summaries=coverage.summaries, tables_named=coverage.tables_named,
            column_tables=coverage.column_tables)
        if coverage.names_nothing and not model_answers_what_the_database_cannot():
            # Nothing in the databases is named and no language model takes
            # over: the plain answer that it cannot be answered, and the words
            # that named nothing, instead of whatever table the weakest match
            # would give.
            records.append(_unanswerable_record(sentence_text, structures, coverage))
            continue
        existing = obtain_existing_db_query_for_sentence(self, entity, sentence_text, use_db_query_in_nlp_if_available)
        # An answer with a stored query is run again from that query (fresh
        # rows); an answer without one (a written answer) is shown again.
        replay = existing is not None and not (existing.db_query_string or "").strip()
        records.append(_sentence_record(sentence_text, structures, existing, replay))
    return records, nlp, locale

