"""Execution accuracy of everyday questions on the three bundled databases:
the business sample (plural snake_case tables), a music store (singular
CamelCase tables) and a geography database without declared foreign keys.

Every expected query must run and find what it asks for; through the whole
ask, the share of questions answered with exactly the expected rows must stay
at or above the floor measured for each set (bench/accuracy.py prints the
figures), no question the database cannot answer may be shown a table, and
no wrong answer may be shown as a confident one."""
import os
from pathlib import Path

import pandas as pd
import pytest
import sqlalchemy as sa

from zorvane.modules.nlp.platform import data_mgmt_utils as dm

from ..sentence_mapper.query_conversion.test_query_conversion import needs_pipeline
from .question_sets import QUESTION_SETS, ask_set_whole, database_urls, rows_match, summary

# Just under what bench/accuracy.py measures through the whole ask.
FLOORS = {"sample": 0.95, "music": 0.91, "geo": 0.93}


@pytest.fixture(scope="module")
def urls():
    return database_urls(Path(os.environ["ZORVANE_HOME"]))


@pytest.mark.parametrize("name", sorted(QUESTION_SETS))
def test_each_set_has_forty_questions_whose_expected_queries_find_rows(urls, name):
    questions = QUESTION_SETS[name]
    assert len(questions) >= 40
    assert len({q for q, _ in questions}) == len(questions)
    with dm.get_engine(urls[name]).connect() as conn:
        for question, sql in questions:
            if sql is None:  # a question the database cannot answer
                continue
            expected = pd.read_sql_query(sa.text(sql), conn)
            assert len(expected), question
            # A count or sum that is 0 would match an answer that found nothing.
            assert expected.iloc[0, 0] != 0, question


@pytest.mark.parametrize("answer, expected, strict, lenient", [
    # Columns in any order, key columns of the answer ignored.
    ({"customers__eid": [1, 2], "NAME": ["b", "a"]}, {"name": ["a", "b"]}, True, True),
    ({"ArtistId": [1, 2], "n": ["a", "b"]}, {"name": ["a", "b"]}, True, True),
    # Other extra columns count, unless asked not to.
    ({"n": ["a", "b"], "city": ["x", "y"]}, {"name": ["a", "b"]}, False, True),
    # Multisets: a repeated row must be repeated.
    ({"n": ["a", "a"]}, {"name": ["a", "b"]}, False, False),
    # Rows, not columns on their own, must match.
    ({"n": ["a", "b"], "v": [2, 1]}, {"name": ["a", "b"], "v": [1, 2]}, False, False),
    # Numbers compare to the cent, whatever their type.
    ({"total": ["3.50"]}, {"t": [3.5]}, True, True),
    ({"n": []}, {"name": ["a"]}, False, False),
])
def test_rows_compare_as_multisets(answer, expected, strict, lenient):
    answer, expected = pd.DataFrame(answer), pd.DataFrame(expected)
    assert rows_match(answer, expected) is strict
    assert rows_match(answer, expected, extra_columns_ignored=True) is lenient


@needs_pipeline
@pytest.mark.parametrize("name", sorted(QUESTION_SETS))
def test_questions_are_answered_at_least_as_well_as_measured(urls, name, tmp_path):
    outcomes = ask_set_whole(urls[name], QUESTION_SETS[name], home=tmp_path)
    figures = summary(outcomes)
    wrong = [f"{o.question}: {o.error or ' '.join(o.command.split())}" for o in outcomes if not o.right]
    assert figures["accuracy"] >= FLOORS[name], "\n".join(wrong)
    assert figures["out_of_domain_shown"] == 0, [o.question for o in outcomes if o.out_of_domain and o.shown]
    assert figures["confidently_wrong"] == 0, [(o.question, o.confidence, o.command) for o in outcomes
                                               if o.confidently_wrong]
