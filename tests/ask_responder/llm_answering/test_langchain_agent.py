"""The LangChain tool-calling agent: its per-chat memory, the reading of its final answer and its run."""
import threading
import time
from types import SimpleNamespace

import pytest
from langchain_classic.agents.output_parsers.tools import ToolAgentAction
from langchain_classic.memory import (ConversationBufferMemory, ConversationBufferWindowMemory,
                                      ConversationSummaryBufferMemory)
from langchain_core.agents import AgentAction
from langchain_core.language_models.fake_chat_models import FakeListChatModel
from langchain_core.tools import tool

from ..scripted_models import final_answer, scripted, text, tool_call


# --------------------------------------------------------------------------- memory

@pytest.mark.parametrize("window, limit, kind", [
    (3, 1000, ConversationBufferWindowMemory),
    (None, 1000, ConversationSummaryBufferMemory),
    (None, None, ConversationBufferMemory),
])
def test_the_kind_of_memory(ar, window, limit, kind):
    memory = ar.create_agent_conversational_memory(FakeListChatModel(responses=["s"]), window, limit)
    assert type(memory) is kind
    assert memory.memory_key == "chat_history" and memory.output_key == "output"
    if window is not None:
        assert memory.k == window and memory.return_messages is True
    if kind is ConversationSummaryBufferMemory:
        assert memory.max_token_limit == 1000 and memory.return_messages is True


def test_memories_belong_to_one_chat(ar, chat_model, monkeypatch):
    seen = []

    def handler(executor, text_):
        seen.append(executor.memory)
        return {"intermediate_steps": [(AgentAction("t", {}, ""), "x")]}

    monkeypatch.setattr(ar, "handle_agent_request_with_user_clarifications", handler)
    monkeypatch.setattr(ar, "langchain_agent_memory", None)
    chat_model(scripted())

    class Sentence:
        def __init__(self, eid, chat_id=None):
            self.eid, self.chat_id = eid, chat_id

    def ask(entity, window=3):
        ar.ask_to_answer_requests_via_langChain_agent(None, entity, "q", [], agent_iterations_memory=window)
        return seen[-1]

    first = ask(Sentence(1, chat_id="A"))
    assert ask(Sentence(2, chat_id="A")) is first          # the same chat keeps its conversation
    other = ask(Sentence(3, chat_id="B"))
    assert other is not first                               # another chat never sees it
    assert ask(Sentence(4)) is not ask(Sentence(5))         # a sentence without a chat is its own conversation
    assert ask(Sentence(6, chat_id="A"), window=5) is not first and seen[-1].k == 5
    # Outside any agent run there is no chat: every call gets a memory of its own.
    assert (ar.get_or_create_langchain_agent_memory(None, 3, None)
            is not ar.get_or_create_langchain_agent_memory(None, 3, None))


