"""Execution accuracy of everyday questions per bundled database, and the
median time to answer one.

    .venv/bin/python bench/accuracy.py            # every set
    .venv/bin/python bench/accuracy.py geo -v     # one set, with the questions missed
    .venv/bin/python bench/accuracy.py --direct   # each sentence mapped directly

Every question is asked through the whole ask, as `dev.py ask --database URL`
asks it: stored as a sentence and answered by the core's entry point, with the
rule-based parser; no language model is called (`--direct` maps each sentence
directly instead, as the core's sentence conversion alone does).

A question is answered right when its first result table equals the rows of
the expected query as multisets (columns in any order, extra key columns
ignored; numbers to the cent). "with ids" also counts an answer that shows an
entity's id ("customers__eid") where its name was asked for; "conf. wrong"
counts the answers shown with a confidence of 0.5 or more that are not right
even so; "ood shown" counts the questions the database cannot answer that were
answered with a table anyway.
"""
from __future__ import annotations

import atexit
import os
import shutil
import sys
import tempfile
import warnings
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))
if "ZORVANE_HOME" not in os.environ:
    os.environ["ZORVANE_HOME"] = tempfile.mkdtemp(prefix="zorvane-bench-")
    atexit.register(shutil.rmtree, os.environ["ZORVANE_HOME"], ignore_errors=True)


def run(names=None, direct=False):
    """{set name: summary} with the outcomes of every question under "outcomes"."""
    from tests.e2e.question_sets import QUESTION_SETS, ask_set, ask_set_whole, database_urls, summary

    home = Path(os.environ["ZORVANE_HOME"])
    urls = database_urls(home)
    results = {}
    for eid, name in enumerate(names or QUESTION_SETS, start=9700):
        if direct:
            outcomes = ask_set(urls[name], QUESTION_SETS[name], eid=eid)
        else:
            outcomes = ask_set_whole(urls[name], QUESTION_SETS[name], home=home)
        results[name] = dict(summary(outcomes), outcomes=outcomes)
    return results


def report(results, verbose=False):
    lines = [f"{'database':<10}{'questions':>10}{'right':>8}{'with ids':>10}{'extra cols':>12}"
             f"{'conf. wrong':>13}{'ood shown':>11}{'median time':>13}"]
    for name, r in results.items():
        lines.append(f"{name:<10}{r['questions']:>10}{r['accuracy']:>8.0%}{r['accuracy_with_ids']:>10.0%}"
                     f"{r['accuracy_extra_columns_ignored']:>12.0%}{r['confidently_wrong']:>13}"
                     f"{str(r['out_of_domain_shown']) + '/' + str(r['out_of_domain']):>11}"
                     f"{r['median_seconds'] * 1000:>10.0f} ms")
        if verbose:
            for o in r["outcomes"]:
                if not o.right:
                    confidence = "none" if o.confidence is None else f"{o.confidence:.2f}"
                    lines.append(f"    missed: {o.question}  (confidence {confidence}"
                                 f"{', with ids' if o.right_with_ids else ''})"
                                 f"  [{o.error or ' '.join(o.command.split())}]")
    lines.append("language-model calls: 0 (rule-based parser and core only)")
    return "\n".join(lines)


def main(argv):
    warnings.filterwarnings("ignore")
    verbose = "-v" in argv
    names = [a for a in argv if not a.startswith("-")]
    print(report(run(names or None, direct="--direct" in argv), verbose))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
