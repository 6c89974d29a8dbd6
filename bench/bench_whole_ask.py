"""A whole ask through the core's entry point on the sample database: a native
ask of one sentence (parsed, mapped, recorded and run) and an ask replayed from
its stored answer, beside the question-to-SQL time of the same question.

    python3 dev.py bench -k whole_ask

Targets: a replayed ask under 5 ms; a native ask under 1.5 times the
question-to-SQL time (parse + conversion).
"""
import json

import pytest

from zorvane.modules.nlp.nlp_agentic_logic import confidence_reporting
from zorvane.modules.nlp.nlp_chat_logic import initialize_SRO_schema
from zorvane.modules.nlp.nlp_chat_logic import question_answering as qa
from zorvane.modules.nlp.nlp_chat_logic.rule_based_parser import parse_sentence

QUESTION = "list the customers in Paris"


@pytest.fixture(scope="module")
def ar():
    from zorvane.modules.nlp.nlp_chat_logic import ask_responder

    return ask_responder


@pytest.fixture(autouse=True)
def in_tmp(tmp_path, monkeypatch):
    # The knowledge data lake of each ask is written under the working folder.
    monkeypatch.chdir(tmp_path)


def new_sentence(text):
    from sqlmodel import Session

    from zorvane.modules.nlp.models import NLSentence
    from zorvane.modules.nlp.platform.data_mgmt_utils import host_store_engine

    with Session(host_store_engine(), expire_on_commit=False) as session:
        sentence = NLSentence(nl_sentence_text=text)
        session.add(sentence)
        session.commit()
        session.refresh(sentence)
        session.expunge(sentence)
    return sentence


def whole_ask(ar, sentence, reuse):
    from zorvane.modules.nlp.nlp_chat_logic.named_dataset_registry import NamedDatasetRegistry

    return ar.parse_and_execute_actions_for_all_sentences(
        None, sentence, LLM_SmartDataLake=NamedDatasetRegistry(), reuse_existing_db_query_sentences=reuse)


def test_question_to_sql(benchmark, ar):
    from zorvane.modules.nlp.nlp_chat_logic.question_answering import AskEntity

    tables = initialize_SRO_schema.initialize_SRO_schema_data_model_in_memory_db(None, None, None)
    synonyms_df = initialize_SRO_schema.load_synonyms_df("en")

    def convert():
        return ar.sentence_mapper.parse_SVO_structures_into_query_SRO_sentence_schemas_for_one_sentence(
            None, AskEntity(), parse_sentence(QUESTION), *tables, synonyms_df, sentence_text=QUESTION,
            sentence_action_to_execute="query")

    convert()
    benchmark.group = "whole ask"
    benchmark.pedantic(convert, rounds=15, iterations=1)


def test_native_ask(benchmark, ar):
    whole_ask(ar, new_sentence(QUESTION), reuse=False)
    benchmark.group = "whole ask"
    benchmark.pedantic(lambda sentence: whole_ask(ar, sentence, reuse=False),
                       setup=lambda: ((new_sentence(QUESTION),), {}), rounds=15, iterations=1)


def test_replayed_ask(benchmark, ar):
    text = "who is our best customer"
    sentence = new_sentence(text)
    ar.insert_nl_answer_and_associate_connector(
        None, sentence, nl_sentence=text, locale="en",
        nl_answer_content_json=json.dumps({"answer_view_content": "<p>ACME, by far.</p>"}), answer_confidence=0.9,
        answering_method_type=confidence_reporting.METHOD_TYPE_PROBABILISTIC, answering_method="direct_llm")
    result = whole_ask(ar, sentence, reuse=True)
    assert "ACME, by far." in result[0] and result[1] == [[]]
    benchmark.group = "whole ask"
    benchmark.pedantic(lambda: whole_ask(ar, sentence, reuse=True), rounds=30, iterations=1)
