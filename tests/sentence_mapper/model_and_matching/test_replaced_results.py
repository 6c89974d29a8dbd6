"""What a replaced module function returns reaches the module's own callers as
Python's `a, b = result` would take it: any iterable of the right length is
taken, anything else raises the error of that unpacking. The module's own
functions still hand Python callers a plain tuple."""
import itertools

import pandas as pd
import pytest


@pytest.mark.parametrize("replacement_result, structural", [
    (("total", []), True),
    (["total", []], True),
    (("", ["total"]), False),
    (iter(["total", []]), True),
])
def test_a_replacement_result_of_the_right_length_is_taken(sm, monkeypatch, replacement_result, structural):
    monkeypatch.setattr(sm, "identify_keywords", lambda *args, **kwargs: replacement_result)
    assert sm.is_structural_keyword_term("en", "total", None) is structural


@pytest.mark.parametrize("replacement_result, error, message", [
    (("total", [], 1), ValueError, r"^too many values to unpack \(expected 2\)$"),
    (("total",), ValueError, r"^not enough values to unpack \(expected 2, got 1\)$"),
    ((), ValueError, r"^not enough values to unpack \(expected 2, got 0\)$"),
    (None, TypeError, "'NoneType' object is not iterable"),
    (7, TypeError, "'int' object is not iterable"),
    (itertools.count(), ValueError, r"^too many values to unpack \(expected 2\)$"),
])
def test_a_replacement_result_of_another_length_raises_the_unpacking_error(sm, monkeypatch, replacement_result,
                                                                           error, message):
    monkeypatch.setattr(sm, "identify_keywords", lambda *args, **kwargs: replacement_result)
    with pytest.raises(error, match=message):
        sm.is_structural_keyword_term("en", "total", None)


@pytest.mark.parametrize("replacement_result, percentage", [
    ([True, "red", 100], 87.5),
    ((False, None, 0), 0),
])
def test_a_replaced_text_match_reaches_a_loop_that_reads_the_name_once(sm, monkeypatch, replacement_result,
                                                                       percentage):
    monkeypatch.setattr(sm, "best_text_match", lambda *args: replacement_result)
    assert sm.vq_words_within_other_words_percentage_using_best_text_match("red", "red car", 50) == percentage


def test_the_module_functions_hand_python_callers_tuples(sm, sample_schema):
    _, attributes, _ = sample_schema
    results = [
        sm.best_text_match("paris", ["Paris", "Berlin"], 80),
        sm.best_word_by_word_name_or_label_match("unit price", ["unit_price", "name"], None, 50),
        sm.identify_keywords("en", "total", synonyms_df=None),
        sm.get_attribute_info("price", "products", attributes),
        sm.augment_synonyms_with_attribute_value_synonyms(None, None, attributes, "en", None),
        sm._copy_sentence_schema_elements([], [], [], []),
    ]
    assert [type(result) for result in results] == [tuple] * len(results)
    assert [len(result) for result in results] == [3, 3, 2, 2, 2, 4]
    assert results[0] == (True, "Paris", 100)
    # The same objects as the function worked with, not copies.
    assert results[4][1] is attributes
