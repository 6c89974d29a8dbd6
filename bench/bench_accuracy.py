"""Execution accuracy per bundled database and median time per question (see accuracy.py)."""
import accuracy


def test_question_accuracy_per_database(benchmark, capsys):
    results = benchmark.pedantic(accuracy.run, rounds=1, iterations=1)
    with capsys.disabled():
        print()
        print(accuracy.report(results))
