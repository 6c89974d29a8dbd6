"""The model fallbacks through the main job: `dev.py ask` (tools/ask.py) in a process of its own, configured
as the README says (a copy of vq_config.ini through ZORVANE_CONFIG), against a scripted OpenAI-compatible
endpoint on 127.0.0.1 that this test starts."""
import configparser
import html
import json
import os
import re
import sqlite3
import subprocess
import sys
from pathlib import Path

import pytest

from .scripted_endpoint import ScriptedEndpoint, messages_text, structured, text, tool_call, tool_names

ASK_SCRIPT = Path(__file__).resolve().parents[2] / "tools" / "ask.py"
DATABASE_ASK_TOOL = "ask_to_answer_query_requests_via_llm_tool"
# Nothing of it names a table, a column or a stored value: the engine cannot answer it.
UNANSWERABLE = "which patrons dwell by the Seine"


@pytest.fixture
def home(tmp_path):
    path = tmp_path / "home"
    path.mkdir()
    return path


def write_config(tmp_path, base_url, **nlp):
    """A copy of the shipped configuration with the endpoint and the given [nlp] switches."""
    from zorvane.modules.nlp.platform.data_mgmt_utils import DEFAULT_CONFIG_PATH

    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(DEFAULT_CONFIG_PATH, encoding="utf-8")
    parser.set("LLM", "openai_compatible_base_url", base_url)
    parser.set("LLM", "model", "scripted-chat")
    parser.set("LLM", "api_key_env", "ZORVANE_TEST_ENDPOINT_KEY")
    for key, value in nlp.items():
        parser.set("nlp", key, str(value).lower() if isinstance(value, bool) else str(value))
    path = tmp_path / "vq_config.ini"
    with open(path, "w", encoding="utf-8") as fh:
        parser.write(fh)
    return path


def ask(question, home, config):
    env = {k: v for k, v in os.environ.items() if k not in ("ZORVANE_DATABASE_URL", "ZORVANE_STORE_URL")}
    env.update(ZORVANE_HOME=str(home), ZORVANE_CONFIG=str(config), ZORVANE_TEST_ENDPOINT_KEY="test-key")
    out = subprocess.run([sys.executable, str(ASK_SCRIPT), question], capture_output=True, text=True, env=env,
                         timeout=600)
    assert out.returncode == 0, out.stdout + out.stderr
    return out.stdout


def answers(home):
    with sqlite3.connect(home / "host_store.db") as conn:
        conn.row_factory = sqlite3.Row
        return [dict(r) for r in conn.execute("SELECT * FROM vq_nlanswer ORDER BY eid")]


def paris_customers(home):
    """The ids of the customers in Paris, as the sample database holds them."""
    with sqlite3.connect(home / "sample.db") as conn:
        return sorted(r[0] for r in conn.execute("SELECT id FROM customers WHERE city = 'Paris'"))


def test_a_question_the_engine_cannot_answer_reaches_the_agent_and_its_database_tool(tmp_path, home):
    def reply(body):
        if DATABASE_ASK_TOOL in tool_names(body):
            return tool_call(DATABASE_ASK_TOOL, {"database_asks": "list the customers in Paris",
                                                 "database_name": "sample"})
        return text("not expected")

    with ScriptedEndpoint(reply) as endpoint:
        config = write_config(tmp_path, endpoint.base_url, use_workflow_agent=True)
        out = ask(UNANSWERABLE, home, config)
    assert not endpoint.errors()
    [agent_request] = endpoint.chat_requests()
    assert UNANSWERABLE in messages_text(agent_request)
    assert "submit_final_answer" in tool_names(agent_request)
    rows = answers(home)
    # the tool's nested ask ran on a record of its own
    assert [r for r in rows if r["nl_sentence"] == "list the customers in Paris"]
    [agent_answer] = [r for r in rows if r["answering_method"] == "workflow_agent"]
    assert agent_answer["nl_sentence"] == UNANSWERABLE
    assert agent_answer["answer_confidence"] == pytest.approx(0.6)
    content = json.loads(agent_answer["nl_answer_content_json"])
    # the tool's table reached the user as it was: one row per customer in Paris
    shown = re.findall(r"\|\s*(\d+)\s*\|\s*Paris\s*\|", html.unescape(content["answer_view_content"]))
    assert sorted(int(i) for i in shown) == paris_customers(home)
    assert "SELECT" in content["steps_view_content"] and "sample" in content["steps_view_content"]
    assert "workflow_agent, probabilistic" in out


def test_the_second_line_of_an_ask_is_answered_directly_by_the_chat_model(tmp_path, home):
    def reply(body):
        if body.get("response_format") or body.get("tool_choice"):
            return structured(answer="Churn is the share of customers who stop buying.", has_answer=True)
        return text("Churn is the share of customers who stop buying.")

    with ScriptedEndpoint(reply) as endpoint:
        config = write_config(tmp_path, endpoint.base_url, answer_asks_via_llm=True)
        out = ask("list the customers in Paris\nWhat does churn mean?", home, config)
    assert not endpoint.errors()
    [request] = endpoint.chat_requests()
    prompt = messages_text(request)
    assert "What does churn mean?" in prompt
    # the first line's result is offered to the model; the unbuilt document store is not
    assert "dataset_1" in prompt and "Sorry" not in prompt
    rows = answers(home)
    [direct] = [r for r in rows if r["answering_method"] == "direct_llm"]
    assert direct["nl_sentence"] == "What does churn mean?"
    assert "Churn is the share of customers" in json.loads(direct["nl_answer_content_json"])["answer_view_content"]
    native = [r for r in rows if r["nl_sentence"] == "list the customers in Paris"]
    assert native and native[0]["answering_method"] == "native_svo_sro"
    assert "direct_llm, probabilistic" in out
    assert f"{len(paris_customers(home))} row(s)" in out


def test_a_question_about_the_previous_result_runs_as_code_apart(tmp_path, home):
    table_names = []

    def reply(body):
        shown = messages_text(body)
        found = re.findall(r'table_name="([^"]+)"', shown)
        if found:
            table_names.append(found[0])
            code = (f'df = execute_sql_query("SELECT COUNT(*) AS n FROM {found[0]}")\n'
                    'result = {"type": "number", "value": int(df["n"][0])}')
            return text(f"```python\n{code}\n```")
        return text("not expected")

    with ScriptedEndpoint(reply) as endpoint:
        config = write_config(tmp_path, endpoint.base_url, answer_asks_via_pandasai=True)
        ask("list the customers in Paris\nhow many rows does that result have", home, config)
    assert not endpoint.errors() and table_names
    [answer] = [r for r in answers(home) if r["answering_method"] == "pandasai"]
    assert answer["nl_sentence"] == "how many rows does that result have"
    content = json.loads(answer["nl_answer_content_json"])
    assert content["answer_view_content"] == f"<p>{len(paris_customers(home))}</p>"
