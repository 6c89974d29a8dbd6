"""The engine query tool: a nested ask on a temporary NLAnswer per database until one maps the request."""
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

from ...sentence_mapper.answer_store import Store, store  # noqa: F401  (fixture)

FRAME = "<hr><br>{}<br><hr><br>"


def _schemas(*commands, populated=False):
    return [SimpleNamespace(sentence_executable_command=c, populated=populated) for c in commands]


class EnginePass:
    """Stands for parse_and_execute_actions_for_all_sentences: answers per connector name."""

    def __init__(self, ar, answers):
        self.ar, self.answers, self.calls = ar, answers, []

    def __call__(self, self_, entity, **kwargs):
        connector = kwargs["DbConnector_entity"]
        name = getattr(connector, "name", None)
        self.calls.append((name, entity, kwargs, self.ar._inside_agentic_tool_call_var.get()))
        answer = self.answers[name]
        if isinstance(answer, BaseException):
            raise answer
        schemas, frames = answer
        return "<html>", [schemas], [], [schemas], frames, "SQL", connector


@pytest.fixture
def engine(ar, monkeypatch, log):
    monkeypatch.setattr(ar, "identify_a_populated_SRO_sentence_schema", lambda schemas: any(s.populated for s in schemas))

    def setup(connectors, answers):
        monkeypatch.setattr(ar, "vq_get_db_connectors_plus_app_own_db", lambda caller, given: list(connectors))
        fake = EnginePass(ar, answers)
        monkeypatch.setattr(ar, "parse_and_execute_actions_for_all_sentences", fake)
        return fake

    return setup


class _Tool:
    """A host tool instance as the answer recorder sees it: an object of no entity type."""

    name = "database ask tool"

    def related(self, rtype, role="subject"):
        from zorvane.modules.nlp.platform.entity_store import ResultSet

        return ResultSet()


TOOL = _Tool()


def test_the_first_connector_that_maps_the_request_answers(ar, engine, store):  # noqa: F811
    first, second, third = store.connector("one"), store.connector("two"), store.connector("three")
    df = pd.DataFrame({"total_income": [1234567], "paid": [True]})
    fake = engine([first, second, third], {
        "one": (_schemas("C1"), [pd.DataFrame({"x": [1]})]),
        "two": (_schemas("C2a", "C2b", populated=True), [df]),
        "three": (_schemas("C3", populated=True), []),
    })
    command, answer = ar.ask_to_answer_query_requests_via_vq_nl(TOOL, "how many customers", None, None)
    assert [c[0] for c in fake.calls] == ["one", "two"]
    assert command == FRAME.format("C2a") + FRAME.format("C2b")
    assert answer == ("\n\n| Total Income   | Paid   |\n|:---------------|:-------|\n| 1,234,567      | True   |\n\n")
    kept = store.answers()
    assert [a["nl_sentence"] for a in kept] == ["how many customers"]
    assert store.connector_links() == [(kept[0]["eid"], second.eid)]
    assert store.sentence_links() == []
    name, record, kwargs, inside = fake.calls[1]
    assert inside is True and ar._inside_agentic_tool_call_var.get() is False
    assert record.eid == kept[0]["eid"] and record.nl_sentence_view_type == "primary"
    assert (record.large_row_threshold, record.maximum_chart_columns, record.row_limit) == (3, 2, None)
    assert kwargs == {"execute_vq_commands": True, "render_vq_commands_results": False, "DbConnector_entity": second,
                      "SRO_sentence_schemas_in_all_ask_sentences": [], "LLM_SmartDataLake": [],
                      "reuse_existing_db_query_sentences": False, "answer_asks_via_vq": True}
    assert df["total_income"].dtype == np.int64


def test_nothing_maps_the_request(ar, engine, store):  # noqa: F811
    engine([store.connector("one"), store.connector("two")],
           {"one": (_schemas("C1"), []), "two": (_schemas(""), [pd.DataFrame({"a": [], "b": []})])})
    command, answer = ar.ask_to_answer_query_requests_via_vq_nl(TOOL, "list stuff", None, 5)
    assert command == FRAME.format("")
    assert answer == "\n\n| a   | b   |\n|-----|-----|\n\n"
    assert store.answers() == [] and store.connector_links() == []


def test_a_host_keeping_the_connector_link_only_with_the_answer_models(ar, engine, store, monkeypatch,  # noqa: F811
                                                                        log):
    from zorvane.modules.nlp import models

    first, second = store.connector("one"), store.connector("two")
    engine([first, second], {"one": (_schemas("C1"), []), "two": (_schemas("C2", populated=True), [])})
    with monkeypatch.context() as host:
        host.delattr(models, "connects_via_db_connection")
        ar.ask_to_answer_query_requests_via_vq_nl(TOOL, "how many customers", None, None)
    [kept] = store.answers()
    assert store.connector_links() == [(kept["eid"], second.eid)]
    assert not any("Could not delete" in text for text in log.texts(1))


def test_no_candidate_at_all(ar, engine, store):  # noqa: F811
    fake = engine([], {})
    assert ar.ask_to_answer_query_requests_via_vq_nl(TOOL, "x", None, None) == ("", "")
    assert fake.calls == []


