"""The fallback order of the router, walked with the answering paths replaced, and the dataset set operation
on a real registry."""
import json

import pandas as pd
import pytest

from zorvane.modules.nlp.nlp_agentic_logic import confidence_reporting
from zorvane.modules.nlp.nlp_chat_logic.named_dataset_registry import NamedDatasetRegistry, nlanswer_datasets

from ...sentence_mapper.answer_store import store  # noqa: F401 - fixture
from .routing_helpers import Paths, nlp_config, route  # noqa: F401 - fixture

UNANSWERABLE = "tell me a joke about unicorns"


@pytest.fixture(autouse=True)
def clean_state(ar, nlp_config):
    ar.SVO_sub_sentences_structures_to_append_to_sentences = []
    confidence_reporting.set_current_answer_retries(0)


@pytest.fixture
def paths(ar, monkeypatch):
    return Paths(ar, monkeypatch)


def registry_with(*frames):
    registry = NamedDatasetRegistry()
    for frame in frames:
        registry.append(frame)
    return registry


def views_of(views):
    return [v["element_to_render_as_view"] for v in views]


SUGGESTION = '<div class="vq-suggestion">Try asking it this way: <i>show the categories</i></div>'


@pytest.mark.parametrize("settings, lake, expected_calls, expected_views", [
    # nothing configured: the no-tools message, then the suggestion
    ({}, (), [], ["message", SUGGESTION]),
    # the dataframe path answers: two non-empty views of three; agents and LLM are skipped
    ({"answer_asks_via_pandasai": "true", "answer_asks_via_llm": "true"}, "lake",
     ["parse_and_answer_NL_asks_via_pandasai"], ["<p>df 1</p>", "<p>df 2</p>", SUGGESTION]),
    # an empty lake skips the dataframe path
    ({"answer_asks_via_pandasai": "true", "answer_asks_via_llm": "true"}, (),
     ["parse_and_answer_NL_asks_for_an_ask_via_llm"], ["<p>llm</p>", SUGGESTION]),
    # agents come before the LLM, through either agent setting
    ({"use_workflow_agent": "true", "answer_asks_via_llm": "true"}, (),
     ["create_agent_tools", "ask_to_answer_requests_via_agent"], ["<p>agent</p>", SUGGESTION]),
    ({"use_agentic_planner_and_deterministic_executor": "true"}, (),
     ["create_agent_tools", "ask_to_answer_requests_via_agent"], ["<p>agent</p>", SUGGESTION]),
])
def test_an_unanswered_sentence_walks_the_order(ar, store, sample_schema, synonyms_df, nlp_config, paths,
                                               settings, lake, expected_calls, expected_views):
    nlp_config(**settings)
    registry = registry_with(pd.DataFrame({"a": [1]})) if lake == "lake" else lake
    views = []
    route(ar, store.sentence(UNANSWERABLE), UNANSWERABLE, sample_schema, synonyms_df, LLM_SmartDataLake=registry,
          vq_render_views_content=views)
    assert paths.calls == expected_calls
    shown = ["message" if "No tools are configured" in v else v for v in views_of(views)]
    assert shown == expected_views


def test_an_answer_dict_is_appended_with_its_support_confidence_and_tokens(ar, store, sample_schema, synonyms_df,
                                                                          nlp_config, paths):
    nlp_config(answer_asks_via_llm="true")
    entity = store.sentence(UNANSWERABLE)
    views = []
    route(ar, entity, UNANSWERABLE, sample_schema, synonyms_df, vq_render_views_content=views)
    first = views[0]
    assert first == {"sentence_ask_text": "", "element_to_render_as_view": "<p>llm</p>",
                     "element_support_content": "<p>steps</p>", "maximum_columns_per_row": 2,
                     "answer_confidence": 0.8, "saved_input_tokens": 1, "saved_output_tokens": 2,
                     "consumed_input_tokens": 3, "consumed_output_tokens": 4}
    (args, kwargs), = paths.recorders["parse_and_answer_NL_asks_for_an_ask_via_llm"].calls
    assert args == (None, UNANSWERABLE)
    assert kwargs == {"shown_by_default": True, "render_vq_commands_results": True, "entity": entity,
                      "LLM_SmartDataLake": ()}


