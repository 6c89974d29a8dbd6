"""The ask entry point: the chat's delimit context carried in and out, and the whole-ask retry."""
import json
import threading
import time

import pytest
from types import SimpleNamespace

from zorvane.modules.nlp.models import NLSentence

from .conftest import ask_entity


class Attempts:
    """Stands for the per-ask loop: each attempt adds its delimit structures and records a confidence."""

    def __init__(self, ar, confidences=(), delimits=(), fail=None):
        self.ar, self.confidences, self.delimits, self.fail = ar, list(confidences), list(delimits), fail
        self.calls, self.counters = [], []
        self.best = None

    def __call__(self, self_, entity, **kwargs):
        n = len(self.calls)
        self.calls.append(kwargs)
        self.counters.append(self.ar.confidence_reporting.get_current_answer_retries())
        self.ar.SVO_sub_sentences_structures_to_append_to_sentences = list(kwargs["chat_delimit_SVO_structures"])
        if n < len(self.delimits):
            self.ar.SVO_sub_sentences_structures_to_append_to_sentences.extend(self.delimits[n])
        if self.fail is not None and n == self.fail:
            raise RuntimeError("attempt failed")
        self.best = self.confidences[n] if n < len(self.confidences) else None
        return (f"view of attempt {n + 1}",) + (None,) * 6


class Confidence:
    """The host's confidence services for one sentence, recorded."""

    def __init__(self, ar, monkeypatch, attempts, threshold=0.5, retries=2, had_answers=False):
        self.cleared, self.calls = [], []
        cr = ar.confidence_reporting
        for name, fn in {
            "get_too_low_answering_confidence_threshold": lambda: threshold,
            "get_too_low_answering_confidence_retries": lambda: retries,
            "nlsentence_has_nlanswers": lambda eid: had_answers,
            "get_best_confidence_for_nlsentence": lambda eid: attempts.best,
            "clear_nlanswers_for_nlsentence": lambda *a, **k: self.cleared.append((a, k)),
        }.items():
            monkeypatch.setattr(cr, name, self._recorded(name, fn))

    def _recorded(self, name, fn):
        def call(*args, **kwargs):
            self.calls.append(name)
            return fn(*args, **kwargs)
        return call


@pytest.fixture
def sentence():
    return NLSentence(eid=70, nl_sentence_text="list the customers")


def run(ar, entity, **kwargs):
    return ar.parse_and_execute_actions_for_all_sentences(None, entity, **kwargs)


@pytest.mark.parametrize("caller, added, after", [
    (None, ["own delimit"], None),
    ([], [], []),
    ([], ["own delimit"], ["own delimit"]),
    (["d1", "d2"], ["own delimit"], ["d1", "d2", "own delimit"]),
])
def test_the_delimit_context_goes_in_as_a_copy_and_comes_back_in_place(ar, monkeypatch, caller, added, after):
    attempts = Attempts(ar, delimits=[added])
    monkeypatch.setattr(ar, "_parse_and_execute_actions_for_all_sentences_once", attempts)
    before = caller
    run(ar, ask_entity(), SVO_sub_sentences_structures_to_append_to_sentences=caller)
    working = attempts.calls[0]["chat_delimit_SVO_structures"]
    assert working == (list(before or []) if after is None else after[:len(after) - len(added)])
    assert working is not caller
    assert caller == after and caller is before


def test_an_ask_that_raises_still_refills_the_callers_list(ar, monkeypatch):
    monkeypatch.setattr(ar, "_parse_and_execute_actions_for_all_sentences_once",
                        Attempts(ar, delimits=[["own"]], fail=0))
    chat = ["d1"]
    with pytest.raises(RuntimeError, match="attempt failed"):
        run(ar, ask_entity(), SVO_sub_sentences_structures_to_append_to_sentences=chat)
    assert chat == ["d1", "own"]


