"""The host's answer-confidence policy and per-sentence answer bookkeeping (stand-in)."""
import contextvars

import pytest

from zorvane.modules.nlp import models
from zorvane.modules.nlp.nlp_agentic_logic import confidence_reporting as cr

from ..sentence_mapper.answer_store import store  # noqa: F401 - fixture


@pytest.mark.parametrize("settings, threshold, retries", [
    ({}, 0.5, 1),
    ({"too_low_answering_confidence_threshold": "0.8", "too_low_answering_confidence_retries": "3"}, 0.8, 3),
    ({"too_low_answering_confidence_threshold": "high", "too_low_answering_confidence_retries": "2.5"}, 0.5, 1),
    ({"too_low_answering_confidence_threshold": "nan", "too_low_answering_confidence_retries": "-2"}, 0.5, 0),
    ({"too_low_answering_confidence_threshold": " ", "too_low_answering_confidence_retries": ""}, 0.5, 1),
])
def test_threshold_and_retry_limit_come_from_the_configuration(config_file, settings, threshold, retries):
    config_file({"nlp": settings})
    assert cr.get_too_low_answering_confidence_threshold() == threshold
    assert cr.get_too_low_answering_confidence_retries() == retries
    assert isinstance(cr.get_too_low_answering_confidence_retries(), int)


def test_the_current_answer_retries_belong_to_the_request():
    def request(n):
        before = cr.get_current_answer_retries()
        cr.set_current_answer_retries(n)
        return before, cr.get_current_answer_retries()

    assert contextvars.copy_context().run(request, 2) == (0, 2)
    assert contextvars.copy_context().run(request, 5) == (0, 5)
    assert cr.get_current_answer_retries() == 0


@pytest.mark.parametrize("match_probability, per_entity, confidence", [
    (80, None, 0.8),
    (100, [], 1.0),
    (150, None, 1.0),
    (-5, None, 0.0),
    (None, None, 0.0),
    (float("nan"), None, 0.0),
    (90, [100, 50], 0.7),
    (90, {"customer": 100, "city": 70}, 0.8),
    (90, [100, "x", None, True], 0.95),
    (90, "100", 0.9),
])
def test_native_confidence_from_the_match_probability(match_probability, per_entity, confidence):
    assert cr.compute_native_svo_sro_confidence(match_probability, per_entity_probabilities=per_entity) == \
        pytest.approx(confidence)


def test_method_constants_are_distinct():
    methods = [cr.METHOD_NATIVE_SVO_SRO, cr.METHOD_DATASET_SET_OPERATION, cr.METHOD_DIRECT_LLM, cr.METHOD_PANDASAI,
               cr.METHOD_WORKFLOW_AGENT, cr.METHOD_AGENTIC_PLAN_DETERMINISTIC_EXEC, cr.METHOD_DETERMINISTIC_PLAN]
    assert len(set(methods)) == len(methods)
    assert cr.METHOD_TYPE_DETERMINISTIC != cr.METHOD_TYPE_PROBABILISTIC


def test_attempts_are_noted():
    cr.log_answering_method_attempt(cr.METHOD_NATIVE_SVO_SRO, "list the customers")
    method, text, _ = cr.answering_method_attempts()[-1]
    assert (method, text) == (cr.METHOD_NATIVE_SVO_SRO, "list the customers")


@pytest.fixture
def answered(store, sm):
    """Two sentences; the first with three answers (confidences 0.2, None, 0.6), the second with one."""
    first, second = store.sentence("how many customers"), store.sentence("list the orders")
    eids = []
    for labels, confidence in ((["a"], 0.2), (["b"], None), (["c"], 0.6)):
        answer = sm.insert_nl_answer_and_associate_connector(None, first, first.nl_sentence_text, "en",
                                                             action_specifics=labels, nl_answer_labels=labels,
                                                             DbConnector_entity=store.connector(labels[0]))
        if confidence is not None:
            cr.stamp_nlanswer_confidence(answer.eid, answer_confidence=confidence)
        eids.append(answer.eid)
    other = sm.insert_nl_answer_and_associate_connector(None, second, second.nl_sentence_text, "en",
                                                        answer_confidence=0.9)
    return first, second, eids, other.eid


def test_a_sentences_answers_and_best_confidence(store, answered):
    first, second, eids, other = answered
    assert cr.get_nlanswer_eids_for_nlsentence(first.eid) == eids
    assert cr.nlsentence_has_nlanswers(first.eid) and cr.nlsentence_has_nlanswers(second.eid)
    assert cr.get_best_confidence_for_nlsentence(first.eid) == pytest.approx(0.6)
    assert cr.get_best_confidence_for_nlsentence(second.eid) == pytest.approx(0.9)
    unanswered = store.sentence("nothing yet")
    assert not cr.nlsentence_has_nlanswers(unanswered.eid)
    assert cr.get_nlanswer_eids_for_nlsentence(unanswered.eid) == []
    assert cr.get_best_confidence_for_nlsentence(unanswered.eid) is None


def test_best_confidence_is_none_when_no_answer_has_one(store, sm):
    sentence = store.sentence()
    sm.insert_nl_answer_and_associate_connector(None, sentence, "how many customers", "en")
    assert cr.get_best_confidence_for_nlsentence(sentence.eid) is None


@pytest.mark.parametrize("keep", [None, [], "first"])
def test_clearing_a_sentences_answers(store, answered, keep):
    first, second, eids, other = answered
    kept = [eids[0]] if keep == "first" else keep
    assert cr.clear_nlanswers_for_nlsentence(first.eid, keep_nlanswer_eids=kept) == 3 - len(kept or [])

    remaining = [eids[0]] if keep == "first" else []
    assert cr.get_nlanswer_eids_for_nlsentence(first.eid) == remaining
    assert [row["eid"] for row in store.answers()] == remaining + [other]
    assert [pair[0] for pair in store.connector_links()] == remaining
    assert cr.get_nlanswer_eids_for_nlsentence(second.eid) == [other]


def test_clearing_keeps_an_answer_another_sentence_points_at(store, sm):
    one, two = store.sentence(), store.sentence()
    answer = sm.insert_nl_answer_and_associate_connector(None, one, "shared", "en")
    store.add(models.is_interpreted_as(eid_from=two.eid, eid_to=answer.eid))
    assert cr.clear_nlanswers_for_nlsentence(one.eid) == 0
    assert store.sentence_links() == [(two.eid, answer.eid)]
    assert [row["eid"] for row in store.answers()] == [answer.eid]


def test_stamping_an_answer(store, sm):
    answer = sm.insert_nl_answer_and_associate_connector(None, store.sentence(), "how many customers", "en")
    assert cr.stamp_nlanswer_confidence(answer.eid, answer_confidence=1, answering_method_type="deterministic",
                                        answering_method="native_svo_sro") is True
    [row] = store.answers()
    assert (row["answer_confidence"], row["answering_method_type"], row["answering_method"]) == (
        1.0, "deterministic", "native_svo_sro")
    assert cr.stamp_nlanswer_confidence(answer.eid + 100, answer_confidence=0.5) is False
