"""Record what the core does for a fixed set of questions, to compare a change against.

    python3 dev.py record before.txt      # on the commit before the change
    python3 dev.py record after.txt       # after it
    diff before.txt after.txt             # must be empty for a change meant to keep behaviour

Every question of the three bundled databases' sets, the benchmark questions and a
long question are asked through the whole ask, each in a fresh home folder; the
conversions of the benchmark questions also run alone on the synthetic 50-table
schema. For each one it writes every log line (logger, level, text), every warning,
the answers recorded (confidence, method, command), the views and the result tables.
Paths of the temporary home folder are written as <HOME> and clock readings as <TIME>;
nothing else is changed.
"""
from __future__ import annotations

import contextlib
import io
import logging
import os
import re
import shutil
import sys
import tempfile
import warnings
from pathlib import Path


class _Lines(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.lines = []

    def emit(self, record):
        self.lines.append(f"log {record.name} {record.levelname}: {record.getMessage()}")


@contextlib.contextmanager
def _captured():
    handler = _Lines()
    root = logging.getLogger()
    saved_level = root.level
    root.addHandler(handler)
    root.setLevel(logging.DEBUG)
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            with contextlib.redirect_stdout(io.StringIO()) as out:
                yield handler.lines
        handler.lines.extend(f"warning {w.category.__name__}: {w.message}" for w in caught)
        handler.lines.extend(f"stdout: {line}" for line in out.getvalue().splitlines())
    finally:
        root.removeHandler(handler)
        root.setLevel(saved_level)


def _table(df):
    if df is None:
        return ["table: none"]
    return ["table:"] + ["  " + line for line in df.to_csv(index=False).splitlines()]


def _ask(qa, question):
    lines = [f"== ask {question!r}"]
    with _captured() as logged:
        try:
            outcome = qa.ask_question(question, reuse_existing_db_query_sentences=False)
        except Exception as exc:  # recorded like any other result
            outcome, error = None, f"{type(exc).__name__}: {exc}"
    lines += logged
    if outcome is None:
        return lines + [f"raised {error}"]
    for answer in outcome.answers:
        lines.append(f"answer confidence={answer.answer_confidence!r} method={getattr(answer, 'answering_method', None)!r} "
                     f"command={answer.db_query_string!r}")
    lines.append(f"view: {outcome.view_content!r}")
    for df in outcome.tables:
        lines += _table(df)
    return lines


def _asks(home, urls, questions):
    """Every question of ``questions`` asked of each database in ``urls``."""
    from zorvane.modules.nlp.nlp_chat_logic import question_answering as qa

    lines = []
    for name, url in urls.items():
        os.environ["ZORVANE_DATABASE_URL"] = url
        os.environ["ZORVANE_STORE_URL"] = f"sqlite:///{home / ('store-' + name + '.db')}"
        lines.append(f"=== database {name}")
        for question in questions[name]:
            lines += _ask(qa, question)
    return lines


def _conversions(sm_questions):
    """The benchmark questions converted alone on the 50-table synthetic schema."""
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "bench"))
    import bench_conversion as bc

    from zorvane.modules.nlp.nlp_chat_logic import initialize_SRO_schema, sentence_mapper as sm
    from zorvane.modules.nlp.nlp_chat_logic.rule_based_parser import parse_sentence
    from zorvane.modules.nlp.platform.data_mgmt_utils import LOCAL_CONNECTOR

    tables = bc.synthetic_schema(50)
    saved = (sm.initialize_SRO_schema.initialize_SRO_schema_data_model_in_memory_db,
             sm.vq_get_db_connectors_plus_app_own_db)
    sm.initialize_SRO_schema.initialize_SRO_schema_data_model_in_memory_db = lambda self, entity, redis_db: tables
    sm.vq_get_db_connectors_plus_app_own_db = lambda entity, given: [LOCAL_CONNECTOR]
    synonyms_df = initialize_SRO_schema.load_synonyms_df("en")
    lines = []
    try:
        for question in sm_questions:
            lines.append(f"== convert {question!r} on 50 tables")
            with _captured() as logged:
                try:
                    result = bc.convert(sm, tables, synonyms_df, parse_sentence(question), question)
                except Exception as exc:
                    result = f"raised {type(exc).__name__}: {exc}"
            lines += logged
            lines.append(f"result: {result!r}")
    finally:
        (sm.initialize_SRO_schema.initialize_SRO_schema_data_model_in_memory_db,
         sm.vq_get_db_connectors_plus_app_own_db) = saved
    return lines


_CLOCK = re.compile(r"datetime\.datetime\([^)]*\)|\d{4}-\d\d-\d\d[ T]\d\d:\d\d:\d\d(\.\d+)?(\+00:00)?")


def record():
    home = Path(tempfile.mkdtemp(prefix="zorvane-record-"))
    os.environ["ZORVANE_HOME"] = str(home)
    os.chdir(home)
    root = Path(__file__).resolve().parent.parent
    sys.path.insert(0, str(root))
    sys.path.insert(0, str(root / "bench"))
    from tests.e2e.question_sets import QUESTION_SETS, database_urls
    import bench_conversion as bc
    import bench_long_question as bl

    urls = database_urls(home)
    questions = {name: [q for q, _ in QUESTION_SETS[name]] for name in urls}
    questions["sample"] = questions["sample"] + bc.QUESTIONS + [bl.repeated_words(200), bl.repeated_words(
        200, "list the customers ")]
    try:
        lines = _asks(home, urls, questions) + _conversions(bc.QUESTIONS)
    finally:
        os.chdir(root)
        shutil.rmtree(home, ignore_errors=True)
    return [_CLOCK.sub("<TIME>", line.replace(str(home), "<HOME>")) for line in lines]


def main(argv):
    if len(argv) != 1:
        sys.exit("usage: record_behaviour.py OUTPUT")
    lines = record()
    Path(argv[0]).write_text("\n".join(lines) + "\n", encoding="utf-8")
    print(f"{len(lines)} lines written to {argv[0]}")


if __name__ == "__main__":
    main(sys.argv[1:])
