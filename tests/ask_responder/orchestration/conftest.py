"""Doubles of the host and of the sentence router for the ask orchestration tests."""
from types import SimpleNamespace

import pandas as pd
import pytest

from ...sentence_mapper.resolution_helpers import LogRecorder


def ask_entity(**fields):
    values = dict(eid=7, nl_sentence="list the customers", nl_sentence_language="en", show_results_context=False,
                  maximum_chart_columns=2, nl_asks_sentence=None)
    values.update(fields)
    return SimpleNamespace(**values)


def record(text, structures=None, existing=None, **extra):
    values = {"sentence_doc_as_html": f"<p>{text}</p>", "SVO_structure_text": text, "sentence_text": text,
              "SVO_sub_sentences_structures_in_a_sentence": structures if structures is not None else [f"S({text})"],
              "existing_NLAnswer_entity": existing}
    values.update(extra)
    return values


class Router:
    """Stands for the sentence router: records each call and answers one view and one schema per sentence.

    ``switch`` maps a sentence text to the working state (connector, dialect, tables) that its
    answer leaves for the following sentences.
    """

    def __init__(self, ar, switch=None, several=None):
        self.ar, self.calls, self.switch, self.several = ar, [], switch or {}, several or {}

    def __call__(self, *args, **kwargs):
        assert len(args) == 14
        self.calls.append((args, kwargs))
        sentence_text, dialect, connector, types, attributes, relations = args[2], args[5], args[6], args[7], args[8], args[9]
        if sentence_text in self.switch:
            connector, dialect, types, attributes, relations = self.switch[sentence_text]
        views = self.ar.vq_append_view_content(kwargs["vq_render_views_content"], sentence_ask_text=sentence_text,
                                               element_to_render_as_view=f"<b>{sentence_text}</b>")
        schemas = [f"schema of {sentence_text}"]
        return (schemas, self.several.get(sentence_text, []), schemas, kwargs["LLM_SmartDataLake"], dialect,
                connector, types, attributes, relations, views)


class AskHost:
    """The host names the per-ask loop calls, replaced in the module for one test."""

    def __init__(self, ar, monkeypatch, tmp_path):
        self.ar = ar
        self.log = LogRecorder()
        self.records = []
        self.parser_calls = []
        self.synonym_locales = []
        self.schema = (pd.DataFrame({"ENTITY_TYPE_NAME": ["customer"]}), pd.DataFrame({"ENTITY_ATTR_NAME": ["name"]}),
                       pd.DataFrame({"SUBJECT_ENTITY_TYPE_NAME": []}), "SQL", None)
        self.router = Router(ar)
        self.parser_locale = "en"
        monkeypatch.chdir(tmp_path)
        monkeypatch.setattr(ar, "vq_log", self.log)
        monkeypatch.setattr(ar, "load_answering_schema", lambda self_, entity, connector, redis_db: self.schema)
        monkeypatch.setattr(ar, "parse_NL_sentence_into_SVO_structures", self._parse)
        monkeypatch.setattr(ar, "initialize_synonyms", self._synonyms)
        monkeypatch.setattr(ar, "parse_and_execute_actions_for_a_sentence_via_vq_or_llm",
                            lambda *a, **k: self.router(*a, **k))

    def _parse(self, *args, **kwargs):
        self.parser_calls.append((args, kwargs))
        return list(self.records), "nlp", self.parser_locale

    def _synonyms(self, locale, redis_db, cache_synonyms=False):
        self.synonym_locales.append(locale)
        return pd.DataFrame(columns=["term", "synonym", "keyword_type"])

    def once(self, entity=None, **kwargs):
        kwargs.setdefault("reuse_existing_db_query_sentences", False)
        return self.ar._parse_and_execute_actions_for_all_sentences_once(None, entity or ask_entity(), **kwargs)


@pytest.fixture
def host(ar, monkeypatch, tmp_path):
    return AskHost(ar, monkeypatch, tmp_path)