def test_inside_an_agent_tool_call_the_agents_are_not_asked(ar, store, sample_schema, synonyms_df, nlp_config, paths):
    nlp_config(use_workflow_agent="true", answer_asks_via_llm="true")
    token = ar._inside_agentic_tool_call_var.set(True)
    try:
        route(ar, store.sentence(UNANSWERABLE), UNANSWERABLE, sample_schema, synonyms_df, vq_render_views_content=[])
    finally:
        ar._inside_agentic_tool_call_var.reset(token)
    assert paths.calls == ["parse_and_answer_NL_asks_for_an_ask_via_llm"]


def test_a_failing_path_is_logged_and_the_router_returns(ar, store, sample_schema, synonyms_df, nlp_config, log,
                                                                monkeypatch):
    nlp_config(use_workflow_agent="true")

    def failing(*args, **kwargs):
        raise RuntimeError("the tool catalogue failed")

    monkeypatch.setattr(ar, "create_agent_tools", failing)
    views = []
    result = route(ar, store.sentence(UNANSWERABLE), UNANSWERABLE, sample_schema, synonyms_df,
                   vq_render_views_content=views)
    assert result[9] is views and views_of(views) == [SUGGESTION]
    assert log.has("An error has occurred in parse_and_execute_actions_for_a_sentence_via_VQ, delegate responding "
                   "the ask.")


def test_an_answered_sentence_goes_down_no_path(ar, store, sample_schema, synonyms_df, nlp_config, paths):
    nlp_config(answer_asks_via_llm="true", use_workflow_agent="true")
    views = []
    route(ar, store.sentence("list the customers in Paris"), "list the customers in Paris", sample_schema,
          synonyms_df, vq_render_views_content=views)
    assert paths.calls == [] and len(views) == 1


@pytest.mark.parametrize("action, expected_calls", [
    # prior responses: the dataframe path even after a native answer, never agents or LLM
    ("from_prior_conversation_responses_action", ["parse_and_answer_NL_asks_via_pandasai"]),
    # agentic: the dataframe path is skipped, the agents answer
    ("agentic_action", ["create_agent_tools", "ask_to_answer_requests_via_agent"]),
])
def test_agentic_and_prior_response_actions(ar, store, sample_schema, synonyms_df, nlp_config, monkeypatch, action,
                                            expected_calls):
    nlp_config(answer_asks_via_pandasai="true", use_workflow_agent="true", answer_asks_via_llm="true")
    paths = Paths(ar, monkeypatch, pandasai_answers=False)
    monkeypatch.setattr(ar, "determine_action_to_execute", lambda *args, **kwargs: (action, []))
    route(ar, store.sentence(UNANSWERABLE), UNANSWERABLE, sample_schema, synonyms_df,
          LLM_SmartDataLake=registry_with(pd.DataFrame({"a": [1]})), vq_render_views_content=[])
    assert paths.calls == expected_calls


def test_punctuation_only_reaches_neither_agents_llm_nor_message(ar, store, sample_schema, synonyms_df, nlp_config,
                                                                 paths):
    nlp_config(answer_asks_via_llm="true")
    views = []
    route(ar, store.sentence("?!"), "?!", sample_schema, synonyms_df, structures=[], vq_render_views_content=views)
    assert paths.calls == [] and views == []


def test_rendering_off_appends_only_the_suggestion(ar, store, sample_schema, synonyms_df, nlp_config, paths):
    nlp_config(answer_asks_via_llm="true")
    views = []
    route(ar, store.sentence(UNANSWERABLE), UNANSWERABLE, sample_schema, synonyms_df, render_vq_commands_results=False,
          vq_render_views_content=views)
    assert paths.calls == ["parse_and_answer_NL_asks_for_an_ask_via_llm"] and views_of(views) == [SUGGESTION]


# --------------------------------------------------------------------------- dataset set operation

