"""The README's ask command answered as a whole ask: the question stored as an NLSentence,
answered through the core's entry point, its answers recorded and shown, asked again from
the stored answer; the sentence router here is a small native stand-in."""
import json

import pytest

from zorvane.modules.nlp.nlp_agentic_logic import confidence_reporting
from zorvane.modules.nlp.nlp_chat_logic import ask_responder as ar
from zorvane.modules.nlp.nlp_chat_logic import question_answering as qa

from ..sentence_mapper.query_conversion.test_query_conversion import needs_pipeline


class NativeRouter:
    """Maps a sentence onto the schema (or starts from its stored query), records one answer per
    schema and runs it: what the native engine does for a plain query."""

    def __init__(self):
        self.starts = []

    def __call__(self, self_, entity, sentence_text, sentence_doc_as_html, structures, dialect, connector, types,
                 attributes, relations, synonyms_df, redis_db, locale, all_schemas,
                 existing_SRO_sentence_schemas_in_one_sentence=(), LLM_SmartDataLake=(), vq_render_views_content=None,
                 **_):
        self.starts.append(list(existing_SRO_sentence_schemas_in_one_sentence))
        schemas = list(existing_SRO_sentence_schemas_in_one_sentence)
        probability = 100
        if not schemas:
            schemas, connector, probability = ar.sentence_mapper.parse_SVO_structures_into_query_SRO_sentence_schemas_for_one_sentence(
                None, entity, structures, types, attributes, relations, synonyms_df, locale=locale,
                sentence_text=sentence_text, sentence_executable_command_type=dialect,
                sentence_action_to_execute="query", DbConnector_entity=connector)
        schemas = [s for s in schemas if (s.sentence_executable_command or "").strip()]
        for schema in schemas:
            ar.insert_nl_answer_and_associate_connector(
                None, entity, nl_sentence=schema.nl_sentence_text, locale=locale,
                db_query_string=schema.sentence_executable_command,
                db_query_dialect=schema.sentence_executable_command_type, DbConnector_entity=connector,
                action_to_execute="query", nl_answer_labels=schema.sentence_executable_command_any_clause_labels,
                nl_answer_content_json=schema.to_json_str(),
                answer_confidence=confidence_reporting.compute_native_svo_sro_confidence(probability),
                answering_method_type=confidence_reporting.METHOD_TYPE_DETERMINISTIC,
                answering_method=confidence_reporting.METHOD_NATIVE_SVO_SRO)
        _, lake, _, views, _ = ar.execute_query_type_commands(
            None, entity, "query", schemas, sentence_text, sentence_doc_as_html, DbConnector_entity=connector,
            LLM_SmartDataLake=LLM_SmartDataLake, vq_render_views_content=vq_render_views_content)
        return schemas, [], schemas, lake, dialect, connector, types, attributes, relations, views


@pytest.fixture
def router(monkeypatch, tmp_path):
    monkeypatch.chdir(tmp_path)
    native = NativeRouter()
    monkeypatch.setattr(ar, "parse_and_execute_actions_for_a_sentence_via_vq_or_llm", native)
    return native


@needs_pipeline
def test_a_question_is_answered_recorded_and_asked_again_from_its_stored_query(router, tmp_path):
    first = qa.ask_question("list the customers in London")
    answer, = first.answers
    assert answer.answering_method == confidence_reporting.METHOD_NATIVE_SVO_SRO
    assert answer.answer_confidence > 0.5 and "customer" in answer.db_query_string.lower()
    table, = first.tables
    assert len(table) and "<table" in first.view_content
    assert router.starts == [[]]
    assert (tmp_path / "assets/vq_knowledge_datalake/DataFrames/dataset_1.csv").is_file()

    again = qa.ask_question("list the customers in London")
    assert again.sentence.eid == first.sentence.eid
    # The stored query is where the sentence starts: the same command, run again.
    start, = router.starts[1]
    assert " ".join(start.sentence_executable_command.split()) == answer.db_query_string
    assert [a.eid for a in again.answers] == [answer.eid]
    assert again.tables[0].equals(table)


def test_an_answer_without_a_query_is_replayed(router, monkeypatch, tmp_path):
    sentence = qa._stored_sentence("who is our best customer")
    recorded = ar.insert_nl_answer_and_associate_connector(
        None, sentence, nl_sentence="who is our best customer", locale="en",
        nl_answer_content_json=json.dumps({"answer_view_content": "<p>ACME, by far.</p>"}), answer_confidence=0.9,
        answering_method_type=confidence_reporting.METHOD_TYPE_PROBABILISTIC, answering_method="direct_llm")
    outcome = qa.ask_question("who is our best customer")
    assert router.starts == [] and outcome.tables == []
    assert [a.eid for a in outcome.answers] == [recorded.eid]
    assert qa.view_text(outcome.view_content) == ["ACME, by far."]


@needs_pipeline
def test_the_command_line_shows_answers_and_writes_the_views(router, tmp_path, capsys, monkeypatch):
    import importlib.util
    import pathlib

    spec = importlib.util.spec_from_file_location(
        "ask_tool", pathlib.Path(__file__).resolve().parents[2] / "tools" / "ask.py")
    tool = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(tool)
    html = tmp_path / "views.html"
    assert tool.main(["show the 5 most expensive products", "--html", str(html)]) == 0
    out = capsys.readouterr().out
    assert "Q: show the 5 most expensive products" in out
    assert "(native_svo_sro, deterministic)" in out and "SELECT" in out and "5 row(s)" in out
    assert "<table" in html.read_text()
    from zorvane.modules.nlp.platform.data_mgmt_utils import zorvane_home

    assert (zorvane_home() / "assets/vq_knowledge_datalake/DataFrames").is_dir()
