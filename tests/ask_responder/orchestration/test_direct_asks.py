"""The extra lines of an ask, answered directly: dataframe question, agent, LLM, or a notice."""
import configparser

import pandas as pd
import pytest

from .conftest import ask_entity

NOTICE = "No tools are configured to answer this type of request. Please contact your system administrator."
ERROR_LINE = "An error has occurred in parse_and_execute_actions_for_all_sentences, entity.nl_asks_sentence."


class Paths:
    """The three answering paths and the line splitter, recorded."""

    def __init__(self, ar, monkeypatch, pandasai=None, fail_on=None):
        self.calls = []
        self.tools_built = 0
        self.pandasai = pandasai or (lambda line: ({"answer_view_content": ""}, False))
        self.fail_on = fail_on
        monkeypatch.setattr(ar, "split_lines_to_parse", self._split)
        monkeypatch.setattr(ar, "parse_and_answer_NL_asks_via_pandasai", self._pandasai)
        monkeypatch.setattr(ar, "create_agent_tools", self._tools)
        monkeypatch.setattr(ar, "ask_to_answer_requests_via_agent", self._agent)
        monkeypatch.setattr(ar, "parse_and_answer_NL_asks_for_an_ask_via_llm", self._llm)

    def _split(self, entity, lines, text, locale, nlp, show_results_context, redis_db, attributes):
        assert lines == [text]
        return "fr", "new nlp", text.split("\n")

    def _check(self, line):
        if line == self.fail_on:
            raise RuntimeError("path failed")

    def _pandasai(self, self_, entity, lake, line):
        self.calls.append(("pandasai", line))
        self._check(line)
        return self.pandasai(line)

    def _tools(self, self_, **kwargs):
        self.tools_built += 1
        self.tool_kwargs = kwargs
        return ["tool"]

    def _agent(self, self_, entity, line, tools, show_answers=None):
        self.calls.append(("agent", line))
        self._check(line)
        assert tools == ["tool"] and show_answers is False
        return {"answer_view_content": f"<i>agent: {line}</i>", "steps_view_content": "<ol/>",
                "answer_confidence": 0.7}

    def _llm(self, self_, line, shown_by_default=None, render_vq_commands_results=None, entity=None,
             LLM_SmartDataLake=None):
        self.calls.append(("llm", line, render_vq_commands_results))
        self._check(line)
        return {"answer_view_content": f"<i>llm: {line}</i>"}


def configure(ar, monkeypatch, pandasai=False, planner=False, workflow=False, llm=False):
    parser = configparser.ConfigParser()
    parser.read_dict({"nlp": {"answer_asks_via_pandasai": str(pandasai), "use_workflow_agent": str(workflow),
                              "use_agentic_planner_and_deterministic_executor": str(planner),
                              "answer_asks_via_llm": str(llm)}})
    monkeypatch.setattr(ar, "vq_obtain_config", lambda: parser)



@pytest.mark.parametrize("asks", [None, ""])
def test_without_extra_lines_nothing_is_read_or_answered(ar, host, monkeypatch, asks):
    # Without any key, reading the answering paths' settings would fail and be logged.
    monkeypatch.setattr(ar, "vq_obtain_config", lambda: configparser.ConfigParser())
    assert host.once(ask_entity(nl_asks_sentence=asks))[0] == ""
    assert not host.log.has(ERROR_LINE)


def test_the_agent_answers_each_line_with_tools_built_once(ar, host, monkeypatch):
    configure(ar, monkeypatch, workflow=True)
    paths = Paths(ar, monkeypatch)
    entity = ask_entity(nl_asks_sentence="first\nlist the customers", nl_sentence="list the customers")
    view_content = host.once(entity)[0]
    assert paths.calls == [("agent", "first"), ("agent", "list the customers")] and paths.tools_built == 1
    assert paths.tool_kwargs["entity"] is entity and paths.tool_kwargs["sentence_executable_command_type"] == "SQL"
    assert host.synonym_locales == ["fr"]  # the splitter's locale
    assert "<i>agent: first</i><ol/>" in view_content and "<i>agent: list the customers</i>" in view_content


