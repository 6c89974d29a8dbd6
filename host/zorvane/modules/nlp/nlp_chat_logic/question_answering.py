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
from ..platform.data_mgmt_utils import _is_local_connector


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

    @property
    def unmatched_terms(self):
        terms = []
        for schema in self.schemas:
            for inner in schema.sentence_schema_unmatched_svo_terms or []:
                terms.extend(t for t in inner if t not in terms)
        return terms


def connector_name(connector):
    if connector is None or _is_local_connector(connector):
        return "application data"
    return getattr(connector, "name", None) or str(getattr(connector, "eid", connector))


# Verbs that ask for rows; anything else is still read as a query here, since
# this driver answers questions and never inserts.
def _action_of(structures):
    return "list"


def answer_question(question: str, entity: Optional[AskEntity] = None, DbConnector_entity=None) -> List[SentenceAnswer]:
    """One answer per sentence of the question."""
    from . import sentence_mapper

    entity = entity or AskEntity(nl_sentence_text=question)
    locale = entity.nl_sentence_language or "en"
    synonyms_df = initialize_SRO_schema.load_synonyms_df(locale)
    schema_entity_types, schema_entity_attributes, schema_relations = (
        initialize_SRO_schema.initialize_SRO_schema_data_model_in_memory_db(None, entity, None))
    try:
        parsed = parse_text_into_SVO_sub_sentences_structures(question)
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
                    sentence_executable_command_type=native_data_access_dialect,
                    sentence_action_to_execute=_action_of(structures), DbConnector_entity=DbConnector_entity))
        except Exception as exc:  # one sentence that cannot be mapped must not stop the others
            answer.error = f"could not map the sentence onto a database: {type(exc).__name__}: {exc}"
            continue
        answer.schemas, answer.connector, answer.match_probability = schemas, connector, probability
        runnable = [s for s in schemas if (s.sentence_executable_command or "").strip()]
        if not runnable:
            answer.error = "no database table or column matches this sentence"
            continue
        schema = runnable[0]
        answer.command = schema.sentence_executable_command.strip()
        answer.command_type = schema.sentence_executable_command_type
        df, error = vq_execute_sentence_schema_command(entity, answer.command, answer.command_type, connector)
        answer.result, answer.error = (df, None) if error is None else (None, error)
    return answers
