"""Matching primitives against 1,000 schema names and the host's synonyms table.

Each group times a function of the module ("module") next to the library and
host calls that function cannot avoid, made directly from Python ("calls"):
fuzzywuzzy's process.extract with fuzz.ratio, the delimiter detector, pandas'
column reads, and the host's vq_log, configuration and lemmatiser. The calls
are recorded from one run of the module (every name it looks up at call time
is wrapped for that run) and replayed as they were made, so both sides do
exactly the same library and host work; the difference is the module's own.
The summary prints module/calls per group; on a busy machine read the "min"
column, or count instructions with instruction_counts.py.

    python3 dev.py bench
"""
import itertools

import pytest
from fuzzywuzzy import fuzz, process

import zorvane.modules.nlp.nlp_chat_logic.sentence_mapper as sm
from zorvane.modules.nlp.nlp_chat_logic.initialize_SRO_schema import load_synonyms_df

NOUNS = """customer order product invoice payment shipment supplier employee department category address
region country city store warehouse stock price discount tax contract project task account balance transaction
currency rate campaign lead opportunity ticket vendor item line date amount quantity status note""".split()
QUALIFIERS = """unit total net gross shipping billing order due created updated first last main parent child
sales purchase return average minimum maximum expected actual open closed""".split()

SCHEMA_NAMES = (NOUNS + ["_".join(p) for p in itertools.product(QUALIFIERS, NOUNS)])[:1000]
TERMS = ["customer", "unit price", "order date", "total amount", "shiping adress"]
THRESHOLD = 85


def _calls_of(run):
    """The library and host calls that `run()` makes through the module, as (function, args, kwargs)."""
    recorded = []
    originals = {name: getattr(sm, name) for name in
                 ("vq_log", "detect", "verb_lemma_in_sentence", "vq_obtain_config", "best_text_match")}

    def passing_through(name):
        real = originals[name]

        def wrapper(*args, **kwargs):
            recorded.append((real, args, kwargs))
            return real(*args, **kwargs)

        return wrapper

    def config_read():
        return originals["vq_obtain_config"]().getboolean("nlp", "keyword_verb_lemma_fallback", fallback=True)

    def best_text_match(text, candidates, threshold):
        # the module's own function, minus its own work: the one library call it makes
        if len(candidates) and text.strip():
            recorded.append((process.extract, (text.strip(), candidates), {"scorer": fuzz.ratio}))
        return originals["best_text_match"](text, candidates, threshold)

    def obtain_config():
        recorded.append((config_read, (), {}))
        return originals["vq_obtain_config"]()

    for name in ("vq_log", "detect", "verb_lemma_in_sentence"):
        setattr(sm, name, passing_through(name))
    sm.best_text_match = best_text_match
    sm.vq_obtain_config = obtain_config
    try:
        run()
    finally:
        for name, real in originals.items():
            setattr(sm, name, real)
    return recorded


def _replay(calls):
    for function, args, kwargs in calls:
        function(*args, **kwargs)


def _bench(benchmark, side, run, extra_calls=(), rounds=20):
    if side == "module":
        benchmark.pedantic(run, rounds=rounds, iterations=1, warmup_rounds=1)
    else:
        calls = _calls_of(run) + list(extra_calls)
        benchmark.pedantic(_replay, args=(calls,), rounds=rounds, iterations=1, warmup_rounds=1)


@pytest.fixture(scope="module")
def synonyms_df():
    return load_synonyms_df("en")


@pytest.mark.benchmark(group="best_text_match")
@pytest.mark.parametrize("side", ["module", "calls"])
def test_best_text_match(benchmark, side):
    def run():
        # inside the module best_text_match is itself looked up at call time,
        # so drive it through the module's namespace like its callers do
        for term in TERMS:
            sm.best_text_match(term, SCHEMA_NAMES, THRESHOLD)

    if side == "module":
        benchmark.pedantic(run, rounds=40, iterations=1, warmup_rounds=1)
    else:
        calls = []
        for term in TERMS:
            calls += _calls_of(lambda: sm.best_text_match(term, SCHEMA_NAMES, THRESHOLD))
        benchmark.pedantic(_replay, args=(calls,), rounds=40, iterations=1, warmup_rounds=1)


@pytest.mark.benchmark(group="vq_words_within_other_words_percentage")
@pytest.mark.parametrize("side", ["module", "calls"])
def test_words_within_other_words_percentage(benchmark, side):
    def run():
        for name in SCHEMA_NAMES:
            sm.vq_words_within_other_words_percentage("unit price", name, THRESHOLD)

    _bench(benchmark, side, run)


@pytest.mark.benchmark(group="identify_keywords")
@pytest.mark.parametrize("side", ["module", "calls"])
def test_identify_keywords(benchmark, side, synonyms_df):
    texts = [name.replace("_", " ") for name in SCHEMA_NAMES]

    def run():
        for text in texts:
            sm.identify_keywords("en", text, synonyms_df=synonyms_df)

    # building the keyword dictionary reads the three columns of the table once per call
    column_reads = [(lambda column=column: synonyms_df[column].tolist(), (), {})
                    for column in ("keyword_type", "term", "synonym")] * len(texts)
    _bench(benchmark, side, run, column_reads, rounds=6)
