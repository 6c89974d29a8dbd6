"""Whole asks through the real sentence router and native engine on the sample database:
answered, recorded, asked again from the stored query, and retried as a whole."""
import pytest

from zorvane.modules.nlp.nlp_agentic_logic import confidence_reporting
from zorvane.modules.nlp.nlp_chat_logic import ask_responder as ar
from zorvane.modules.nlp.nlp_chat_logic import question_answering as qa

from ..sentence_mapper.query_conversion.test_query_conversion import needs_pipeline


@pytest.fixture(autouse=True)
def in_tmp(monkeypatch, tmp_path):
    monkeypatch.chdir(tmp_path)


@needs_pipeline
@pytest.mark.parametrize("question, rows", [
    ("list the customers in Paris", 7),
    ("show the 3 most expensive products", 3),
])
def test_a_question_is_answered_natively_and_again_from_its_stored_query(tmp_path, question, rows):
    first = qa.ask_question(question)
    assert first.answers, first.view_content
    answer = first.answers[0]
    assert answer.answering_method == confidence_reporting.METHOD_NATIVE_SVO_SRO
    assert answer.answer_confidence is not None and "SELECT" in answer.db_query_string.upper()
    assert [len(t) for t in first.tables] == [rows]
    assert "<table" in first.view_content
    assert list((tmp_path / "assets/vq_knowledge_datalake/DataFrames").iterdir())

    again = qa.ask_question(question)
    assert again.sentence.eid == first.sentence.eid
    assert [a.db_query_string for a in again.answers] == [a.db_query_string for a in first.answers]
    assert [len(t) for t in again.tables] == [rows]


@needs_pipeline
def test_a_weak_answer_is_retried_as_a_whole_and_the_best_attempt_kept(monkeypatch):
    # No answer can reach a threshold above 1: every attempt is retried, then the best one is kept.
    monkeypatch.setattr(confidence_reporting, "get_too_low_answering_confidence_threshold", lambda: 1.01)
    monkeypatch.setattr(confidence_reporting, "get_too_low_answering_confidence_retries", lambda: 1)
    attempts = []
    real = ar._parse_and_execute_actions_for_all_sentences_once
    monkeypatch.setattr(ar, "_parse_and_execute_actions_for_all_sentences_once",
                        lambda *a, **k: attempts.append(1) or real(*a, **k))
    outcome = qa.ask_question("count orders by customer and more words to make it new")
    assert len(attempts) == 2
    assert len(outcome.answers) >= 1
    assert confidence_reporting.get_current_answer_retries() == 0