def test_a_failing_pass_deletes_its_record_and_restores_the_flag(ar, engine, store):  # noqa: F811
    engine([store.connector("one")], {"one": RuntimeError("engine broke")})
    token = ar._inside_agentic_tool_call_var.set("outer")
    try:
        with pytest.raises(RuntimeError, match="engine broke"):
            ar.ask_to_answer_query_requests_via_vq_nl(TOOL, "how many", None, None)
        assert ar._inside_agentic_tool_call_var.get() == "outer"
    finally:
        ar._inside_agentic_tool_call_var.reset(token)
    assert store.answers() == [] and store.connector_links() == []


def test_a_named_database_language_and_a_skipped_record(ar, engine, monkeypatch, store):  # noqa: F811
    from zorvane.modules.nlp.platform import data_mgmt_utils

    fake = engine([], {None: (_schemas("Q", populated=True), [])})
    monkeypatch.setattr(data_mgmt_utils, "vq_obtain_db_connector",
                        lambda caller, database_name=None: (None, data_mgmt_utils.entity_store.ResultSet()))
    command, _ = ar.ask_to_answer_query_requests_via_vq_nl(TOOL, "\u00bfcu\u00e1ntos clientes hay?", "sample", None)
    assert command == FRAME.format("Q")
    kept = store.answers()
    assert kept[0]["nl_sentence_language"] == "es" and kept[0]["db_query_dialect"] == ar.native_data_access_dialect
    monkeypatch.setattr(data_mgmt_utils, "detect_language", lambda text: "fr")
    ar.ask_to_answer_query_requests_via_vq_nl(TOOL, "combien de clients", "sample", None)
    assert store.answers()[-1]["nl_sentence_language"] == "en"
    monkeypatch.setattr(ar, "insert_nl_answer_and_associate_connector", lambda *a, **k: None)
    calls = len(fake.calls)
    assert ar.ask_to_answer_query_requests_via_vq_nl(TOOL, "x", "sample", None) == ("", "")
    assert len(fake.calls) == calls


@pytest.mark.parametrize("limit, size, kept", [(5, 10001, False), (5, 10000, True), (None, 20000, True)])
def test_the_size_limit(ar, engine, monkeypatch, store, limit, size, kept):  # noqa: F811
    engine([None], {None: (_schemas("Q", populated=True), [pd.DataFrame({"a": [1]})])})
    monkeypatch.setattr(ar, "_humanize_dataframe_for_display", lambda df: df)
    monkeypatch.setattr(pd.DataFrame, "to_markdown", lambda self, **kw: "x" * (size - 4))
    command, answer = ar.ask_to_answer_query_requests_via_vq_nl(TOOL, "q", None, limit)
    assert answer == ("\n\n" + "x" * (size - 4) + "\n\n" if kept else command)


def test_a_table_that_cannot_be_written_as_markdown_is_plain_text(ar, engine, monkeypatch, store):  # noqa: F811
    df = pd.DataFrame({"a": [1, 22]})
    engine([None], {None: (_schemas("Q", populated=True), [df, df])})

    def fail(self, **kwargs):
        raise ImportError("no tabulate")

    monkeypatch.setattr(pd.DataFrame, "to_markdown", fail)
    _, answer = ar.ask_to_answer_query_requests_via_vq_nl(TOOL, "q", None, None)
    plain = df.to_string(index=False)
    assert answer == "\n\n" + plain + "\n\n" + "\n\n" + plain + "\n\n"


@pytest.mark.parametrize("frame, expected", [
    (pd.DataFrame({"total_income": [1234567], "income_2024q1": [1343000.5], "ok": [True]}),
     [["1,234,567", "1,343,000.50", True]]),
    (pd.DataFrame({"big": [1e20, np.nan]}), [["100,000,000,000,000,000,000.00"], [np.nan]]),
    (pd.DataFrame({"n": pd.array([1000, None], dtype="Int64"), "s": ["1000", None]}), [["1,000", "1000"], [pd.NA, None]]),
])
def test_display_copy(ar, frame, expected):
    before = frame.copy()
    shown = ar._humanize_dataframe_for_display(frame)
    pd.testing.assert_frame_equal(frame, before)
    assert [[v for v in row] for row in shown.astype(object).itertuples(index=False)].__len__() == len(expected)
    for row, wanted in zip(shown.itertuples(index=False), expected):
        for value, want in zip(row, wanted):
            assert (pd.isna(value) and pd.isna(want)) or value == want
    if "total_income" in frame:
        assert list(shown.columns) == ["Total Income", "Income 2024Q1", "Ok"]


def test_display_copy_keeps_empty_frames(ar):
    for df in (None, pd.DataFrame({"raw_name": []}), pd.DataFrame()):
        assert ar._humanize_dataframe_for_display(df) is df
    same = ar._humanize_dataframe_for_display(pd.DataFrame([[1, 2]], columns=["a_b", "A B"]))
    assert list(same.columns) == ["A B", "A B"] and list(same.iloc[0]) == ["1", "2"]
