"""Relation resolution on synthetic schemas of growing size.

    python3 dev.py bench -k test_relations     # timings (pytest-benchmark; read "min" on a busy machine)
    .venv/bin/python bench/bench_relations.py  # where the time goes (cProfile)

Each entity type has three relations: two alternatives to the next entity
type and one to an entity type further away, so every resolution has a
choice point and paths have several hops.
"""

# Set here too so the profile run (python bench/bench_relations.py) has a home of its own.

import pandas as pd
import pytest

SIZES = [50, 500, 2000]
COLUMNS = ["SUBJECT_ENTITY_TYPE_NAME", "SUBJECT_ENTITY_TYPE_NAME_LOCALE", "ENTITY_RELATION_NAME",
           "ENTITY_RELATION_NAME_LOCALE", "OBJECT_ENTITY_TYPE_NAME", "OBJECT_ENTITY_TYPE_NAME_LOCALE"]


def _names(count=max([50, 500, 2000])):
    # Random letters keep entity-type names apart for the fuzzy identity test.
    import random

    rng = random.Random(7)
    names = []
    seen = set()
    while len(names) < count:
        name = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(10))
        if name not in seen:
            seen.add(name)
            names.append(name)
    return names


NAMES = _names()


def entity_type(i):
    return NAMES[i]


def synthetic_relations(size):
    rows = []
    for i in range(size):
        subject, following, far = entity_type(i), entity_type((i + 1) % size), entity_type((i * 7 + 3) % size)
        for relation, obj in ((f"links_{i}", following), (f"is_also_linked_to_{i}", following), (f"reaches_{i}", far)):
            rows.append([subject, subject.replace("_", " "), relation, relation.replace("_", " "), obj,
                         obj.replace("_", " ")])
    return pd.DataFrame(rows, columns=COLUMNS)


def fuzzy_best_match(text_to_evaluate, list_of_texts_to_choose_from, match_probability_threshold):
    from fuzzywuzzy import fuzz, process

    text = text_to_evaluate.strip()
    if len(list_of_texts_to_choose_from) == 0 or not text:
        return False, "", 0
    matches = process.extract(text, list_of_texts_to_choose_from, scorer=fuzz.ratio)
    best, score = max(matches, key=lambda m: m[1])
    return (True, best, score) if score >= match_probability_threshold else (False, None, 0)


def load_module():
    import zorvane.modules.nlp.nlp_chat_logic.sentence_mapper as sm

    # Until the text matchers are part of the module, a faithful Python form stands in.
    if not hasattr(sm, "best_text_match"):
        sm.best_text_match = fuzzy_best_match
    if not hasattr(sm, "best_word_by_word_name_or_label_match"):
        sm.best_word_by_word_name_or_label_match = lambda term, names, labels, threshold: (0, None, False)
    if not hasattr(sm, "determine_attribute_in_schema"):
        sm.determine_attribute_in_schema = lambda subject, term, *args, **kwargs: (subject, [], [[]], 0)
    return sm


def so_far(sm, name):
    return [sm.schema_subject_entity_type_class(schema_entity_type_name=name, schema_entity_type_var_name=name.upper(),
                                                schema_entity_type_label=name, schema_entity_type_modifiers=[[]])]


def term_relation(sm, table, size):
    """The relation of an object term to the subject already in the sentence."""
    subject, term = entity_type(size // 2), entity_type(size // 2 + 1)
    return sm.determine_SO_entity_type_and_relation_in_schema(" ", term, [[]], so_far(sm, subject), [], None, table,
                                                              None, "Object")


def both_ways(sm, table, size):
    return sm.determine_both_ways_relation_name_in_schema(entity_type(size // 2 + 1), "linked", entity_type(size // 2),
                                                          "", "", table, None, synonyms_df=None)


def pair_through_path(sm, table, size):
    """A pair three relations apart: path search, then a relation per hop."""
    subject, obj = entity_type(size // 3), entity_type(size // 3 + 3)
    found = sm.determine_both_ways_relations_path_in_schema_using_graph(
        schema_subject_name=subject, verb_name="", SVO_sub_sentence=None, schema_object_name=obj,
        schema_relations=table, schema_entity_attributes=None)
    return [both_ways_names(sm, table, a, b) for a, b in zip(found, found[1:])]


def both_ways_names(sm, table, a, b):
    return sm.determine_both_ways_relation_name_in_schema(a, "links", b, a.upper(), b.upper(), table, None,
                                                          synonyms_df=None)


SCENARIOS = {"term_relation": term_relation, "both_ways": both_ways, "pair_through_path": pair_through_path}


@pytest.fixture(scope="module")
def sm():
    return load_module()


@pytest.mark.parametrize("size", SIZES)
@pytest.mark.parametrize("scenario", list(SCENARIOS))
def test_relations(benchmark, sm, scenario, size):
    table = synthetic_relations(size)
    benchmark.group = scenario
    result = benchmark(SCENARIOS[scenario], sm, table, size)
    if scenario == "term_relation":
        assert result[3] == f"links_{size // 2}"
    elif scenario == "both_ways":
        assert result[0] == f"links_{size // 2}" and result[3] == "from"
    else:
        assert len(result) == 3


if __name__ == "__main__":
    import cProfile
    import pstats
    import time

    module = load_module()
    for size in SIZES:
        table = synthetic_relations(size)
        for name, scenario in SCENARIOS.items():
            start = time.perf_counter()
            for _ in range(20):
                scenario(module, table, size)
            print(f"{name:18s} {size:5d} entity types: {(time.perf_counter() - start) / 20 * 1000:8.2f} ms")
    table = synthetic_relations(2000)
    for name, scenario in SCENARIOS.items():
        profiler = cProfile.Profile()
        profiler.enable()
        for _ in range(20):
            scenario(module, table, 2000)
        profiler.disable()
        print(f"\n== {name}, 2000 entity types")
        pstats.Stats(profiler).sort_stats("tottime").print_stats(8)
