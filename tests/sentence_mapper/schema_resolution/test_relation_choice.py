"""Relation-candidate choice: which alternative each choice point takes in an answering attempt."""
import contextvars
import threading

import pytest


@pytest.fixture(autouse=True)
def no_open_choice(sm):
    sm.end_relation_candidate_choice()
    yield
    sm.end_relation_candidate_choice()


def test_context_variable_is_named_and_idle_after_import(sm):
    assert sm._relation_candidate_choice.name == "nlp_relation_candidate_choice"
    assert sm._relation_candidate_choice.get() is None


@pytest.mark.parametrize("candidates", [0, 1, 2, 5])
def test_without_open_choice_first_candidate_and_no_alternative(sm, candidates):
    assert sm.relation_candidate_position(candidates) == 0
    assert sm.relation_alternative_available() is False


@pytest.mark.parametrize(
    "index, candidates, position, alternative",
    [
        (0, 3, 0, True),  # further alternatives after the first
        (1, 3, 1, True),
        (2, 3, 2, False),  # the last one: nothing further
        (5, 3, 2, False),  # past the end: the last one, never wrapping to 0
        (0, 1, 0, False),
        (3, 1, 0, False),
        (3, 0, 0, False),
        (0, 2, 0, True),
    ],
)
def test_position_and_further_alternative_flag(sm, index, candidates, position, alternative):
    sm.start_relation_candidate_choice(index)
    assert sm.relation_candidate_position(candidates) == position
    assert sm.relation_alternative_available() is alternative


@pytest.mark.parametrize("counts", [(2, 4), (4, 2)])
def test_every_choice_point_of_an_attempt_contributes_to_the_flag(sm, counts):
    sm.start_relation_candidate_choice(1)
    assert [sm.relation_candidate_position(n) for n in counts] == [1, 1]
    # The point with 4 candidates had more than index + 1, whichever ran first.
    assert sm.relation_alternative_available() is True


def test_flag_is_kept_in_the_open_dictionary(sm):
    sm.start_relation_candidate_choice(0)
    choice = sm._relation_candidate_choice.get()
    assert choice == {"index": 0, "alternative_available": False}
    sm.relation_candidate_position(3)
    assert choice["alternative_available"] is True
    sm.relation_candidate_position(1)  # a later point without alternatives does not clear it
    assert sm.relation_alternative_available() is True


@pytest.mark.parametrize("given, stored", [(1.9, 1), (2, 2), ("3", 3), (0.2, 0)])
def test_start_converts_the_index_to_an_integer(sm, given, stored):
    sm.start_relation_candidate_choice(max_relation_index=given)
    assert sm._relation_candidate_choice.get()["index"] == stored
    assert type(sm._relation_candidate_choice.get()["index"]) is int


def test_unconvertible_index_raises_and_keeps_the_open_choice(sm):
    sm.start_relation_candidate_choice(2)
    sm.relation_candidate_position(5)
    with pytest.raises(ValueError):
        sm.start_relation_candidate_choice("second")
    with pytest.raises(TypeError):
        sm.start_relation_candidate_choice(None)
    assert sm._relation_candidate_choice.get() == {"index": 2, "alternative_available": True}


def test_second_start_replaces_the_choice_and_clears_the_flag(sm):
    sm.start_relation_candidate_choice(0)
    sm.relation_candidate_position(4)
    sm.start_relation_candidate_choice(1)
    assert sm.relation_alternative_available() is False
    assert sm.relation_candidate_position(4) == 1


def test_end_returns_every_point_to_the_first_candidate(sm):
    sm.start_relation_candidate_choice(2)
    sm.relation_candidate_position(5)
    sm.end_relation_candidate_choice()
    assert sm._relation_candidate_choice.get() is None
    assert sm.relation_alternative_available() is False
    assert sm.relation_candidate_position(5) == 0


def test_choice_opened_in_one_execution_context_is_not_seen_in_another(sm):
    def attempt(index):
        sm.start_relation_candidate_choice(index)
        return sm.relation_candidate_position(4), sm.relation_alternative_available()

    def outside():
        return sm.relation_candidate_position(4), sm.relation_alternative_available()

    first = contextvars.copy_context()
    assert first.run(attempt, 2) == (2, True)
    assert contextvars.copy_context().run(outside) == (0, False)
    assert outside() == (0, False)
    # The context that opened it still has it.
    assert first.run(outside) == (2, True)


def test_other_thread_sees_no_open_choice(sm):
    sm.start_relation_candidate_choice(3)
    seen = []
    thread = threading.Thread(target=lambda: seen.append(sm.relation_candidate_position(5)))
    thread.start()
    thread.join()
    assert seen == [0]
    assert sm.relation_candidate_position(5) == 3
