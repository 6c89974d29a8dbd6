"""Shared pieces of the router tests: the configuration, the call, a recorder of answering paths."""
import configparser

import pytest

from zorvane.modules.nlp.nlp_chat_logic.rule_based_parser import parse_sentence
from zorvane.modules.nlp.platform import data_mgmt_utils as dm

from ...sentence_mapper.resolution_helpers import CallRecorder

NLP_DEFAULTS = {
    "answer_asks_via_vq": "true", "answer_asks_via_pandasai": "false",
    "use_agentic_planner_and_deterministic_executor": "false", "use_workflow_agent": "false",
    "answer_asks_via_llm": "false", "named_dataset_registry_enabled": "true",
}


@pytest.fixture
def nlp_config(tmp_path, monkeypatch):
    """The shipped configuration with [nlp] settings replaced: nlp_config(answer_asks_via_llm="true"), and other
    sections added: nlp_config({"connectors": {...}})."""

    def write(sections=None, **settings):
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(dm.DEFAULT_CONFIG_PATH, encoding="utf-8")
        parser.read_dict(sections or {})
        for key, value in {**NLP_DEFAULTS, **settings}.items():
            if value is None:
                parser.remove_option("nlp", key)
            else:
                parser.set("nlp", key, str(value))
        path = tmp_path / "vq_config.ini"
        with open(path, "w") as fh:
            parser.write(fh)
        monkeypatch.setenv("ZORVANE_CONFIG", str(path))
        return path

    write()
    return write


def route(ar, entity, text, schema, synonyms_df, structures=None, **kwargs):
    """The router as the per-ask loop calls it: 14 arguments by position, the rest by keyword."""
    types, attributes, relations = schema
    return ar.parse_and_execute_actions_for_a_sentence_via_vq_or_llm(
        None, entity, text, "", parse_sentence(text) if structures is None else structures,
        ar.native_data_access_dialect, None, types, attributes, relations, synonyms_df, None, "en", [], **kwargs)


class Paths:
    """Replaces the answering paths of the fallback order with recorders; `calls` lists the names, in order."""

    ANSWER = {"answer_view_content": "<p>answered</p>", "steps_view_content": "<p>steps</p>",
              "answer_confidence": 0.8, "saved_input_tokens": 1, "saved_output_tokens": 2,
              "consumed_input_tokens": 3, "consumed_output_tokens": 4}

    def __init__(self, ar, monkeypatch, pandasai_answers=True):
        self.calls = []
        self.recorders = {}
        answers = {
            "parse_and_answer_NL_asks_via_pandasai": lambda *a, **k: ({**self.ANSWER, "answer_view_content":
                                                                         ["<p>df 1</p>", "", "<p>df 2</p>"]},
                                                                        pandasai_answers),
            "create_agent_tools": lambda *a, **k: ["a tool"],
            "ask_to_answer_requests_via_agent": lambda *a, **k: dict(self.ANSWER, answer_view_content="<p>agent</p>"),
            "parse_and_answer_NL_asks_for_an_ask_via_llm": lambda *a, **k: dict(self.ANSWER,
                                                                                answer_view_content="<p>llm</p>"),
        }
        for name, answer in answers.items():
            recorder = CallRecorder(self._noting(name, answer))
            self.recorders[name] = recorder
            monkeypatch.setattr(ar, name, recorder)

    def _noting(self, name, answer):
        def run(*args, **kwargs):
            self.calls.append(name)
            return answer(*args, **kwargs)

        return run
