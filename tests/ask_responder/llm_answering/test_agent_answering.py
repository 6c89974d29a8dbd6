"""The agent path: planner confidence, the LangGraph run in its three branches and the answering entry."""
import json

import pytest
from langchain_core.tools import tool

from zorvane.modules.nlp.nlp_agentic_logic import confidence_reporting, plan_savings

from ..scripted_models import final_answer, scripted, text, tool_call

PLANNER = "agentic_planner_deterministic_executor"


@tool
def count_customers(region: str) -> str:
    """Count the customers of a region."""
    return f"{region}: 42 customers"


class Sentence:
    eid = 4242
    nl_sentence_language = "en"
    show_nl_sentence_composition = False


# --------------------------------------------------------------------------- planner confidence

@pytest.mark.parametrize("results, success, answer, expected_confidence, method_stamped", [
    (None, True, "a", None, False),
    ([], True, "a", None, False),
    ("text", True, "a", None, False),
    ({}, False, "a", None, False),
    ({}, True, "a", 0.8, True),                                                  # configured default plan confidence
    ({"plan_confidence_score": 0.0}, True, "a", 0.0, True),
    ({"route_decision": "deterministic"}, False, "a", 1.0, True),
    ({"route_decision": "deterministic", "execution_confidence": 0.9}, True, "", 0.1, True),
    ({"route_decision": "deterministic", "execution_confidence": 0.05}, True, None, 0.05, True),
    ({"route_decision": "deterministic"}, True, "Error: table not found", 0.1, True),
    ({"route_decision": "deterministic"}, True, {"rows": 3}, 1.0, True),
])
def test_planner_result_confidence(ar, results, success, answer, expected_confidence, method_stamped):
    method, method_type, confidence, tokens, savings = ar.stamp_confidence_for_agentic_planner_result(
        results, success, {"input_tokens": 3, "output_tokens": 1}, answer)
    assert confidence == expected_confidence
    assert (method is not None) == method_stamped
    if method_stamped:
        assert (method, method_type) == ("agentic_plan_deterministic_exec", "probabilistic")
        assert tokens == {"input_tokens": 3, "output_tokens": 1}
    assert (savings is not None) == (isinstance(results, dict) and results.get("route_decision") == "deterministic")


def test_deterministic_route_estimates_savings_against_a_full_agentic_run(ar, monkeypatch):
    asked = []
    monkeypatch.setattr(plan_savings, "estimate_full_agentic_tokens_from_planner",
                        lambda registry, planner, steps: asked.append((planner, steps)) or (500, 80))
    results = {"route_decision": "deterministic", "agentic_planner_tokens": {"input_tokens": 100, "output_tokens": 20},
               "execution_plan": ["a", "b"]}
    *_, savings = ar.stamp_confidence_for_agentic_planner_result(results, True, None, "ok")
    assert asked == [({"agentic_planner_tokens": {"input_tokens": 100, "output_tokens": 20}}, 2)]
    assert (savings["saved_input_tokens"], savings["saved_output_tokens"]) == (400, 60)
    monkeypatch.setattr(plan_savings, "estimate_full_agentic_tokens_from_planner", lambda *a: (1, 2, 3))
    method, _, confidence, _, savings = ar.stamp_confidence_for_agentic_planner_result(
        {"route_decision": "deterministic"}, True, None, "ok")
    assert (method, confidence, savings) == ("agentic_plan_deterministic_exec", 1.0, None)


# --------------------------------------------------------------------------- LangGraph run

def test_general_agent_run_calls_tools_and_ends_with_the_final_answer(ar, log, chat_model):
    model = chat_model(scripted(
        tool_call("count_customers", {"region": "north"}, tokens=(20, 4)),
        final_answer("North has 42 customers.", confidence=0.75, citations=[{"source_id": 1, "quote": "42"}],
                     follow_ups="Show me the south", tokens=(30, 6)),
        text("done", tokens=(5, 1))))
    result = ar.ask_to_answer_requests_via_langGraph_agent(
        None, Sentence(), "how many customers in the north?", [count_customers, ar.submit_final_answer],
        use_agentic_planner_and_deterministic_executor=False, use_workflow_agent=False)
    (results, answer, success, confidence, citations, follow_ups, steps, final_step, error, usage, branch,
     has_answer) = result
    assert (answer, success, confidence, error, branch, has_answer) == (
        "North has 42 customers.", True, 0.75, False, "general_agent", True)
    assert citations == [{"source_id": 1, "quote": "42"}] and follow_ups == ["Show me the south"]
    assert usage == {"input_tokens": 55, "output_tokens": 11}
    assert steps.startswith("<h4>Answer References:</h4><hr>") and "north: 42 customers" in steps
    assert "<th>Answer Confidence</th><td>75%</td>" in steps
    system = model.seen[0][0].content
    assert "The tools available are: ['count_customers', 'submit_final_answer']." in system
    assert system.count(__import__("datetime").date.today().isoformat()) == 2


