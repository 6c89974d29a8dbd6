"""A model's answer is shown, and stored for replay, as text: markup it writes never becomes the view's markup."""
import json
import re

import pytest
from langchain_core.language_models.fake_chat_models import FakeListChatModel
from langchain_core.tools import tool

from zorvane.modules.nlp.nlp_agentic_logic import confidence_reporting

from ..scripted_models import final_answer, scripted, text, tool_call

IMG = "<img src=x onerror=alert(1)>"
LINK = "<a href=javascript:alert(2)>open</a>"
SCRIPT = "<script>alert(3)</script>"
RAW_MARKUP = re.compile(r"<\s*(img|a|script)\b", re.IGNORECASE)


def shown_as_text(html, *attacks):
    """No attack is markup in `html`, and each one is there as escaped text."""
    assert not RAW_MARKUP.search(html), html
    for attack in attacks:
        assert attack.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;") in html


def stored_view(store, sentence_text):
    [row] = [row for row in store.answers() if row["nl_sentence"] == sentence_text]
    content = json.loads(row["nl_answer_content_json"])
    return content["answer_view_content"] + content["steps_view_content"]


@tool
def lookup_orders(day: str) -> str:
    """Look up the orders of a day."""
    return f"{day}: {SCRIPT}"


@pytest.fixture
def agent_settings(config_file):
    config_file({"nlp": {"use_agentic_planner_and_deterministic_executor": "false", "use_workflow_agent": "true",
                         "use_db_query_in_nlp_if_available_for_agents": "true", "use_langGraph_agent": "true",
                         "max_agent_execution_retries": "0"},
                 "LLM": {"llm_verbose": "false", "agent_iterations_memory": "None", "max_token_limit": "5000"}})


def test_an_agent_answer_its_citations_follow_ups_and_tool_output_are_text(ar, log, chat_model, agent_settings,
                                                                            store):
    chat_model(scripted(
        tool_call("lookup_orders", {"day": "monday"}),
        final_answer(f"Orders: {IMG}", confidence=0.9,
                     citations=[{"source_id": 1, "quote": LINK}, f"see {IMG}"], follow_ups=[LINK, IMG]),
        text("done")))
    ask = "orders of monday"
    sentence = store.sentence(ask)
    answer = ar.ask_to_answer_requests_via_agent(None, sentence, ask, [lookup_orders, ar.submit_final_answer])
    shown_as_text(answer["answer_view_content"], IMG, LINK)
    shown_as_text(answer["steps_view_content"], SCRIPT)
    shown_as_text(stored_view(store, ask), IMG, LINK, SCRIPT)
    # The stored answer is what a later ask of the same sentence replays.
    again = ar.ask_to_answer_requests_via_agent(None, sentence, ask, [])
    assert again["answer_view_content"] == answer["answer_view_content"]


@pytest.fixture
def no_documents(ar, monkeypatch):
    monkeypatch.setattr(ar, "documents_capability_is_available", lambda: False)


@pytest.mark.parametrize("rendering_fails", [False, True])
def test_a_direct_answer_is_text_also_when_its_rendering_fails(ar, log, chat_model, store, monkeypatch, no_documents,
                                                               rendering_fails):
    if rendering_fails:
        def broken(*args, **kwargs):
            raise RuntimeError("renderer down")

        monkeypatch.setattr(ar, "render_results_details_header", broken)
    chat_model(scripted(tool_call("RichAgentAnswer", {"answer": f"{IMG} and {LINK}", "has_answer": True})))
    ask = f"direct answer, rendering fails: {rendering_fails}"
    answer = ar.parse_and_answer_NL_asks_for_an_ask_via_llm(None, ask, entity=store.sentence(ask))
    shown_as_text(answer["answer_view_content"], IMG, LINK)
    shown_as_text(stored_view(store, ask), IMG, LINK)


def test_the_langchain_agent_shows_citations_and_follow_ups_as_text(ar, log, chat_model, monkeypatch):
    def clarifications(executor, user_input):
        result = executor.invoke({"input": user_input})
        return {"status": "success", "input": result["input"], "output": result["output"],
                "intermediate_steps": result["intermediate_steps"]}

    monkeypatch.setattr(ar, "handle_agent_request_with_user_clarifications", clarifications)
    monkeypatch.setattr(ar, "langchain_agent_memory", None)
    chat_model(scripted(tool_call("lookup_orders", {"day": "friday"}),
                        final_answer(IMG, confidence=0.5, citations=[LINK], follow_ups=[IMG]), text("done")))
    result = ar.ask_to_answer_requests_via_langChain_agent(None, None, "orders of friday",
                                                           [lookup_orders, ar.submit_final_answer],
                                                           agent_iterations_memory=3)
    assert result[1] == IMG and result[8] is False
    shown_as_text(result[6], IMG, LINK, SCRIPT)


class _Lake:
    """Stands for the dataframe library: answers every question with the scripted value."""

    def __init__(self, answer):
        self.answer = answer

    def __call__(self, tables, config=None):
        return self

    def chat(self, text_):
        return self.answer


@pytest.mark.parametrize("reformat", [True, False])
def test_a_dataframe_answer_is_stored_as_text(ar, log, chat_model, store, monkeypatch, config_file, reformat):
    import pandas as pd

    config_file({"nlp": {"use_db_query_in_nlp_if_available_for_pandas_ai": "false", "pandasai_max_retries": "1"}})
    chat_model(FakeListChatModel(responses=["unused"]))
    monkeypatch.setattr(ar, "SmartDatalake", _Lake(f"The best customer is {IMG}"))
    monkeypatch.setattr(confidence_reporting, "compute_pandasai_confidence", lambda answer, answer_dict: 0.7)
    ask = f"best customer, as HTML: {reformat}"
    answer, success = ar.parse_and_answer_NL_asks_via_pandasai(None, store.sentence(ask), [pd.DataFrame({"a": [1]})],
                                                               ask, reformat_answers_as_HTML=reformat)
    assert success
    if reformat:
        shown_as_text(answer["answer_view_content"], IMG)
    else:
        # The caller asked for the library's own value and gets it.
        assert answer["answer_view_content"] == f"The best customer is {IMG}"
    shown_as_text(stored_view(store, ask), IMG)
