"""One sentence through the router on the sample database (native path: the
conversion, the answer recorded in the host store, the query run, rows back)
against the question-to-SQL time alone (parse + conversion, as measured in
bench_conversion.py). The summary prints router time / question-to-SQL time.

    python3 dev.py bench -k router
"""

import pytest
from sqlmodel import Session

from zorvane.modules.nlp import models
from zorvane.modules.nlp.nlp_chat_logic import initialize_SRO_schema
from zorvane.modules.nlp.nlp_chat_logic.rule_based_parser import parse_sentence
from zorvane.modules.nlp.platform import data_mgmt_utils as dm

QUESTION = "list the customers in Paris"


@pytest.fixture(scope="module")
def modules():
    import zorvane.modules.nlp.nlp_chat_logic.ask_responder as ar
    import zorvane.modules.nlp.nlp_chat_logic.sentence_mapper as sm

    return ar, sm


@pytest.fixture(scope="module")
def tables():
    return (initialize_SRO_schema.initialize_SRO_schema_data_model_in_memory_db(None, None, None),
            initialize_SRO_schema.load_synonyms_df("en"))


def stored_sentence(text):
    with Session(dm.host_store_engine(), expire_on_commit=False) as session:
        sentence = models.NLSentence(nl_sentence_text=text)
        session.add(sentence)
        session.commit()
        session.refresh(sentence)
        session.expunge(sentence)
    return sentence


def through_router(ar, entity, question, tables):
    (types, attributes, relations), synonyms_df = tables
    lake = []
    ar.parse_and_execute_actions_for_a_sentence_via_vq_or_llm(
        None, entity, question, "", parse_sentence(question), ar.native_data_access_dialect, None, types, attributes,
        relations, synonyms_df, None, "en", [], DF_DataLake=lake, vq_render_views_content=[])
    return lake


def question_to_sql(sm, entity, question, tables):
    (types, attributes, relations), synonyms_df = tables
    schemas, _, _ = sm.parse_SVO_structures_into_query_SRO_sentence_schemas_for_one_sentence(
        None, entity, parse_sentence(question), types, attributes, relations, synonyms_df, sentence_text=question,
        sentence_action_to_execute="query")
    return schemas


@pytest.mark.parametrize("side", ["module", "calls"])
def test_router_against_question_to_sql(benchmark, modules, tables, side):
    """"module": the router; "calls": question to SQL alone."""
    ar, sm = modules
    question = QUESTION
    entity = stored_sentence(question)
    if side == "module":
        lake = through_router(ar, entity, question, tables)  # warm the caches; the answer is recorded once
        assert lake and len(lake[0][1]) > 0
        run = lambda: through_router(ar, entity, question, tables)  # noqa: E731
    else:
        assert question_to_sql(sm, entity, question, tables)
        run = lambda: question_to_sql(sm, entity, question, tables)  # noqa: E731
    benchmark.group = "router / question-to-SQL"
    benchmark.pedantic(run, rounds=15, iterations=1)