def test_no_model_configured_gives_the_failure_values(ar, log, chat_model):
    chat_model(None)
    result = ar.ask_to_answer_requests_via_langGraph_agent(None, Sentence(), "anything", [])
    (results, answer, success, confidence, citations, follow_ups, steps, final_step, error, usage, branch,
     has_answer) = result
    assert (results, answer, success, confidence, citations, follow_ups, error, branch, has_answer) == (
        None, ar.NLP_NO_LLM_CONFIGURED_FALLBACK, False, 0, [], [], True, None, False)
    assert usage == {"input_tokens": 0, "output_tokens": 0} and final_step == ""
    assert "This answer was provided by the Workflow Graph agent:" in steps
    assert "<th>Plan Reasoning</th><td></td>" in steps


def test_planner_branch_without_messages_combines_the_confidences(ar, log, chat_model, monkeypatch):
    chat_model(scripted())
    calls = []

    def planner(text, llm, tools, checkpointer=None, fallback_system_prompt=None, agent_config=None):
        calls.append(agent_config)
        return {"answer": "42", "plan_confidence_score": 0.5, "execution_confidence": 0.8,
                "responding_node": "sql_executor", "planner_reasoning": "count rows",
                "_full_run_token_usage": {"input_tokens": 9, "output_tokens": 3}}

    monkeypatch.setattr(ar, "answer_ask_using_agentic_planner_and_deterministic_executor", planner)
    results, answer, success, confidence, *_, steps, final_step, error, usage, branch, has_answer = \
        ar.ask_to_answer_requests_via_langGraph_agent(None, Sentence(), "how many?", [count_customers])
    assert calls == [{"configurable": {"thread_id": "chat-eid-4242"}}]
    assert (answer, confidence, error, branch, has_answer) == ("42", 0.4, False, PLANNER, False)
    assert usage == {"input_tokens": 9, "output_tokens": 3}
    assert "<td>Sql Executor</td>" in steps and "<td>count rows</td>" in steps


def test_planner_that_raises_returns_the_failure_values_with_its_branch(ar, log, chat_model, monkeypatch):
    chat_model(scripted())

    def planner(*args, **kwargs):
        raise RuntimeError("planner exploded")

    monkeypatch.setattr(ar, "answer_ask_using_agentic_planner_and_deterministic_executor", planner)
    results, answer, success, confidence, *_, error, usage, branch, has_answer = \
        ar.ask_to_answer_requests_via_langGraph_agent(None, Sentence(), "how many?", [])
    assert (results, answer, confidence, error, branch) == (None, ar.NLP_NO_ANSWER_FALLBACK, 0, True, PLANNER)


def test_workflow_branch_records_a_baseline_candidate(ar, log, chat_model, monkeypatch):
    chat_model(scripted(tool_call("count_customers", {"region": "east"}, tokens=(12, 3)),
                        final_answer("East has 42.", tokens=(8, 2)), text("done", tokens=(1, 1))))
    upserts = []
    monkeypatch.setattr(plan_savings, "upsert_candidate_plan", lambda *a, **k: upserts.append((a, k)))
    result = ar.ask_to_answer_requests_via_langGraph_agent(
        None, Sentence(), "customers east?", [count_customers, ar.submit_final_answer],
        use_agentic_planner_and_deterministic_executor=False, use_workflow_agent=True)
    assert result[1] == "East has 42." and result[10] == "workflow_agent"
    [(args, kwargs)] = upserts
    assert args[0] == "count_customers"
    assert kwargs == {"token_key": "full_agentic_tokens", "input_tokens": 21, "output_tokens": 6,
                      "baseline_source": "promoted"}


# --------------------------------------------------------------------------- entry

def run_result(answer="An answer.", success=True, has_answer=True, error=False, branch="workflow_agent",
               confidence=0.7, results=None, tokens=None, steps="<h4>Answer References:</h4><hr>rows"):
    return (results if results is not None else {"messages": []}, answer, success, confidence, ["c1"], ["f1"],
            steps, "final", error, tokens or {"input_tokens": 10, "output_tokens": 4}, branch, has_answer)