def test_the_last_answered_delimit_structures_are_a_copy_of_the_module_list(ar, monkeypatch):
    structures = [object(), object()]
    monkeypatch.setattr(ar, "SVO_sub_sentences_structures_to_append_to_sentences", structures)
    copy = ar._last_answered_delimit_SVO_structures()
    assert copy == structures and copy is not structures
    assert all(a is b for a, b in zip(copy, structures))
    copy.append("added by the caller")
    assert len(structures) == 2


def test_a_caller_list_that_cannot_be_refilled_replaces_the_result(ar, monkeypatch):
    monkeypatch.setattr(ar, "_parse_and_execute_actions_for_all_sentences_once", Attempts(ar))
    with pytest.raises(TypeError):
        run(ar, ask_entity(), SVO_sub_sentences_structures_to_append_to_sentences=("frozen",))


def test_omitted_lists_are_new_for_each_call_and_shared_by_attempts(ar, monkeypatch, sentence):
    attempts = Attempts(ar, confidences=[0.1, 0.9])
    monkeypatch.setattr(ar, "_parse_and_execute_actions_for_all_sentences_once", attempts)
    Confidence(ar, monkeypatch, attempts)
    run(ar, sentence)
    first, second = attempts.calls
    for name in ("LLM_SmartDataLake", "agent_tools", "SRO_sentence_schemas_in_all_ask_sentences"):
        assert first[name] == [] and first[name] is second[name]
    run(ar, sentence)
    assert attempts.calls[2]["SRO_sentence_schemas_in_all_ask_sentences"] is not first[
        "SRO_sentence_schemas_in_all_ask_sentences"]
    assert first["chat_delimit_SVO_structures"] is not second["chat_delimit_SVO_structures"]


@pytest.mark.parametrize("entity_kind, execute", [("answer", True), ("sentence", False)])
def test_other_entities_and_dry_runs_pass_through_once(ar, monkeypatch, sentence, entity_kind, execute):
    attempts = Attempts(ar, confidences=[0.0])
    monkeypatch.setattr(ar, "_parse_and_execute_actions_for_all_sentences_once", attempts)
    confidence = Confidence(ar, monkeypatch, attempts)
    ar.confidence_reporting.set_current_answer_retries(3)
    entity = ask_entity() if entity_kind == "answer" else sentence
    assert run(ar, entity, execute_vq_commands=execute)[0] == "view of attempt 1"
    assert len(attempts.calls) == 1 and confidence.calls == []
    assert ar.confidence_reporting.get_current_answer_retries() == 3
    ar.confidence_reporting.set_current_answer_retries(0)


def stored(answer_eid, confidence, connector=None, tokens=(None, None, None, None)):
    """An NLAnswer of the store as the entity store gives it, with its connector link and token counts."""
    links = [SimpleNamespace(eid=connector)] if connector else []
    saved_in, saved_out, consumed_in, consumed_out = tokens
    return SimpleNamespace(
        eid=answer_eid, nl_sentence="list the customers", nl_sentence_language="en", db_query_string="SELECT 1",
        db_query_dialect="SQL", action_to_execute=json.dumps(["query", []]), nl_answer_labels=json.dumps(["n"]),
        nl_answer_content_json="{}", answer_confidence=confidence, answering_method_type="deterministic",
        answering_method="native_svo_sro", saved_input_tokens=saved_in, saved_output_tokens=saved_out,
        consumed_input_tokens=consumed_in, consumed_output_tokens=consumed_out,
        related=lambda rtype, role: SimpleNamespace(rowcount=len(links), get_entity=lambda r, c: links[r]))