def test_chats_asking_at_once_on_a_cold_process_each_keep_their_memory(ar, chat_model, monkeypatch):
    kept, start = {}, threading.Barrier(8)

    def handler(executor, text_):
        kept[text_] = executor.memory
        return {"intermediate_steps": [(AgentAction("t", {}, ""), "x")]}

    real = ar.create_agent_conversational_memory

    def slow_constructor(*args):
        time.sleep(0.01)  # other threads run meanwhile, as while a real memory is built
        return real(*args)

    monkeypatch.setattr(ar, "handle_agent_request_with_user_clarifications", handler)
    monkeypatch.setattr(ar, "create_agent_conversational_memory", slow_constructor)
    monkeypatch.setattr(ar, "langchain_agent_memory", None)
    chat_model(scripted())

    def ask(n):
        start.wait(timeout=30)
        entity = SimpleNamespace(eid=n, chat_id=f"chat {n}")
        ar.ask_to_answer_requests_via_langChain_agent(None, entity, f"q{n}", [], agent_iterations_memory=3)

    threads = [threading.Thread(target=ask, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert sorted(ar.langchain_agent_memory) == sorted(f"chat-chat {n}" for n in range(8))
    # Each chat's next run finds the memory its first run wrote to.
    for n in range(8):
        assert ar.langchain_agent_memory[f"chat-chat {n}"] is kept[f"q{n}"]


# --------------------------------------------------------------------------- results extraction

def final(args):
    return ToolAgentAction(tool="submit_final_answer", tool_input=args, log="", tool_call_id="f", message_log=[])


def search(query="x"):
    return ToolAgentAction(tool="search", tool_input={"query": query}, log="", tool_call_id="s", message_log=[])


ARGS = {"answer": "A", "has_answer": True, "confidence": 0.9, "citations": ["C"], "follow_ups": ["F"]}


@pytest.mark.parametrize("steps, expected", [
    ([(search(), "R"), (final(ARGS), "done")], ("A", True, ["C"], 0.9, ["F"], "R")),
    ([(search(), "R"), (final(repr(ARGS)), "done")], ("A", True, ["C"], 0.9, ["F"], "R")),
    ([(search(), "R"), (final({"answer": "A", "has_answer": False, "confidence": 0.0}), "d")],
     ("A", False, [], 0.0, [], "R")),
    ([(final(dict(ARGS, answer="first")), "d"), (search(), "R"), (final(dict(ARGS, answer="later")), "d")],
     ("later", True, ["C"], 0.9, ["F"], "R")),
    ([(search(), "[1, 2]"), (final(ARGS), "d")], ("A", True, ["C"], 0.9, ["F"], [1, 2])),
    ([(search(), "{'k': 1}"), (final(ARGS), "d")], ("A", True, ["C"], 0.9, ["F"], {"k": 1})),
    ([(search(), 5), (final(ARGS), "d")], ("A", True, ["C"], 0.9, ["F"], "5")),
    ([(search(), {"k": 1}), (final(ARGS), "d")], ("A", True, ["C"], 0.9, ["F"], {"k": 1})),
    ([(search(), "T")], ("T", True, [], 1, [], "caller's")),
    ([(search(), "")], ("No answer provided.", False, [], 0, [], "caller's")),
    ([(search(), "R"), (final("not a literal {"), "d")], ({"answer": "not a literal {"}, True, [], 1, [], "caller's")),
    (["not a step", (search(), "R"), (final(ARGS), "d")], ("A", True, ["C"], 0.9, ["F"], "R")),
])
def test_results_extraction(ar, steps, expected):
    assert ar.extract_results_from_langchain_agent_messages(steps, "caller's") == expected


@pytest.mark.parametrize("steps, error", [
    ([], IndexError),
    ([(search(), "R"), (final({"answer": "A", "has_answer": True}), "d")], KeyError),
])
def test_results_extraction_errors_reach_the_caller(ar, steps, error):
    with pytest.raises(error):
        ar.extract_results_from_langchain_agent_messages(steps, "")


# --------------------------------------------------------------------------- run

@tool
def count_orders(day: str) -> str:
    """Count the orders of a day."""
    return f"{day}: 12 orders"


def _clarifications(executor, user_input):
    result = executor.invoke({"input": user_input})
    return {"status": "success", "input": result["input"], "output": result["output"],
            "intermediate_steps": result["intermediate_steps"]}


def test_a_run_with_tools_memory_and_the_final_answer(ar, log, chat_model, monkeypatch):
    monkeypatch.setattr(ar, "handle_agent_request_with_user_clarifications", _clarifications)
    monkeypatch.setattr(ar, "langchain_agent_memory", None)
    model = chat_model(scripted(
        tool_call("count_orders", {"day": "2024-01-02"}),
        final_answer("12 orders were placed.", confidence=0.375, follow_ups=["Show me the orders"]),
        text("done"),
        final_answer("Still 12.", confidence=0.125), text("done")))

    class Sentence:
        eid, chat_id = 7, "orders-chat"

    result = ar.ask_to_answer_requests_via_langChain_agent(None, Sentence(), "orders on 2024-01-02?",
                                                           [count_orders, ar.submit_final_answer],
                                                           agent_iterations_memory=3)
    results, answer, success, confidence, citations, follow_ups, steps, final_step, error = result
    assert (answer, success, confidence, follow_ups, final_step, error) == (
        "12 orders were placed.", True, 0.375, ["Show me the orders"], "2024-01-02: 12 orders", False)
    assert "<th>Answer Confidence</th><td>38%</td>" in steps
    assert "This answer was provided by the Chain agent:" in steps
    system = model.seen[0][0].content
    assert "The tools available are: ['count_orders', 'submit_final_answer']" in system
    # The next ask of the chat carries the conversation so far.
    second = ar.ask_to_answer_requests_via_langChain_agent(None, Sentence(), "and now?", [ar.submit_final_answer],
                                                           agent_iterations_memory=3)
    assert second[3] == 0.125 and "<td>12%</td>" in second[6]
    history = [m.content for m in model.seen[3][1:-1]]
    assert "orders on 2024-01-02?" in history and "done" in history


def test_no_model_configured(ar, log, chat_model):
    chat_model(None)
    result = ar.ask_to_answer_requests_via_langChain_agent(None, None, "q", [])
    results, answer, success, confidence, citations, follow_ups, steps, final_step, error = result
    assert (results, answer, success, confidence, citations, follow_ups, final_step, error) == (
        None, ar.NLP_NO_LLM_CONFIGURED_FALLBACK, False, 0, [], [], "", True)
    assert steps.startswith("<h4>Answer References:</h4><hr>") and steps.endswith("<hr>")
