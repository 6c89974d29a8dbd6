"""Many asks at once in one process, as a web server's worker threads make
them: the same answers as one thread, on a cold process (nothing built yet:
no sample database, no schema tables) and on a warm one."""
import json
import os
import signal
import subprocess
import sys
import textwrap

import pytest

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