def test_a_low_confidence_retries_the_whole_ask_and_returns_the_best_attempt(ar, monkeypatch, sentence, log):
    attempts = Attempts(ar, confidences=[0.2, 0.4, 0.3])
    monkeypatch.setattr(ar, "_parse_and_execute_actions_for_all_sentences_once", attempts)
    confidence = Confidence(ar, monkeypatch, attempts, threshold=0.5, retries=2)
    # What each attempt recorded: the second one queried connector 9.
    recorded = {1: [stored(101, 0.2)], 2: [stored(102, 0.4, connector=9)], 3: [stored(103, 0.3)]}
    monkeypatch.setattr(NLSentence, "related", lambda self, rtype, role="subject": SimpleNamespace(
        rowcount=len(recorded[len(attempts.calls)]), get_entity=lambda r, c: recorded[len(attempts.calls)][r]))
    again = []
    monkeypatch.setattr(ar, "insert_nl_answer_and_associate_connector",
                        lambda self_, entity, **kw: again.append((entity, kw)))
    result = run(ar, sentence)
    assert len(attempts.calls) == 3 and attempts.counters == [0, 1, 2]
    # Every attempt stayed under the threshold: the best one is the answer, not the last one,
    # and its recorded answers replace the last attempt's.
    assert result[0] == "view of attempt 2"
    assert confidence.cleared == [((70,), {}), ((70,), {}), ((70,), {})]
    (entity, kw), = again
    assert entity is sentence and kw["DbConnector_entity"].eid == 9
    assert kw == dict(kw, nl_sentence="list the customers", locale="en", db_query_string="SELECT 1",
                      db_query_dialect="SQL", action_to_execute="query", action_specifics=[], nl_answer_labels=["n"],
                      nl_answer_content_json="{}", answer_confidence=0.4, answering_method_type="deterministic",
                      answering_method="native_svo_sro")
    assert [(level, parts) for level, parts in log.lines] == [
        (1, ("🔁 NLSentence 70 answer confidence 0.2 is below the 0.5 threshold -- retrying the whole answering "
             "process (1/2).",)),
        (1, ("🔁 NLSentence 70 answer confidence 0.4 is below the 0.5 threshold -- retrying the whole answering "
             "process (2/2).",)),
    ]
    assert ar.confidence_reporting.get_current_answer_retries() == 0


def test_the_best_attempts_answers_are_recorded_again_with_their_tokens_and_datasets(ar, monkeypatch, sentence):
    from zorvane.modules.nlp.nlp_chat_logic import named_dataset_registry

    attempts = Attempts(ar, confidences=[0.4, 0.2])
    monkeypatch.setattr(ar, "_parse_and_execute_actions_for_all_sentences_once", attempts)
    Confidence(ar, monkeypatch, attempts, threshold=0.5, retries=1)
    # The first attempt's model answer (101) used and saved tokens and combined two datasets into a third;
    # its native answer (102) has no token counts.
    recorded = {1: [stored(101, 0.4, tokens=(5, 6, 300, 40)), stored(102, 0.3)], 2: [stored(103, 0.2)]}
    monkeypatch.setattr(NLSentence, "related", lambda self, rtype, role="subject": SimpleNamespace(
        rowcount=len(recorded[len(attempts.calls)]), get_entity=lambda r, c: recorded[len(attempts.calls)][r]))
    monkeypatch.setattr(named_dataset_registry, "nlanswer_datasets", {
        101: {"published": ["dataset_3"], "consumed": ["dataset_1", "dataset_2"]}}.get)
    again, stamps = [], []
    monkeypatch.setattr(ar, "insert_nl_answer_and_associate_connector",
                        lambda self_, entity, **kw: again.append(kw) or SimpleNamespace(eid=200 + len(again)))
    monkeypatch.setattr(ar.plan_savings, "stamp_nlanswer_savings", lambda eid, **kw: stamps.append((eid, kw)))
    assert run(ar, sentence)[0] == "view of attempt 1"
    assert [(kw["answer_confidence"], kw["published_dataset_names"], kw["consumed_dataset_names"]) for kw in again] == [
        (0.4, ["dataset_3"], ["dataset_1", "dataset_2"]), (0.3, None, None)]
    (eid, kw), = stamps
    assert eid == 201
    assert kw["consumed_input_tokens"] == 300 and kw["consumed_output_tokens"] == 40
    assert kw["savings"] == {"saved_input_tokens": 5, "saved_output_tokens": 6}


