"""Execution accuracy of everyday questions per bundled database, and the
median time to answer one.

    .venv/bin/python bench/accuracy.py            # every set
    .venv/bin/python bench/accuracy.py geo -v     # one set, with the questions missed

A question is answered right when its rows equal the rows of the expected
query as multisets (columns in any order, extra key columns ignored; numbers
to the cent); the second figure also ignores other extra columns. Each
database is asked through a connector of its own, the chat's scope restricted
to it, with the rule-based parser: no language model is called.
"""
from __future__ import annotations

import os
import sys
import tempfile
import warnings
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))
os.environ.setdefault("ZORVANE_HOME", tempfile.mkdtemp(prefix="zorvane-bench-"))


def run(names=None):
    """{set name: summary} with the outcomes of every question under "outcomes"."""
    from tests.e2e.question_sets import QUESTION_SETS, ask_set, database_urls, summary

    urls = database_urls(Path(os.environ["ZORVANE_HOME"]))
    results = {}
    for eid, name in enumerate(names or QUESTION_SETS, start=9700):
        outcomes = ask_set(urls[name], QUESTION_SETS[name], eid=eid)
        results[name] = dict(summary(outcomes), outcomes=outcomes)
    return results


def report(results, verbose=False):
    lines = [f"{'database':<10}{'questions':>10}{'accuracy':>10}{'extra cols ignored':>20}{'median time':>14}"]
    for name, r in results.items():
        lines.append(f"{name:<10}{r['questions']:>10}{r['accuracy']:>10.0%}{r['accuracy_extra_columns_ignored']:>20.0%}"
                     f"{r['median_seconds'] * 1000:>11.0f} ms")
        if verbose:
            for o in r["outcomes"]:
                if not o.right:
                    lines.append(f"    missed: {o.question}  [{o.error or ' '.join(o.command.split())}]")
    lines.append("language-model calls: 0 (rule-based parser and core only)")
    return "\n".join(lines)


def main(argv):
    warnings.filterwarnings("ignore")
    verbose = "-v" in argv
    names = [a for a in argv if not a.startswith("-")]
    print(report(run(names or None), verbose))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