@pytest.fixture
def agent_config(config_file):
    def write(**nlp):
        settings = {"use_agentic_planner_and_deterministic_executor": "false", "use_workflow_agent": "true",
                    "use_db_query_in_nlp_if_available_for_agents": "false", "use_langGraph_agent": "true",
                    "max_agent_execution_retries": "1"}
        settings.update({k: str(v) for k, v in nlp.items()})
        return config_file({"nlp": settings, "LLM": {"llm_verbose": "false", "agent_iterations_memory": "None",
                                                     "max_token_limit": "5000"}})

    return write


@pytest.fixture
def runs(ar, monkeypatch):
    """Replace the agent run by a script of run results; keeps the calls."""
    def install(*results):
        queue = list(results)
        calls = []

        def run(*args, **kwargs):
            calls.append(kwargs)
            item = queue.pop(0)
            if isinstance(item, Exception):
                raise item
            return item

        monkeypatch.setattr(ar, "ask_to_answer_requests_via_langGraph_agent", run)
        return calls

    return install


@pytest.mark.parametrize("maximum, results, calls, retry_lines", [
    (None, [run_result(has_answer=False), run_result(has_answer=False)], 2, ["(retry 1 of 1)."]),
    (0, [run_result(has_answer=False)], 1, []),
    (3, [run_result(has_answer=True)], 1, []),
])
def test_the_agent_is_run_again_while_it_reports_no_answer(ar, log, chat_model, agent_config, runs, store, maximum,
                                                           results, calls, retry_lines):
    agent_config()
    chat_model(scripted())
    made = runs(*results)
    sentence = store.sentence(f"retry case {maximum}")
    answer = ar.ask_to_answer_requests_via_agent(None, sentence, f"retry case {maximum}", [],
                                                 max_agent_execution_retries=maximum)
    assert len(made) == calls
    assert made[0] == {"llm_verbose": False, "agent_iterations_memory": None, "max_token_limit": 5000,
                       "use_agentic_planner_and_deterministic_executor": False, "use_workflow_agent": True}
    lines = [t for t in log.texts(1) if "self-reported no answer" in t]
    assert [line[line.index("(retry"):] for line in lines] == retry_lines
    assert answer["answer_view_content"].endswith("<br><h5>Answer Citations</h5><li>c1</li>"
                                                  "<br><h5>Suggested Follow Ups</h5><li>f1</li>")


def test_a_workflow_answer_is_recorded_without_its_confidence_in_the_stored_json(ar, log, chat_model, agent_config,
                                                                                 runs, store, monkeypatch):
    agent_config()
    chat_model(scripted())
    runs(run_result(confidence=0.65, tokens={"input_tokens": 40, "output_tokens": 9}))
    monkeypatch.setattr(confidence_reporting, "_current_request_user",
                        __import__("contextvars").ContextVar("user", default="ada"))
    sentence = store.sentence("how many orders?")
    answer = ar.ask_to_answer_requests_via_agent(None, sentence, "how many orders?", [])
    [row] = [row for row in store.answers() if row["nl_sentence"] == "how many orders?"]
    assert set(json.loads(row["nl_answer_content_json"])) == {"answer_view_content", "steps_view_content",
                                                              "final_step_result"}
    assert (row["answering_method"], row["answer_confidence"]) == ("workflow_agent", 0.65)
    assert (row["consumed_input_tokens"], row["saved_input_tokens"]) == (40, 0)
    assert (answer["answer_confidence"], answer["consumed_input_tokens"], answer["saved_output_tokens"]) == (0.65, 40, 0)
    assert "<th>Answering Method</th><td>workflow_agent</td>" in answer["steps_view_content"]
    assert confidence_reporting.nlsentence_user(sentence.eid) == "ada"


@pytest.mark.parametrize("result", [
    run_result(success=False, has_answer=False, error=True, answer="Sorry, I could not find an answer to this request."),
    run_result(branch=PLANNER, results={"route_decision": "deterministic"}, success=False, answer="Error: no table"),
])
def test_a_failed_attempt_is_not_recorded(ar, log, chat_model, agent_config, runs, store, result):
    agent_config(max_agent_execution_retries=0, use_agentic_planner_and_deterministic_executor="true",
                 use_langGraph_agent="false")
    chat_model(scripted())
    runs(result)
    text_ = f"failing ask {result[1]}"
    sentence = store.sentence(text_)
    ar.ask_to_answer_requests_via_agent(None, sentence, text_, [])
    assert not [row for row in store.answers() if row["nl_sentence"] == text_]


