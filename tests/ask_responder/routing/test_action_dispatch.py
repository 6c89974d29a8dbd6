"""The executors an action entry reaches: each action's step in a fixed order, every step looking at the action as
the steps before it left it (an "include" takes the earlier sentence's action, a "perform" its fallback)."""
from types import SimpleNamespace

import pytest

from ...sentence_mapper.answer_store import store  # noqa: F401 - fixture
from .routing_helpers import nlp_config  # noqa: F401 - fixture


def stored_schema(action):
    return SimpleNamespace(sentence_action_to_execute=action, sentence_action_specifics=[],
                           sentence_executable_command="SELECT 1", nl_sentence_text="earlier")


@pytest.fixture
def executors(ar, monkeypatch, nlp_config):
    state = SimpleNamespace(ran=[], fallback=None)
    ran = state.ran

    def query(self, entity, action, schemas, text, doc, **kw):
        ran.append(("query", action, kw.get("view_type"), "SVO_structure_sequence" in kw))
        return doc, kw["LLM_SmartDataLake"], kw["DF_DataLake"], kw["vq_render_views_content"], 1

    def perform(self, entity, action, schemas, text, doc, **kw):
        ran.append(("perform", action))
        return {}, True, state.fallback, doc, kw["LLM_SmartDataLake"], kw["DF_DataLake"], kw["vq_render_views_content"]

    def info(self, entity, command, *args, **kw):
        ran.append(("info", command))
        return ""

    monkeypatch.setattr(ar, "execute_query_type_commands", query)
    monkeypatch.setattr(ar, "execute_perform_type_commands", perform)
    monkeypatch.setattr(ar, "execute_info_type_commands", info)
    return state


@pytest.mark.parametrize("action, earlier_action, fallback, expected", [
    ("query", None, None, [("query", "query", None, True)]),
    # the earlier sentence's action, run by that action's step alone
    ("include", "chart", None, [("query", "chart", None, False)]),
    ("include", "query", None, [("query", "query", None, True)]),
    ("export", None, None, [("query", "export", "csvexport", False)]),
    ("edit", None, None, [("query", "edit", "editable-table", False)]),
    ("learn", None, None, [("query", "learn", None, False)]),
    # a fallback reaches the steps after the perform step only
    ("perform", None, "play", [("perform", "perform"), ("info", "play ")]),
    ("perform", None, "export", [("perform", "perform")]),
    ("perform", None, None, [("perform", "perform")]),
])
def test_each_action_reaches_its_executor_in_order(ar, store, sample_schema, synonyms_df, executors, action,
                                                   earlier_action, fallback, expected):
    executors.fallback = fallback
    earlier = [[stored_schema(earlier_action)]] if earlier_action else []
    types, attributes, relations = sample_schema
    text = "the stored question"
    ar.parse_and_execute_actions_for_a_sentence_via_vq_or_llm(
        None, store.sentence(text), text, "", [], ar.native_data_access_dialect, None, types, attributes, relations,
        synonyms_df, None, "en", earlier, existing_SRO_sentence_schemas_in_one_sentence=[stored_schema(action)],
        vq_render_views_content=[])
    assert executors.ran == expected