def test_a_set_operation_of_published_datasets_is_published_recorded_and_shown(ar, store, sample_schema, synonyms_df,
                                                                              nlp_config, paths):
    nlp_config(answer_asks_via_llm="true")
    registry = registry_with(pd.DataFrame({"city": ["Paris", "Rome"]}), pd.DataFrame({"city": ["Rome", "Oslo"]}))
    text = "intersect dataset_1 and dataset_2"
    entity = store.sentence(text)
    views = []

    route(ar, entity, text, sample_schema, synonyms_df, LLM_SmartDataLake=registry, vq_render_views_content=views)

    assert registry.names() == ["dataset_1", "dataset_2", "dataset_3"]
    assert registry.get("dataset_3")["city"].tolist() == ["Rome"]
    assert registry.metadata("dataset_3")["source_method"] == confidence_reporting.METHOD_DATASET_SET_OPERATION
    assert paths.calls == []  # answered: the later paths are skipped
    [view] = views
    assert view["element_to_render_as_view"].startswith(
        '<p>Intersect of dataset_1, dataset_2 -> published as "dataset_3" (1 rows).</p>')
    assert "Published As" in view["element_support_content"] and view["answer_confidence"] == 1.0
    [answer] = store.answers()
    assert answer["answer_confidence"] == 1.0
    assert answer["answering_method"] == confidence_reporting.METHOD_DATASET_SET_OPERATION
    assert list(json.loads(answer["nl_answer_content_json"])) == ["answer_view_content", "steps_view_content"]
    assert nlanswer_datasets(answer["eid"]) == {"published": ["dataset_3"], "consumed": ["dataset_1", "dataset_2"]}


def test_set_operation_values_from_users_are_escaped(ar, store, sample_schema, synonyms_df, monkeypatch):
    registry = registry_with()
    monkeypatch.setattr(ar, "try_execute_dataset_set_operation", lambda *args, **kwargs: (
        "<script>x</script>", pd.DataFrame({"a": []}), ["<b>one</b>", "two"]))
    registry.set_pending_name("<i>mine</i>")
    views = []
    route(ar, store.sentence("zz"), "zz", sample_schema, synonyms_df, structures=[], LLM_SmartDataLake=registry,
          vq_render_views_content=views)
    shown = views[0]["element_to_render_as_view"]
    assert "<script>" not in shown and "<b>one" not in shown and "<i>mine" not in shown
    assert "&lt;script&gt;x&lt;/script&gt; of &lt;b&gt;one&lt;/b&gt;, two" in shown and "(0 rows)" in shown


def test_a_set_operation_that_is_not_one_leaves_the_sentence_open(ar, store, sample_schema, synonyms_df, nlp_config,
                                                                  paths):
    nlp_config(answer_asks_via_llm="true", named_dataset_registry_enabled=None)
    registry = registry_with(pd.DataFrame({"city": ["Paris"]}))
    route(ar, store.sentence(UNANSWERABLE), UNANSWERABLE, sample_schema, synonyms_df, LLM_SmartDataLake=registry,
          vq_render_views_content=[])
    assert registry.names() == ["dataset_1"] and paths.calls == ["parse_and_answer_NL_asks_for_an_ask_via_llm"]


def test_the_order_reaches_the_real_direct_answer_of_the_chat_model(ar, store, sample_schema, synonyms_df, nlp_config,
                                                                    chat_model, monkeypatch):
    from ..scripted_models import scripted, tool_call

    nlp_config(answer_asks_via_llm="true")
    monkeypatch.setattr(ar, "documents_capability_is_available", lambda: False)
    chat_model(scripted(tool_call("RichAgentAnswer", {"answer": "Unicorns tell no jokes.", "has_answer": True})))
    entity = store.sentence(UNANSWERABLE)
    views = []
    route(ar, entity, UNANSWERABLE, sample_schema, synonyms_df, vq_render_views_content=views)
    assert "Unicorns tell no jokes." in views[0]["element_to_render_as_view"]
    assert [a["answering_method"] for a in store.answers()] == [confidence_reporting.METHOD_DIRECT_LLM]
    assert store.sentence_links() == [(entity.eid, store.answers()[0]["eid"])]
