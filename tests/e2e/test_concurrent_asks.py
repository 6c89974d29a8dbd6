"""Many asks at once in one process, as a web server's worker threads make
them: the same answers as one thread, on a cold process (nothing built yet:
no sample database, no schema tables) and on a warm one."""
import json
import os
import signal
import subprocess
import sys
import textwrap
import threading

import pytest
from langchain_core.language_models.fake_chat_models import GenericFakeChatModel
from langchain_core.messages import AIMessage

from ..ask_responder.routing.routing_helpers import nlp_config  # noqa: F401 - fixture
from ..sentence_mapper.query_conversion.test_query_conversion import needs_pipeline

QUESTIONS = [
    "list the customers in Paris",
    "show the 5 most expensive products",
    "count orders by customer",
    "list the employees of the departments",
    "show the products of the categories",
    "list the orders of the customers in London",
    "show the 99999999999999999999999999 most expensive products",
    "list the order lines of the products",
]

ASK = """
import json, sys, threading
from zorvane.modules.nlp.nlp_chat_logic.question_answering import answer_question

QUESTIONS = json.loads(sys.argv[1])
THREADS = int(sys.argv[2])


def outcome(question):
    answers = []
    for a in answer_question(question):
        rows = None if a.result is None else a.result.astype(str).values.tolist()
        answers.append([a.error, a.command, rows])
    return answers


def round_of_asks():
    if THREADS == 1:
        return {q: outcome(q) for q in QUESTIONS}
    results, failures = {}, []
    start = threading.Barrier(THREADS)

    def worker(offset):
        start.wait()
        for i in range(len(QUESTIONS)):
            question = QUESTIONS[(i + offset) % len(QUESTIONS)]
            try:
                answer = outcome(question)
            except BaseException as exc:  # reported, not hidden
                failures.append(repr(exc))
                continue
            known = results.setdefault(question, answer)
            if known != answer:
                failures.append(f"{question!r}: {answer!r} != {known!r}")

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures, failures
    return results


cold = round_of_asks()
warm = round_of_asks()
print(json.dumps({"cold": cold, "warm": warm}))
"""


def ask_in_a_fresh_process(tmp_path, name, threads):
    home = tmp_path / name
    home.mkdir()
    env = {k: v for k, v in os.environ.items() if k not in ("ZORVANE_DATABASE_URL", "ZORVANE_CONFIG")}
    env["ZORVANE_HOME"] = str(home)
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(ASK), json.dumps(QUESTIONS), str(threads)],
                         capture_output=True, text=True, env=env, timeout=600)
    if out.returncode < 0:
        pytest.fail(f"the process died with {signal.Signals(-out.returncode).name}:\n{out.stderr[-3000:]}")
    assert out.returncode == 0, out.stderr[-3000:]
    return json.loads(out.stdout.strip().splitlines()[-1])


def test_eight_threads_asking_at_once_answer_as_one_thread_does(tmp_path):
    one = ask_in_a_fresh_process(tmp_path, "one-thread", 1)
    eight = ask_in_a_fresh_process(tmp_path, "eight-threads", 8)
    assert one["cold"] == one["warm"]
    assert eight["cold"] == one["cold"]
    assert eight["warm"] == one["cold"]
    # The questions are answered, not all turned into "no match".
    answered = [q for q, answers in one["cold"].items() if all(error is None for error, _, _ in answers)]
    assert len(answered) >= 6, one["cold"]


# --------------------------------------------------------------------------- a slow ask beside a quick one

_model_calls = {}


class _WaitingChatModel(GenericFakeChatModel):
    """A chat model that, once entered, answers only when the test lets it."""

    def _generate(self, messages, stop=None, run_manager=None, **kwargs):
        _model_calls["order"].append("model entered")
        _model_calls["entered"].set()
        released = _model_calls["release"].wait(timeout=30)
        _model_calls["order"].append("model released" if released else "model gave up waiting")
        return super()._generate(messages, stop=stop, run_manager=run_manager, **kwargs)


def _answers_of(outcome):
    return ([(a.answering_method, a.db_query_string, a.answer_confidence) for a in outcome.answers],
            [t.astype(str).values.tolist() for t in outcome.tables])


@needs_pipeline
def test_a_native_ask_is_answered_while_another_ask_waits_for_the_model(monkeypatch, tmp_path, nlp_config):
    from zorvane.modules.nlp.nlp_chat_logic import NLSentence_actions_execution as actions
    from zorvane.modules.nlp.nlp_chat_logic import question_answering as qa

    monkeypatch.chdir(tmp_path)
    nlp_config(answer_asks_via_llm="true")
    lone = _answers_of(qa.ask_question("list the customers in Paris", reuse_existing_db_query_sentences=False))
    assert lone[0] and lone[1], "the native question is answered natively"

    order = []
    _model_calls.update(order=order, entered=threading.Event(), release=threading.Event())
    model = _WaitingChatModel(messages=iter([AIMessage(content="Unicorns never pay their invoices.")] * 4))
    monkeypatch.setattr(actions, "_chat_llm", {"llm": model, "type": "fake"})
    outcomes = {}

    def ask(name, question):
        outcomes[name] = qa.ask_question(question, reuse_existing_db_query_sentences=False)
        order.append(f"{name} answered")

    slow = threading.Thread(target=ask, args=("slow", "tell me a joke about unicorns"))
    slow.start()
    try:
        assert _model_calls["entered"].wait(timeout=60), "the slow ask reached the model"
        quick = threading.Thread(target=ask, args=("quick", "list the customers in Paris"))
        quick.start()
        quick.join(timeout=60)
    finally:
        _model_calls["release"].set()
        slow.join(timeout=60)
    assert order[:3] == ["model entered", "quick answered", "model released"], order
    assert order[-1] == "slow answered"
    assert _answers_of(outcomes["quick"]) == lone
    assert "Unicorns never pay their invoices." in outcomes["slow"].view_content
