"""The stand-in host's answer accounting and chat model: token capture, confidences, savings stamps."""
import pytest
from langchain_core.language_models.fake_chat_models import GenericFakeChatModel
from langchain_core.messages import AIMessage

from zorvane.modules.nlp.nlp_agentic_logic import confidence_reporting as cr
from zorvane.modules.nlp.nlp_agentic_logic import plan_savings as ps
from zorvane.modules.nlp.nlp_chat_logic import NLSentence_actions_execution as actions

from ..sentence_mapper.answer_store import Store


def model(*tokens):
    return GenericFakeChatModel(messages=iter(
        AIMessage(content="ok", usage_metadata={"input_tokens": i, "output_tokens": o, "total_tokens": i + o})
        for i, o in tokens))


def test_token_capture_counts_the_calls_inside_the_block_and_nests():
    llm = model((10, 2), (5, 1), (100, 100))
    with ps.capture_token_usage() as outer:
        llm.invoke("a")
        with ps.capture_token_usage() as inner:
            llm.invoke("b")
    llm.invoke("outside")
    assert inner == {"input_tokens": 5, "output_tokens": 1}
    assert outer == {"input_tokens": 15, "output_tokens": 3}


@pytest.mark.parametrize("plan, execution, combined", [(0.5, 0.8, 0.4), (1.2, 1.0, 1.0), ("x", 1.0, 0.0),
                                                        (0.9, None, 0.0)])
def test_combined_confidence(plan, execution, combined):
    assert cr.compute_combined_confidence(plan, execution) == combined


@pytest.mark.parametrize("answer, confidence", [(None, 0.0), ("  ", 0.0), ([], 0.0), ("12", 0.7),
                                                 ("failed because of the following error: x", 0.0)])
def test_dataframe_answer_confidence(answer, confidence):
    assert cr.compute_pandasai_confidence(answer, {}) == confidence


def test_savings_are_stamped_on_the_answer(sm):
    store = Store()
    answer = sm.insert_nl_answer_and_associate_connector(None, store.sentence(), "stamp my tokens", "en")
    assert ps.stamp_nlanswer_savings(answer.eid, execution_mode=ps.EXECUTION_MODE_DIRECT_LLM,
                                     savings={"saved_input_tokens": 3, "saved_output_tokens": 1},
                                     consumed_input_tokens=30, consumed_output_tokens=7) is True
    [row] = [r for r in store.answers() if r["eid"] == answer.eid]
    assert (row["saved_input_tokens"], row["saved_output_tokens"], row["consumed_input_tokens"],
            row["consumed_output_tokens"]) == (3, 1, 30, 7)


def test_candidate_plans_and_their_savings():
    from langchain_core.messages import AIMessage as Message

    messages = [Message(content="", tool_calls=[{"name": "count", "args": {"x": 1}, "id": "1"}]),
                Message(content="", tool_calls=[{"name": "submit_final_answer", "args": {}, "id": "2"}])]
    key, plan = ps.build_candidate_from_tool_calls(messages, [])
    assert (key, plan) == ("count", {"steps": [{"tool": "count", "args": {"x": 1}}]})
    assert ps.build_candidate_from_tool_calls([], []) is None
    ps.upsert_candidate_plan(key, plan, input_tokens=400, output_tokens=40)
    assert ps.load_registry()[key]["full_agentic_tokens"] == {"input_tokens": 400, "output_tokens": 40}
    savings = ps.compute_execution_savings(
        {ps.FULL_AGENTIC_TOKENS_KEY: {"input_tokens": 400, "output_tokens": 40},
         ps.AGENTIC_PLANNER_TOKENS_KEY: {"input_tokens": 100, "output_tokens": 50}},
        ps.EXECUTION_MODE_AGENTIC_PLANNER_DETERMINISTIC)
    assert (savings["saved_input_tokens"], savings["saved_output_tokens"]) == (300, 0)


def test_no_chat_model_is_configured_by_default():
    assert actions.obtain_chat_llm() == (None, False, None)
    assert actions.obtain_pandasai_llm() == (None, False)


def test_an_openai_compatible_endpoint_is_a_configured_model(config_file, monkeypatch):
    monkeypatch.setenv("LOCAL_LLM_KEY", "k-123")
    config_file({"LLM": {"openai_compatible_base_url": "http://127.0.0.1:9/v1", "model": "small",
                         "api_key_env": "LOCAL_LLM_KEY"}})
    llm, configured, llm_type = actions.obtain_chat_llm()
    assert (configured, llm_type) == (True, "openai_compatible")
    assert (str(llm.openai_api_base), llm.model_name, llm.openai_api_key.get_secret_value()) == (
        "http://127.0.0.1:9/v1", "small", "k-123")
    assert actions.obtain_pandasai_llm()[1] is True


def test_markdown_tables_of_an_answer_are_collected():
    found = []
    actions.vq_reformat_content_as_html("Sales:\n| region | total |\n|---|---:|\n| north | 3 |\n| south | 4 |\nend\n"
                                        "| x |\n|---|\n| 1 |", collected_tables=found)
    assert [t.to_dict("list") for t in found] == [{"region": ["north", "south"], "total": ["3", "4"]}, {"x": ["1"]}]