@pytest.mark.parametrize("confidences, retries, had_answers, attempts_made, returned, clears", [
    ([0.5], 2, False, 1, 1, 0),             # equal to the threshold is good enough
    ([None], 2, False, 1, 1, 0),            # nothing recorded: no retry
    ([0.1], 0, False, 1, 1, 0),             # no retries allowed
    ([0.1], 2, True, 1, 1, 0),              # a sentence answered before is answered once
    ([0.1, 0.9], 2, False, 2, 2, 1),        # the retry reaches the threshold
    ([0.3, None], 2, False, 2, 1, 2),       # a retry that records nothing does not displace an answer
    ([0.1, 0.3], 1, False, 2, 2, 1),        # the last attempt is the best one
])
def test_when_the_retry_stops(ar, monkeypatch, sentence, confidences, retries, had_answers, attempts_made, returned,
                              clears):
    attempts = Attempts(ar, confidences=confidences)
    monkeypatch.setattr(ar, "_parse_and_execute_actions_for_all_sentences_once", attempts)
    confidence = Confidence(ar, monkeypatch, attempts, retries=retries, had_answers=had_answers)
    assert run(ar, sentence)[0] == f"view of attempt {returned}"
    assert len(attempts.calls) == attempts_made and len(confidence.cleared) == clears
    assert ar.confidence_reporting.get_current_answer_retries() == 0


def test_an_attempt_that_raises_resets_the_retry_counter(ar, monkeypatch, sentence):
    attempts = Attempts(ar, confidences=[0.1], fail=1)
    monkeypatch.setattr(ar, "_parse_and_execute_actions_for_all_sentences_once", attempts)
    Confidence(ar, monkeypatch, attempts)
    with pytest.raises(RuntimeError, match="attempt failed"):
        run(ar, sentence)
    assert attempts.counters == [0, 1]
    assert ar.confidence_reporting.get_current_answer_retries() == 0


def test_each_retry_starts_from_the_delimit_context_of_the_entry(ar, monkeypatch, sentence):
    attempts = Attempts(ar, confidences=[0.1, 0.2], delimits=[["first try"], ["second try"]])
    monkeypatch.setattr(ar, "_parse_and_execute_actions_for_all_sentences_once", attempts)
    Confidence(ar, monkeypatch, attempts, retries=1)
    chat = ["d1"]
    run(ar, sentence, SVO_sub_sentences_structures_to_append_to_sentences=chat)
    assert [c["chat_delimit_SVO_structures"] for c in attempts.calls] == [["d1"], ["d1"]]
    assert chat == ["d1", "second try"]


