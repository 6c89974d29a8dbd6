"""Input a hostile caller or a careless host can hand the module: it answers or
raises a Python exception, and never takes the interpreter down.

Inputs that used to crash the process run in a child interpreter, so a crash
fails the test (with the signal) instead of ending the test session.
"""
import signal
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest

MODULE = "zorvane.modules.nlp.nlp_chat_logic.sentence_mapper"


@pytest.fixture(autouse=True)
def own_value_synonym_cache(sm, monkeypatch):
    """Questions answered here fill the module's value-synonym cache: a fresh one, dropped afterwards."""
    monkeypatch.setattr(sm, "_attribute_value_synonym_cache", {})


def run_probe(code):
    """Run ``code`` in a child interpreter; its stdout, failing on a signal or an error."""
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=300)
    if out.returncode < 0:
        pytest.fail(f"the probe died with {signal.Signals(-out.returncode).name}:\n{out.stderr[-2000:]}")
    assert out.returncode == 0, out.stderr[-2000:]
    return out.stdout.strip()


# --------------------------------------------------------------------------- long numerals

def test_a_long_decimal_numeral_in_a_comparison_is_checked_without_recursion():
    out = run_probe(f"""
        import {MODULE} as sm
        from zorvane.modules.nlp.nlp_chat_logic import initialize_SRO_schema as schema
        types, attributes, _ = schema.initialize_SRO_schema_data_model_in_memory_db(None, None, None)
        numeral = "0." + "0" * 30000 + "1"
        text, count = sm.compose_where_clause_attribute_expression_condition(
            "products", "X", "price", "NUMERIC", [["above", numeral]], 0, types, attributes, [], [], "en",
            schema.load_synonyms_df("en"), "SQL")
        print(numeral in text, count)
    """)
    assert out == "True 1"


@pytest.mark.parametrize("value, bare", [
    ("12", True), ("-1.5", True), ("+.5", True), ("5.", True), ("1e3", True), ("2.5E-2", True),
    ("1e", False), ("e5", False), ("1.2.3", False), ("--1", False), ("1_000", False), ("1e999", False),
])
def test_numerals_written_bare_into_a_numeric_comparison(sm, sample_schema, synonyms_df, value, bare):
    types, attributes, _ = sample_schema
    text, _ = sm.compose_where_clause_attribute_expression_condition(
        "products", "X", "price", "NUMERIC", [["above", value]], 0, types, attributes, [], [], "en", synonyms_df,
        "SQL")
    assert (f"> {value} " in text) == bare, text


# --------------------------------------------------------------------------- keyword tables

def test_synonym_columns_of_unequal_length_are_refused(sm):
    ragged = {"term": np.array(["sum", "avg"]), "synonym": np.array(["total"]),
              "keyword_type": np.array(["attribute_aggregate_modifier"] * 2)}
    with pytest.raises(ValueError, match="same length"):
        sm.define_keywords("en", ["*"], ragged)
    with pytest.raises(ValueError, match="same length"):
        sm.identify_keywords("en", "total", synonyms_df=ragged)


def test_cells_whose_hash_empties_the_columns_cannot_be_read_after_free():
    out = run_probe(f"""
        import {MODULE} as sm

        class Column:
            def __init__(self, cells):
                self.cells = cells
            def tolist(self):
                return self.cells

        terms = ["sum", "avg", "count"] * 50
        synonyms = ["total", "mean", "number"] * 50

        class EmptyingType(str):
            def __hash__(self):
                terms.clear()
                synonyms.clear()
                return str.__hash__(self)

        table = {{"term": Column(terms), "synonym": Column(synonyms),
                  "keyword_type": Column([EmptyingType("agg")] * 150)}}
        print(sm.define_keywords("en", ["*"], table))
    """)
    assert out == "{'sum': ['total'], 'avg': ['mean'], 'count': ['number']}"


def test_a_keyword_dictionary_changed_while_it_is_searched():
    out = run_probe(f"""
        import gc
        import {MODULE} as sm

        keywords = {{f"term{{i}}" * 3: [f"syn{{i}}"] for i in range(200)}}
        keywords["total"] = ["total"]
        real_match = sm.best_text_match

        def emptying_match(text, candidates, threshold):
            keywords.clear()
            gc.collect()
            return real_match(text, candidates, threshold)

        sm.define_keywords = lambda locale, types, synonyms_df=None: keywords
        sm.best_text_match = emptying_match
        print(sm.identify_keywords("en", "total", synonyms_df=None))
    """)
    assert out == "('total', [])"


# --------------------------------------------------------------------------- JSON text form

