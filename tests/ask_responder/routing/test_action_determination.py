"""The action of a main sub-sentence, from its verb, objects and modifiers."""
import pytest


@pytest.mark.parametrize("verb, objects, modifiers, action, specifics", [
    # no verb, or a verb that names no action
    ("", ["customers"], [], "query", ["customers"]),
    ("wander", ["customers"], [], "query", ["customers"]),
    # verb keywords pass through, the verb is compared in lower case
    ("Show", ["customers"], [], "query", ["customers"]),
    ("restrict", ["customers"], [], "delimit", ["customers"]),
    ("chart", ["sales"], [], "chart", ["sales"]),
    # "create" refined by the object keywords; the last match wins
    ("create", [], [], "query", []),
    ("create", ["customers"], [], "query", ["customers"]),
    ("create", ["chart of sales"], [], "chart", ["chart_modifier", "of", "sales"]),
    ("make", ["dashboard", "forecast"], [], "insert", ["dashboard", "forecast"]),
    ("create", ["forecast", "dashboard"], [], "card", ["forecast", "dashboard"]),
    # "summary table" holds "summary" (the summarize row) and "table" (the query row, later)
    ("create", ["summary table"], [], "query", ["summary table"]),
    ("create", ["summary"], [], "summarize", ["summary"]),
    # "use": whole elements, agent test first
    ("use", ["tool"], [[["previous"]]], "agentic_action", ["tool", "previous"]),
    ("use", ["previous answers"], [], "from_prior_conversation_responses_action", ["previous", "answers"]),
    ("use", ["agents"], [], "connect", ["agents"]),
    ("use", ["warehouse"], [], "connect", ["warehouse"]),
    # the host's apply action names the action through the object keywords
    ("apply", ["chart"], [], "chart", ["chart_modifier"]),
    ("apply", ["customers"], [], "query", ["customers"]),
    # the four runs of the specifics, every modifier group contributing
    ("show", ["bar customers"], [[["line", "big"]], [["red"], ["table"]]], "query",
     ["bar", "line", "table", "customers", "big", "red"]),
])
def test_determine_action_to_execute(ar, log, action_synonyms, verb, objects, modifiers, action, specifics):
    assert ar.determine_action_to_execute(verb, objects, modifiers, "en", synonyms_df=action_synonyms) == (
        action, specifics)


def test_the_trace_names_each_run_and_the_final_action(ar, log, action_synonyms):
    ar.determine_action_to_execute("create", ["chart of sales"], [[["bar"]]], "en", action_synonyms)
    rule = "_" * 88
    assert log.parts() == [
        ("",), ("action_to_execute", "create"), ("",), ("objects", ["chart of sales"]),
        ("objects_keywords", ["chart_modifier"]), ("not_keyword_objects", ["of", "sales"]), ("",),
        ("object_modifiers_keywords", ["bar"]), ("non_keyword_object_modifiers", []), ("",),
        ("action_specifics", ["chart_modifier", "bar", "of", "sales"]),
        ("",), (rule,), ("action_to_execute:", "chart", ["chart_modifier", "bar", "of", "sales"]), (rule,), ("",)]
    assert all(level == 1 for level, _ in log.lines)


def test_apply_action_with_an_empty_host_answer_is_query(ar, log, action_synonyms, monkeypatch):
    monkeypatch.setattr(ar.apply_options, "apply_action_named_by", lambda keywords: None)
    assert ar.determine_action_to_execute("apply", ["chart"], [], "en", action_synonyms)[0] == "query"


def test_errors_of_keyword_identification_reach_the_caller(ar, log, action_synonyms):
    with pytest.raises(AttributeError):
        ar.determine_action_to_execute(None, [], [], "en", action_synonyms)


@pytest.mark.parametrize("setting, action, verb, expected", [
    (None, "agentic_action", "agentic", False),
    ("false", "agentic_action", "agentic", False),
    ("true", "query", "show", False),
    ("true", "agentic_action", "agentic", True),
    ("true", "agentic_action", "", True),
    ("true", "agentic_action", None, True),
    ("true", "agentic_action", "use agentic", False),
])
def test_answers_agentic_action_deterministically_first(ar, action_synonyms, config_file, setting, action, verb,
                                                        expected):
    config_file({"nlp": {} if setting is None else {"answer_asks_via_deterministic_plan_and_execution": setting}})
    assert ar.answers_agentic_action_deterministically_first(action, verb, "en", action_synonyms) is expected