def test_dataframe_answers_come_first_and_add_one_view_per_non_empty_part(ar, host, monkeypatch):
    configure(ar, monkeypatch, pandasai=True, llm=True)
    paths = Paths(ar, monkeypatch, pandasai=lambda line: (
        {"answer_view_content": ["<p>one</p>", "", "<p>two</p>"]}, True) if line == "totals" else ({}, False))
    lake = [pd.DataFrame({"n": [1]})]
    view_content = host.once(ask_entity(nl_asks_sentence="totals\nwho"), LLM_SmartDataLake=lake)[0]
    assert paths.calls == [("pandasai", "totals"), ("pandasai", "who"), ("llm", "who", True)]
    assert view_content.count("<section") == 2
    assert view_content.startswith("<br><i>llm: who</i><br>")


def test_no_dataframe_question_over_an_empty_lake(ar, host, monkeypatch):
    configure(ar, monkeypatch, pandasai=True, llm=True)
    paths = Paths(ar, monkeypatch)
    host.once(ask_entity(nl_asks_sentence="totals"), LLM_SmartDataLake=[])
    assert paths.calls == [("llm", "totals", True)]


@pytest.mark.parametrize("line, pandasai_asked", [("   ", False), ("?!", True)])
def test_lines_without_letters_or_digits_get_no_answer_and_no_notice(ar, host, monkeypatch, line, pandasai_asked):
    configure(ar, monkeypatch, pandasai=True, workflow=True, llm=True)
    paths = Paths(ar, monkeypatch)
    view_content = host.once(ask_entity(nl_asks_sentence=line), LLM_SmartDataLake=[pd.DataFrame()])[0]
    assert paths.calls == ([("pandasai", line)] if pandasai_asked else []) and view_content == ""


def test_inside_an_agents_tool_call_the_llm_answers_instead_of_the_agent(ar, host, monkeypatch):
    configure(ar, monkeypatch, planner=True, llm=True)
    paths = Paths(ar, monkeypatch)
    token = ar._inside_agentic_tool_call_var.set(True)
    try:
        host.once(ask_entity(nl_asks_sentence="who"), execute_vq_commands=False)
    finally:
        ar._inside_agentic_tool_call_var.reset(token)
    assert paths.calls == [("llm", "who", False)] and paths.tools_built == 0


def test_without_any_path_a_line_gets_the_notice(ar, host, monkeypatch):
    configure(ar, monkeypatch)
    Paths(ar, monkeypatch)
    view_content = host.once(ask_entity(nl_asks_sentence="who <b>"))[0]
    assert view_content == f"<div class=\"vq-nl-sentence\">who &lt;b&gt;</div><br>{NOTICE}<br>"


def test_results_not_rendered_add_no_views_but_llm_text_stays(ar, host, monkeypatch):
    configure(ar, monkeypatch, workflow=True)
    appended = []
    monkeypatch.setattr(ar, "vq_append_view_content", lambda views, **kw: appended.append(kw) or views)
    paths = Paths(ar, monkeypatch)
    host.once(ask_entity(nl_asks_sentence="who"), render_vq_commands_results=False)
    assert paths.calls == [("agent", "who")] and appended == []


def test_a_failure_keeps_the_earlier_lines_and_drops_the_rest(ar, host, monkeypatch):
    configure(ar, monkeypatch, llm=True)
    paths = Paths(ar, monkeypatch, fail_on="three")
    view_content = host.once(ask_entity(nl_asks_sentence="one\ntwo\nthree\nfour\nfive"))[0]
    assert [c[1] for c in paths.calls] == ["one", "two", "three"]
    assert "<i>llm: two</i>" in view_content and "four" not in view_content
    lines = [parts for _, parts in host.log.lines]
    at = lines.index((ERROR_LINE,))
    assert isinstance(lines[at + 1][0], RuntimeError)


def test_a_missing_configuration_key_is_logged_and_the_ask_returns(ar, host, monkeypatch):
    monkeypatch.setattr(ar, "vq_obtain_config", lambda: configparser.ConfigParser())
    result = host.once(ask_entity(nl_asks_sentence="who"))
    assert len(result) == 7 and host.log.has(ERROR_LINE)