def test_asks_on_several_threads_never_see_each_others_delimit_structures(ar, monkeypatch):
    start = threading.Barrier(4)
    seen = {}

    def attempt(self_, entity, **kwargs):
        name = entity.nl_sentence
        ar.SVO_sub_sentences_structures_to_append_to_sentences = list(kwargs["chat_delimit_SVO_structures"])
        for step in range(200):
            # What a native engine does while answering: read the list, add a delimit to it.
            current = list(ar.SVO_sub_sentences_structures_to_append_to_sentences)
            assert all(s.startswith(name) for s in current), (name, current)
            ar.SVO_sub_sentences_structures_to_append_to_sentences.append(f"{name} {step}")
            time.sleep(0.0002)  # let the other threads run
        seen[name] = list(ar.SVO_sub_sentences_structures_to_append_to_sentences)
        return ("",) + (None,) * 6

    monkeypatch.setattr(ar, "_parse_and_execute_actions_for_all_sentences_once", attempt)
    chats, errors = {}, []

    def ask(name):
        chats[name] = [f"{name} earlier"]
        start.wait()
        try:
            run(ar, ask_entity(nl_sentence=name), SVO_sub_sentences_structures_to_append_to_sentences=chats[name])
        except Exception as exc:  # reported below: a thread's failure must fail the test
            errors.append(exc)

    threads = [threading.Thread(target=ask, args=(f"ask{i}",)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert errors == []
    for name, chat in chats.items():
        assert chat == [f"{name} earlier"] + [f"{name} {step}" for step in range(200)]


def test_an_ask_runs_while_another_ask_of_the_process_waits_inside_its_attempt(ar, monkeypatch):
    # The first ask waits, mid-attempt, for the second one to be answered: the second
    # ask must not wait for the first one to end.
    slow_waits, second_answered = threading.Event(), threading.Event()
    order = []

    def attempt(self_, entity, **kwargs):
        name = entity.nl_sentence
        ar.SVO_sub_sentences_structures_to_append_to_sentences = list(kwargs["chat_delimit_SVO_structures"])
        ar.SVO_sub_sentences_structures_to_append_to_sentences.append(f"{name} delimit")
        if name == "slow":
            order.append("slow waits")
            slow_waits.set()
            order.append("slow saw the other ask end" if second_answered.wait(timeout=30) else "slow timed out")
        order.append(f"{name} ends with {ar.SVO_sub_sentences_structures_to_append_to_sentences}")
        return (name,) + (None,) * 6

    monkeypatch.setattr(ar, "_parse_and_execute_actions_for_all_sentences_once", attempt)
    chats = {"slow": ["slow chat"], "quick": ["quick chat"]}
    results = {}

    def ask(name):
        results[name] = run(ar, ask_entity(nl_sentence=name),
                            SVO_sub_sentences_structures_to_append_to_sentences=chats[name])
        if name == "quick":
            second_answered.set()

    slow = threading.Thread(target=ask, args=("slow",))
    slow.start()
    assert slow_waits.wait(timeout=30)
    quick = threading.Thread(target=ask, args=("quick",))
    quick.start()
    quick.join(timeout=30)
    slow.join(timeout=30)
    assert order == ["slow waits", "quick ends with ['quick chat', 'quick delimit']", "slow saw the other ask end",
                     "slow ends with ['slow chat', 'slow delimit']"]
    assert results["slow"][0] == "slow" and results["quick"][0] == "quick"
    assert chats == {"slow": ["slow chat", "slow delimit"], "quick": ["quick chat", "quick delimit"]}


@pytest.mark.parametrize("copy_context", [True, False])
def test_an_ask_inside_an_ask_runs_and_leaves_the_outer_delimit_list(ar, monkeypatch, copy_context):
    inner_results = []

    def attempt(self_, entity, **kwargs):
        ar.SVO_sub_sentences_structures_to_append_to_sentences = list(kwargs["chat_delimit_SVO_structures"])
        if entity.nl_sentence == "outer":
            ar.SVO_sub_sentences_structures_to_append_to_sentences.append("outer delimit")
            # An agent's database tool asks again on a worker thread, which copied the ask's
            # context or (a plain thread) did not.
            import contextvars

            def inner_ask():
                inner_chat = ["inner chat"]
                inner_results.append((run(ar, ask_entity(nl_sentence="inner"),
                                          SVO_sub_sentences_structures_to_append_to_sentences=inner_chat),
                                      inner_chat))

            context = contextvars.copy_context()
            target = (lambda: context.run(inner_ask)) if copy_context else inner_ask
            worker = threading.Thread(target=target)
            worker.start()
            worker.join(timeout=30)
            assert not worker.is_alive(), "the inner ask waited for the outer one"
            ar.SVO_sub_sentences_structures_to_append_to_sentences.append("after the tool")
        else:
            ar.SVO_sub_sentences_structures_to_append_to_sentences.append("inner delimit")
        return (entity.nl_sentence,) + (None,) * 6

    monkeypatch.setattr(ar, "_parse_and_execute_actions_for_all_sentences_once", attempt)
    chat = []
    assert run(ar, ask_entity(nl_sentence="outer"), SVO_sub_sentences_structures_to_append_to_sentences=chat)[0] == "outer"
    (inner_result, inner_chat), = inner_results
    assert inner_result[0] == "inner" and inner_chat == ["inner chat", "inner delimit"]
    assert chat == ["outer delimit", "after the tool"]
