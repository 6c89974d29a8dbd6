"""The host's agent tool classes: LangChain tools that forward the agent's arguments to the core's functions."""
import json

import pandas as pd
import pytest
from langchain_core.messages import AIMessage, HumanMessage, ToolMessage
from langchain_core.tools import BaseTool

from zorvane.modules.nlp.nlp_chat_logic import nlp_agent_tool_classes as classes
from zorvane.modules.nlp.nlp_chat_logic.NLSentence_actions_execution import (
    extract_results_from_langgraph_agent_messages)
from zorvane.modules.nlp.nlp_chat_logic.named_dataset_registry import NamedDatasetRegistry


@pytest.fixture(scope="module")
def ar():
    from zorvane.modules.nlp.nlp_chat_logic import ask_responder

    return ask_responder


@pytest.fixture
def core_calls(ar, monkeypatch):
    """Replace the core functions the tools forward to; keep each call's arguments."""
    calls = []

    def replace(name, result):
        def fake(*args, **kwargs):
            calls.append((name, args, kwargs))
            return result
        monkeypatch.setattr(ar, name, fake)

    replace("run_ask_to_answer_query_requests_via_llm_tool_impl", '{"llm_response": "3 rows"}')
    replace("parse_and_answer_NL_asks_for_an_ask_via_llm", {"answer_view_content": "<p>Churn is loss.</p>"})
    replace("parse_and_answer_NL_asks_via_pandasai", ({"answer_view_content": "<p>7</p>"}, True))
    replace("get_all_database_names", ["sample", "music"])
    replace("get_current_database_name", "sample")
    replace("run_available_requests_tool_impl", "Available requests related to 'x': y")
    return calls


REGISTRY = NamedDatasetRegistry()
REGISTRY.append(pd.DataFrame({"n": [1, 2]}))


@pytest.mark.parametrize("build, arguments, result, forwarded", [
    (lambda: classes.ask_to_answer_query_requests_via_llm_tool("caller"),
     {"database_asks": "list the customers", "database_name": "sample"}, '{"llm_response": "3 rows"}',
     ("run_ask_to_answer_query_requests_via_llm_tool_impl", ["list the customers", "sample"], {})),
    (lambda: classes.parse_and_answer_NL_asks_for_an_ask_via_llm_tool(
        "caller", shown_by_default=True, render_vq_commands_results=False, LLM_SmartDataLake=REGISTRY),
     {"nl_asks_sentence": "what is churn?"}, "Churn is loss.",
     ("parse_and_answer_NL_asks_for_an_ask_via_llm", ["what is churn?"],
      {"shown_by_default": True, "render_vq_commands_results": False, "entity": None,
       "LLM_SmartDataLake": REGISTRY})),
    (lambda: classes.answer_asks_via_pandasai_tool("caller", REGISTRY), {"request": "how many rows?"}, "7",
     ("parse_and_answer_NL_asks_via_pandasai", [None, REGISTRY, "how many rows?"], {})),
    (lambda: classes.get_all_database_names_tool("caller"), {}, '["sample", "music"]',
     ("get_all_database_names", [], {})),
    (lambda: classes.get_current_database_name_tool("caller"), {}, "sample", ("get_current_database_name", [], {})),
])
def test_a_tool_forwards_its_arguments_to_the_core_as_the_calling_object(core_calls, build, arguments, result,
                                                                      forwarded):
    tool = build()
    assert isinstance(tool, BaseTool) and tool.calling_class == "caller"
    assert tool.invoke(arguments) == result
    [(name, args, kwargs)] = core_calls
    assert (name, list(args[1:]), kwargs) == forwarded and args[0] is tool
    assert tool.related("is_instance_of").rowcount == 0


def test_the_database_ask_tool_hands_its_answer_straight_to_the_user(core_calls):
    tool = classes.ask_to_answer_query_requests_via_llm_tool(None)
    assert tool.return_direct is True
    assert set(tool.args) == {"database_asks", "database_name"}


def test_a_dataset_is_queried_by_its_name(core_calls):
    tool = classes.query_dataset_tool(None, REGISTRY)
    assert tool.invoke({"dataset_name": "dataset_1", "request": "sum of n"}) == "7"
    [(_, args, _)] = core_calls
    assert args[0] is tool and args[1] is None and args[2][0] is REGISTRY.get("dataset_1") and args[3] == "sum of n"
    assert tool.invoke({"dataset_name": "nope", "request": "x"}) == "No dataset named 'nope'. Published datasets: dataset_1."


def test_the_entity_type_tool_describes_a_table(sample_schema):
    types, attributes, relations = sample_schema
    tool = classes.provide_information_about_an_entity_type_tool(None, "", None, types, attributes, relations, None,
                                                                 sentence_executable_command_type="SQL")
    info = tool.invoke({"entity_type_name": "customers"})
    assert info.startswith("customers: attributes ") and "city" in info and "orders" in info
    assert tool.invoke({"entity_type_name": "unicorns"}).startswith("No entity type named 'unicorns'. ")


def test_the_catalogue_lists_its_own_requests_whole(ar, monkeypatch, config_file):
    config_file({"nlp": {"answer_asks_about_results_with_LLM_engine": "false",
                         "answer_asks_via_pandasai_when_used_as_agent_tool": "false"}})
    tools = ar.create_agent_tools(None)
    [requests] = [t for t in tools if t.name == "available_requests_tool"]
    assert requests.available_tools is tools and tools[-1].name == "submit_final_answer"
    listed = requests.invoke({"topic": "final answer"})
    assert listed.startswith("Available requests related to 'final answer': ALWAYS call this tool")
    assert [t.name for t in tools[:5]] == ["parse_and_answer_NL_asks_for_an_ask_via_llm_tool",
                                           "get_all_database_names_tool", "ask_to_answer_query_requests_via_llm_tool",
                                           "ask_asks_about_documents_to_llm", "get_date_of_today_tool"]


@pytest.mark.parametrize("tool_output, answer, success, has_answer", [
    ('{"llm_response": "| name |", "database_name": "sample", "sql_query": "SELECT 1"}',
     {"llm_response": "| name |", "database_name": "sample", "sql_query": "SELECT 1"}, True, True),
    ('{"llm_response": "No results were found.", "database_name": "sample", "sql_query": "SELECT 1", '
     '"has_answer": false}', None, True, False),
    ("No valid database is currently available", "No valid database is currently available", True, True),
    ("", "", False, False),
])
def test_a_run_ending_on_a_tool_output_answers_with_it(tool_output, answer, success, has_answer):
    messages = [HumanMessage("who buys by the Seine"),
                AIMessage("", tool_calls=[{"name": "ask_to_answer_query_requests_via_llm_tool", "args": {},
                                           "id": "c1"}]),
                ToolMessage(tool_output, tool_call_id="c1", name="ask_to_answer_query_requests_via_llm_tool")]
    got = extract_results_from_langgraph_agent_messages(messages, "last step")
    assert (got[1], got[6], got[5]) == (success, has_answer, "last step")
    if answer is not None:
        assert got[0] == answer
    assert got[3] == (pytest.approx(0.6) if has_answer else 0.0)


def test_a_final_answer_call_still_answers_when_the_run_ends_with_the_model():
    messages = [AIMessage("", tool_calls=[{"name": "submit_final_answer", "id": "c2",
                                           "args": {"answer": "42", "has_answer": True, "confidence": 0.9}}])]
    got = extract_results_from_langgraph_agent_messages(messages, "")
    assert (got[0], got[1], got[3], got[6]) == ("42", True, 0.9, True)