def record(sm, subjects):
    return sm.SRO_sentence_schema_class("t", subjects, [[]], [[]], [[]], [[]], [[]], " ", "SQL", [], "list", [],
                                        [None])


def test_a_list_inside_itself_is_a_circular_reference(sm):
    inner = []
    inner.append(inner)
    with pytest.raises(ValueError, match="Circular reference detected"):
        record(sm, [inner]).to_json_str()


def test_a_list_met_twice_but_not_inside_itself_is_written_twice(sm):
    shared = ["a"]
    assert '"sentence_schema_subjects": [[["a"], ["a"]]]' in record(sm, [[shared, shared]]).to_json_str()


def test_nesting_a_million_deep_is_a_recursion_error():
    out = run_probe(f"""
        import {MODULE} as sm
        deep = []
        for _ in range(1_000_000):
            deep = [deep]
        schema = sm.SRO_sentence_schema_class("t", deep, [[]], [[]], [[]], [[]], [[]], " ", "SQL", [], "list", [],
                                              [None])
        try:
            schema.to_json_str()
        except RecursionError:
            print("RecursionError")
    """)
    assert out == "RecursionError"


# --------------------------------------------------------------------------- interrupts inside attributes

class Raising:
    """An object whose every attribute read raises the given exception."""

    def __init__(self, exc):
        object.__setattr__(self, "_exc", exc)

    def __getattr__(self, name):
        raise object.__getattribute__(self, "_exc")()


class RaisingProperty:
    def __init__(self, exc, name):
        self._exc, self._name = exc, name

    def __getattribute__(self, name):
        if name == object.__getattribute__(self, "_name"):
            raise object.__getattribute__(self, "_exc")()
        return object.__getattribute__(self, name)


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit])
def test_interrupts_inside_attribute_reads_pass_through(sm, exc):
    with pytest.raises(exc):
        record(sm, [[RaisingProperty(exc, "model_dump")]]).to_json_str()
    with pytest.raises(exc):
        sm._any_executable_command([Raising(exc)])
    with pytest.raises(exc):
        sm._main_sentence_texts([Raising(exc)])


def test_a_missing_attribute_still_reads_as_the_default(sm):
    class Bare:
        pass

    assert sm._any_executable_command([Bare()]) is False
    assert sm._main_sentence_texts([Bare()]) == []
    assert '"sentence_schema_subjects": [[{"__class__": "Bare", "data": {}}]]' in record(sm, [[Bare()]]).to_json_str()


# --------------------------------------------------------------------------- values the C++ side cannot take

def test_a_row_count_too_large_for_any_database_is_no_row_limit():
    from zorvane.modules.nlp.nlp_chat_logic.question_answering import answer_question

    limited = answer_question("show the 5 most expensive products")[0]
    huge = answer_question("show the 99999999999999999999999999 most expensive products")[0]
    assert limited.error is None and huge.error is None, (limited.error, huge.error)
    assert limited.command.endswith("LIMIT 5")
    assert "LIMIT" not in huge.command
    assert huge.command == limited.command[: -len("LIMIT 5")].rstrip()


def test_a_value_of_the_wrong_kind_is_a_type_error(sm, sample_schema, synonyms_df):
    types, attributes, _ = sample_schema
    with pytest.raises(TypeError, match="'str'"):
        sm.compose_where_clause_attribute_expression_condition(
            "products", "X", "price", "NUMERIC", [["above", "5"]], "no count", types, attributes, [], [], "en",
            synonyms_df, "SQL")


# --------------------------------------------------------------------------- threads sharing one relations table

from ..schema_resolution.test_relations import ENTITY_TYPES, relations, resolution, resolve  # noqa: E402,F401


