"""The stand-in's entity store: only the recorder's statements, values always bound."""
import pytest
import sqlalchemy as sa
from sqlmodel import select

from zorvane.modules.nlp import models
from zorvane.modules.nlp.platform import data_mgmt_utils as dm
from zorvane.modules.nlp.platform import entity_store as es

from ..sentence_mapper.answer_store import store  # noqa: F401 - fixture

PARAMETERS = {"nl_answer_name": "q", "nl_sentence": "q", "nl_sentence_language": "en", "db_query_text": "",
              "db_query_dialect": "RQL", "action_to_execute": '["query", []]', "nl_answer_labels": "[]",
              "entity_eid": 1, "nl_answer_content_json": ""}


@pytest.mark.parametrize("rql", [
    "Any X WHERE X is NLAnswer",
    "DELETE NLAnswer X",
    es.UPDATE_ANSWER.rstrip(),
    es.INSERT_ANSWER_UNLESS_DUPLICATE,  # without its closing
    es.UPDATE_ANSWER.replace("%(nl_answer_name)s", "'q'"),
])
def test_other_statements_are_refused(store, rql):
    with pytest.raises(es.RQLStatementError, match="does not run this RQL statement"):
        dm.vq_execute_rql(None, None, rql, PARAMETERS, "label", "")
    assert store.answers() == []


def test_a_parameter_the_statement_names_must_be_given(store):
    parameters = dict(PARAMETERS)
    del parameters["db_query_text"]
    with pytest.raises(es.RQLStatementError, match="db_query_text"):
        dm.vq_execute_rql(None, None, es.INSERT_ANSWER, parameters, "label", "")


def test_every_accepted_statement_has_its_own_handler():
    assert len(set(es.accepted_statements())) == 7


def test_result_sets_and_entity_types(store):
    sentence = store.sentence()
    rset, error = dm.vq_execute_rql(sentence, sentence, es.INSERT_ANSWER, PARAMETERS, "label", "", max_retries=1)
    assert error is None and rset and rset.rowcount == len(rset) == 1
    answer = rset.get_entity(0, 0)
    assert isinstance(answer, models.NLAnswer) and rset.rows == [[answer.eid]] and list(rset) == [[answer.eid]]

    kinds = [(e, e.related("is_instance_of", "subject")) for e in (sentence, answer, store.connector())]
    assert [(type(e).__name__, r.get_entity(0, 0).name) for e, r in kinds] == [
        ("NLSentence", "NLSentence"), ("NLAnswer", "NLAnswer"), ("DbConnector", "DbConnector")]

    linked, _ = dm.vq_execute_rql(sentence, sentence, es.LINK_ANSWER_TO_SENTENCE,
                                  {"db_query_eid": answer.eid, "nl_sentence_eid": sentence.eid}, "label", "")
    assert [type(e).__name__ for e in (linked.get_entity(0, 0), linked.get_entity(0, 1))] == ["NLSentence", "NLAnswer"]
    assert sentence.related("is_interpreted_as", "subject").rows == [[answer.eid]]
    assert answer.related("is_interpreted_as", "object").rows == [[sentence.eid]]
    assert not es.ResultSet()


def test_links_need_both_entities(store):
    sentence = store.sentence()
    rset, _ = dm.vq_execute_rql(sentence, sentence, es.LINK_ANSWER_TO_SENTENCE,
                                {"db_query_eid": 404, "nl_sentence_eid": sentence.eid}, "label", "")
    assert rset.rowcount == 0 and store.sentence_links() == []


def test_a_failing_store_gives_an_empty_result_and_the_error(store, monkeypatch):
    def broken(*args, **kwargs):
        raise sa.exc.OperationalError("INSERT", {}, Exception("disk I/O error"))

    monkeypatch.setitem(es._STATEMENTS, es.INSERT_ANSWER, broken)
    rset, error = dm.vq_execute_rql(None, None, es.INSERT_ANSWER, PARAMETERS, "label", "", max_retries=1)
    assert rset.rowcount == 0 and "disk I/O error" in error


def test_orm_statements_on_store_tables_run_on_the_store(store):
    added, _, _, error, ok = dm.vq_execute_orm(None, None, models.DbConnector(name="x", database_url="sqlite://"),
                                                orm_command_parameters={}, vq_log_message="add", max_retries=1)
    assert ok and error is None and added[0].eid is not None
    rows, df, columns, _, ok = dm.vq_execute_orm(None, None, select(models.DbConnector).where(
        models.DbConnector.name == "x"))
    assert ok and [r.eid for r in rows] == [added[0].eid] and list(df["name"]) == ["x"] and "eid" in columns
    assert es.is_store_statement(sa.update(models.NLAnswer).values(nl_sentence="y"))
    assert not es.is_store_statement(sa.text("SELECT 1"))
    assert not es.is_store_statement(sa.select(sa.literal(1)))
