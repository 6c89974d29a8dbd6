"""The database-ask tool: name correction, the engine first or the LLM SQL path, and its JSON answer."""
import json

import pytest

NO_DATABASE = ("No valid database is currently available to answer this request (no DbConnector is configured and "
               "the host app's own database could not be resolved). Call get_all_database_names_tool to check again "
               "once a database connection has been configured, then retry with one of the names it returns.")


class Paths:
    """The two answering paths, each answering from a value or raising it."""

    def __init__(self, vq=None, llm=None):
        self.vq, self.llm, self.calls = vq, llm, []

    def engine(self, caller, asks, name, response_size_limit="unset"):
        self.calls.append(("vq", caller, asks, name, response_size_limit))
        if isinstance(self.vq, BaseException):
            raise self.vq
        return self.vq

    def sql(self, caller, asks, name):
        self.calls.append(("llm", caller, asks, name))
        if isinstance(self.llm, BaseException):
            raise self.llm
        return self.llm


@pytest.fixture
def tool(ar, monkeypatch, log, config_file):
    def setup(names=("main", "orders"), via_vq=True, via_llm=False, vq=None, llm=None):
        config_file({"nlp": {"answer_asks_via_vq_when_used_as_agent_tool": str(via_vq),
                             "answer_asks_via_llm": str(via_llm)}})
        asked = []
        monkeypatch.setattr(ar, "get_all_database_names", lambda caller: asked.append(caller) or list(names))
        monkeypatch.setattr(ar, "get_current_database_name", lambda caller: names[0] if names else None)
        paths = Paths(vq, llm)
        monkeypatch.setattr(ar, "ask_to_answer_query_requests_via_vq_nl", paths.engine)
        monkeypatch.setattr(ar, "ask_to_answer_query_requests_via_llm_via_QuerySQLDataBaseTool", paths.sql)
        return paths, asked

    return setup


def test_no_database_at_all(ar, tool):
    paths, _ = tool(names=(), vq=("c", "a"))
    assert ar.run_ask_to_answer_query_requests_via_llm_tool_impl("me", "ask", "main") == NO_DATABASE
    assert paths.calls == []


def test_the_names_are_the_callers_own(ar, tool):
    # Not a calling context shared by every tool instance: each user's own connectors.
    _, asked = tool(vq=("SELECT 1", "answer"))
    ar.run_ask_to_answer_query_requests_via_llm_tool_impl("this user", "ask", "main")
    assert asked == ["this user"]


def test_engine_answer_is_json_without_the_llm_path(ar, tool, log):
    paths, _ = tool(vq=("SELECT 1", "r\u00e9sum\u00e9"))
    result = ar.run_ask_to_answer_query_requests_via_llm_tool_impl("me", "ask", "main")
    assert result == '{"llm_response": "r\\u00e9sum\\u00e9", "database_name": "main", "sql_query": "SELECT 1"}'
    assert paths.calls == [("vq", "me", "ask", "main", None)]
    assert not any("\U0001F6E0" in t for t in log.texts())
    assert log.contains("query_command:") and log.contains("SELECT 1")


def test_a_corrected_name_is_logged_and_used(ar, tool, log):
    paths, _ = tool(vq=("SELECT 1", "rows"))
    result = json.loads(ar.run_ask_to_answer_query_requests_via_llm_tool_impl("me", "ask", "Orders"))
    assert result["database_name"] == "orders" and paths.calls[0][3] == "orders"
    assert log.texts(1)[0].startswith("\U0001F6E0\uFE0F  database_name 'Orders' not recognized")


@pytest.mark.parametrize("settings, vq, llm, expected_calls, expected", [
    # empty engine answer: the LLM path runs whatever answer_asks_via_llm says
    ({"via_vq": True, "via_llm": False}, ("C0", ""), ("SQL", "table", 0), ["vq", "llm"],
     {"llm_response": "table", "database_name": "main", "sql_query": "SQL"}),
    ({"via_vq": True, "via_llm": False}, RuntimeError("engine down"), ("SQL", "table", 0), ["vq", "llm"],
     {"llm_response": "table", "database_name": "main", "sql_query": "SQL"}),
    ({"via_vq": False, "via_llm": True}, ("C0", "x"), ("SQL", "No results were found.", 2), ["llm"],
     {"llm_response": "No results were found.", "database_name": "main", "sql_query": "SQL", "sql_retries": 2,
      "has_answer": False}),
    ({"via_vq": False, "via_llm": False}, ("C0", "x"), ("SQL", "t", 0), [], ""),
    # the LLM path fails after an empty engine answer with a command: plain empty text
    ({"via_vq": True, "via_llm": True}, ("C0", ""), ValueError("bad"), ["vq", "llm"], ""),
    # an answer without a command is plain text
    ({"via_vq": True, "via_llm": False}, ("", "just text"), None, ["vq"], "just text"),
])
def test_paths(ar, tool, log, settings, vq, llm, expected_calls, expected):
    paths, _ = tool(vq=vq, llm=llm, **settings)
    result = ar.run_ask_to_answer_query_requests_via_llm_tool_impl("me", "ask", "main")
    assert [c[0] for c in paths.calls] == expected_calls
    if isinstance(expected, dict):
        assert list(json.loads(result).items()) == list(expected.items())
    else:
        assert result == expected
    if isinstance(vq, Exception) and "vq" in expected_calls:
        assert "Error calling ask_to_answer_query_requests_via_vq_nl: engine down" in log.texts(1)
    if isinstance(llm, Exception):
        assert "Error with QuerySQLDataBaseTool: bad" in log.texts(1)


def test_an_unresolvable_name_gives_the_fixed_message(ar, tool, monkeypatch):
    paths, _ = tool(vq=("C", "A"))
    monkeypatch.setattr(ar, "_resolve_database_name", lambda name, names, caller: (None, None))
    assert ar.run_ask_to_answer_query_requests_via_llm_tool_impl("me", "ask", "nowhere") == NO_DATABASE
    assert paths.calls == []
    with pytest.raises(TypeError):
        ar.run_ask_to_answer_query_requests_via_llm_tool_impl("me", "ask")


def test_an_interrupt_in_a_path_is_not_caught(ar, tool):
    tool(vq=KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        ar.run_ask_to_answer_query_requests_via_llm_tool_impl("me", "ask", "main")