def test_threads_marking_one_shared_relations_table_leave_it_whole(sm, resolution, log):
    import threading

    assert "order" in ENTITY_TYPES
    table = relations(("customer", "places", "order"), ("order", "is_placed_by_customer", "customer"))
    previous = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    failures = []
    start = threading.Barrier(8)

    def worker():
        start.wait()
        try:
            for _ in range(20):
                resolve(sm, "order", table, subjects=["Customer"])
        except Exception as exc:  # reported below
            failures.append(repr(exc))

    try:
        threads = [threading.Thread(target=worker) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(previous)
    assert failures == []
    assert len(table.columns) == len(table._mgr.items) == sum(b.shape[0] for b in table._mgr.blocks)
    assert table["RELATION_DIRECTION"].tolist() == ["to", "to"]


# --------------------------------------------------------------------------- internal errors of a connector

def test_an_internal_error_in_a_conversion_is_logged_as_that_connector_failing(sm, monkeypatch, log):
    from zorvane.modules.nlp.nlp_chat_logic.question_answering import answer_question

    def broken(*args, **kwargs):
        raise AssertionError

    monkeypatch.setattr(sm, "determine_SO_entity_type_and_relation_in_schema", broken)
    answer = answer_question("list the customers in Paris")[0]
    assert answer.error == "no database table or column matches this sentence"
    failed = [parts for _, parts in log.lines if parts and "failed with an internal error" in str(parts[0])]
    assert failed and failed[0][1] == "AssertionError()"
    assert str(failed[0][0]).startswith('DbConnector "')


# --------------------------------------------------------------------------- long questions

LONG_PHRASE = "who quickly bought really nice products yesterday and happily paid the invoices of".split()


def test_relation_searches_grow_with_the_words_not_their_square(sm, sample_schema, synonyms_df, monkeypatch):
    """Each attribute of a long question adds its owner again; searching a relation from every earlier
    copy made a question of twice the words search four times as often."""
    from types import SimpleNamespace

    from zorvane.modules.nlp.nlp_chat_logic.rule_based_parser import parse_sentence

    searches = []
    real = sm.determine_one_way_relation_name_in_schema

    def counting(*args, **kwargs):
        searches.append(args[:3])
        return real(*args, **kwargs)

    monkeypatch.setattr(sm, "determine_one_way_relation_name_in_schema", counting)
    monkeypatch.setattr(sm, "vq_log", lambda *args, **kwargs: None)
    counts = {}
    for words in (60, 120):
        question = "show the customers " + " ".join((LONG_PHRASE * (words // len(LONG_PHRASE) + 1))[:words])
        searches.clear()
        sm.parse_SVO_structures_into_query_SRO_sentence_schemas_for_one_sentence(
            None, SimpleNamespace(row_limit=None), parse_sentence(question), *sample_schema, synonyms_df,
            sentence_text=question, sentence_action_to_execute="list")
        counts[words] = len(searches)
    assert counts[60] > 0
    assert counts[120] <= 2.5 * counts[60], counts


def _convert(sm, sample_schema, synonyms_df, question):
    from types import SimpleNamespace

    from zorvane.modules.nlp.nlp_chat_logic.rule_based_parser import parse_sentence

    return sm.parse_SVO_structures_into_query_SRO_sentence_schemas_for_one_sentence(
        None, SimpleNamespace(row_limit=None, eid=None), parse_sentence(question), *sample_schema, synonyms_df,
        sentence_text=question, sentence_action_to_execute="query")


def test_a_term_of_repeated_unknown_words_costs_matches_in_proportion_to_its_words(sm, sample_schema, synonyms_df,
                                                                                   monkeypatch):
    """A term is tried whole and then shortened word by word; each try matched every word of it again, so a
    question of twice the repeated words ran the fuzzy match (and its log lines) four times as often."""
    lines = []
    monkeypatch.setattr(sm, "vq_log", lambda level, *parts, **kwargs: lines.append(
        parts[0] if parts and isinstance(parts[0], str) else None))
    counts = {}
    for words in (30, 60):
        lines.clear()
        _convert(sm, sample_schema, synonyms_df, " ".join(["alpha", "beta"] * (words // 2)))
        counts[words] = lines.count("matches for:")
    assert counts[30] > 0
    assert counts[60] <= 2.2 * counts[30], counts


@pytest.mark.parametrize("question", [
    "list the customers in Paris",
    "show the products of the categories",
    "list the customers named Ana Lima Ana Lima",
    "alpha beta alpha beta alpha customers alpha",
    "show the products products price price above 100",
    "list the customers in Paris Paris",
    "list the orders of the customers customers in London London London",
])
def test_repeated_words_are_answered_as_without_the_shortcut(sm, sample_schema, synonyms_df, monkeypatch, question):
    """A word met again in a term answers from its first match; with a matcher of the caller's (which is
    asked every time) the conversion gives the same schemas and commands."""
    def described(result):
        schemas = result[0]
        return [(s.sentence_executable_command, s.sentence_schema_unmatched_svo_terms) for s in schemas]

    monkeypatch.setattr(sm, "vq_log", lambda *args, **kwargs: None)
    own = described(_convert(sm, sample_schema, synonyms_df, question))
    real = sm.best_text_match
    monkeypatch.setattr(sm, "best_text_match", lambda *args, **kwargs: real(*args, **kwargs))
    assert described(_convert(sm, sample_schema, synonyms_df, question)) == own
