"""The host stand-in's text similarity and number test, on which matching relies."""
import math

import pytest

from zorvane.modules.nlp.nlp_chat_logic.text_similarity import (
    verb_lemma_in_sentence,
    vq_semantic_text_scores,
    vq_word_overlap_text_scores,
)
from zorvane.modules.nlp.platform.data_mgmt_utils import vq_is_float


@pytest.mark.parametrize(
    "word, lemma",
    [
        ("shows", "show"), ("Listed", "list"), ("listing", "list"), ("sorted", "sort"), ("created", "create"),
        ("creating", "create"), ("shipped", "ship"), ("shipping", "ship"), ("supplies", "supply"),
        ("matches", "match"), ("drew", "draw"), ("bought", "buy"), ("was", "be"), ("count", "count"),
        ("products", None), ("customers", None), ("the", None), ("", None), ("  ", None), (None, None),
        ("class", None), ("string", None),
    ],
)
def test_verb_lemma(word, lemma):
    assert verb_lemma_in_sentence(word) == lemma


def test_semantic_scores_take_the_better_of_name_and_description():
    scores = vq_semantic_text_scores("list orders", [("list orders", ""), ("customers", "orders of customers"),
                                                     ("products", "")])
    assert math.isclose(scores[0], 1.0)
    assert math.isclose(scores[1], 1 / math.sqrt(2) * 1 / math.sqrt(3) * 1)
    assert scores[2] == 0.0


def test_word_overlap_is_relative_to_the_best_overlap_of_the_call():
    pairs = [("orders", ""), ("orders per customer", "list orders per customer"), ("x", "")]
    assert vq_word_overlap_text_scores("list orders per customer", pairs) == [0.25, 1.0, 0.0]
    # a repeated query word counts as often as both sides hold it
    assert vq_word_overlap_text_scores("orders orders", [("orders", ""), ("orders orders x", "")]) == [0.5, 1.0]
    assert vq_word_overlap_text_scores("zzz", [("orders", "")]) == [0.0]
    assert vq_word_overlap_text_scores("zzz", []) == []


@pytest.mark.parametrize(
    "value, expected",
    [
        ("12", True), (" -3.5 ", True), ("1e3", True), (".5", True), ("12.", True), (7, True), (2.5, True),
        (10 ** 400, True),
        ("nan", False), ("NaN", False), ("inf", False), ("-Infinity", False), ("1e999", False), ("1_000", False),
        ("١٢", False), ("１２", False), ("", False), ("12 units", False), ("0x1f", False), (float("nan"), False),
        (float("inf"), False), (True, False), (None, False),
    ],
)
def test_vq_is_float_accepts_only_finite_decimal_numerals(value, expected):
    assert vq_is_float(value) is expected
