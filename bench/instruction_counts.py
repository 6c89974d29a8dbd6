"""Instruction counts of the matching benchmarks, for a loaded machine.

Wall-clock ratios from bench_matching.py swing by +-15% when other builds
share the machine. Instructions do not: this script runs one side of one
group under callgrind, counting only inside a marker call, and prints the
module's ratio over the replayed library and host calls.

    python bench/instruction_counts.py best_text_match 5
    python bench/instruction_counts.py vq_words_within_other_words_percentage 100
    python bench/instruction_counts.py identify_keywords 30

(the number is how many terms, names or texts to run; needs valgrind).
"""
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path


def side(group, which, count):
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    import bench_matching as bm

    sm = bm.sm
    names = bm.SCHEMA_NAMES[:count]
    synonyms_df = bm.load_synonyms_df("en")
    texts = [name.replace("_", " ") for name in names]
    runs = {
        "best_text_match": lambda: [sm.best_text_match(t, bm.SCHEMA_NAMES, bm.THRESHOLD) for t in bm.TERMS[:count]],
        "vq_words_within_other_words_percentage": lambda: [
            sm.vq_words_within_other_words_percentage("unit price", name, bm.THRESHOLD) for name in names],
        "identify_keywords": lambda: [sm.identify_keywords("en", t, synonyms_df=synonyms_df) for t in texts],
    }
    run = runs[group]
    calls = bm._calls_of(run)
    if group == "identify_keywords":
        calls += [(lambda column=column: synonyms_df[column].tolist(), (), {})
                  for column in ("keyword_type", "term", "synonym")] * len(texts)
    work = {"module": run, "calls": lambda: bm._replay(calls), "none": lambda: None}[which]
    run(), bm._replay(calls)  # warm both sides up
    # callgrind counts only inside the builtin sorted(): the key function is the measured work
    sorted([0], key=lambda _: work())


def count(group, which, number):
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "callgrind.out"
        subprocess.run(
            ["valgrind", "--tool=callgrind", "--collect-atstart=no", "--toggle-collect=builtin_sorted",
             f"--callgrind-out-file={out}", sys.executable, __file__, "--side", group, which, str(number)],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=dict(os.environ),
        )
        return int(re.search(r"^summary: (\d+)", out.read_text(), re.M).group(1))


def main(argv):
    if argv[1] == "--side":
        side(argv[2], argv[3], int(argv[4]))
        return
    group, number = argv[1], int(argv[2])
    none, module, calls = (count(group, which, number) for which in ("none", "module", "calls"))
    print(f"{group}: module {module - none:,} instructions, calls {calls - none:,}, "
          f"ratio {(module - none) / (calls - none):.3f}")


if __name__ == "__main__":
    main(sys.argv)