def test_planner_first_then_fallback_attempt_in_the_same_cycle(ar, log, chat_model, agent_config, runs, store):
    agent_config(use_agentic_planner_and_deterministic_executor="true", max_agent_execution_retries=0)
    chat_model(scripted())
    made = runs(RuntimeError("planner failed"),
                run_result(branch=PLANNER, results={"route_decision": "deterministic", "plan_confidence_score": 0.9},
                           answer="7 orders"))
    sentence = store.sentence("orders of today")
    answer = ar.ask_to_answer_requests_via_agent(None, sentence, "orders of today", [])
    assert len(made) == 2
    assert log.has("Exception in agentic planner + deterministic executor branch (falling back to workflow agent):")
    [row] = [row for row in store.answers() if row["nl_sentence"] == "orders of today"]
    assert (row["answering_method"], row["answer_confidence"]) == ("agentic_plan_deterministic_exec", 0.9)
    assert answer["saved_input_tokens"] >= 0 and "consumed_input_tokens" in answer


@pytest.mark.parametrize("first_run, logged", [
    (run_result()[:11], "not enough values to unpack (expected 12, got 11)"),
    (run_result() + ("extra",), "too many values to unpack (expected 12)"),
    (42, "'int' object is not iterable"),
])
def test_a_replaced_run_of_the_wrong_shape_fails_its_attempt_only(ar, log, chat_model, agent_config, runs, store,
                                                                   first_run, logged):
    agent_config(use_agentic_planner_and_deterministic_executor="true", max_agent_execution_retries=0)
    chat_model(scripted())
    # Any sequence of twelve items is a run, a list as well as a tuple.
    made = runs(first_run, list(run_result(branch=PLANNER, results={"route_decision": "deterministic"},
                                           answer="7 orders")))
    text_ = f"orders of a replaced run {logged}"
    sentence = store.sentence(text_)
    ar.ask_to_answer_requests_via_agent(None, sentence, text_, [])
    assert len(made) == 2
    assert log.has("Exception in agentic planner + deterministic executor branch (falling back to workflow agent):")
    assert logged in log.texts(1)
    [row] = [row for row in store.answers() if row["nl_sentence"] == text_]
    assert row["answering_method"] == "agentic_plan_deterministic_exec"


def test_no_key_configured_answers_with_the_no_model_text(ar, log, chat_model, agent_config, runs, store):
    agent_config()
    chat_model(None)
    made = runs()
    sentence = store.sentence("no model here")
    answer = ar.ask_to_answer_requests_via_agent(None, sentence, "no model here", [])
    assert made == []
    assert ar.NLP_NO_LLM_CONFIGURED_FALLBACK in answer["answer_view_content"]
    assert "answer_confidence" not in answer
    assert log.has("An exception occurred while invoking the agent.")
    assert not [row for row in store.answers() if row["nl_sentence"] == "no model here"]


def test_a_stored_answer_is_reused_without_running_the_agent(ar, log, chat_model, agent_config, runs, store):
    agent_config(use_db_query_in_nlp_if_available_for_agents="true")
    chat_model(scripted())
    runs(run_result(answer="first answer", confidence=0.6))
    sentence = store.sentence("reuse this ask")
    first = ar.ask_to_answer_requests_via_agent(None, sentence, "reuse this ask", [])
    made = runs()
    again = ar.ask_to_answer_requests_via_agent(None, sentence, "reuse this ask", [])
    assert made == []
    assert again["answer_view_content"] == first["answer_view_content"]
    assert again["answer_confidence"] == 0.6 and again["consumed_input_tokens"] == 10


def test_end_to_end_through_the_workflow_graph(ar, log, chat_model, agent_config, store):
    agent_config(max_agent_execution_retries=0)
    chat_model(scripted(tool_call("count_customers", {"region": "west"}), final_answer("West has 42.", confidence=0.9),
                        text("done")))
    sentence = store.sentence("customers in the west")
    answer = ar.ask_to_answer_requests_via_agent(None, sentence, "customers in the west",
                                                 [count_customers, ar.submit_final_answer])
    assert "West has 42." in answer["answer_view_content"]
    assert answer["answer_confidence"] == 0.9
    [row] = [row for row in store.answers() if row["nl_sentence"] == "customers in the west"]
    assert row["answering_method"] == "workflow_agent"
