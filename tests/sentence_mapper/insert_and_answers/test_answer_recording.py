"""Recording an answer: both routes (RQL on the store, ORM) against real SQLite tables."""
import json

import pytest

from zorvane.modules.nlp import models

from ..answer_store import stamps, store  # noqa: F401 - fixtures
from ..resolution_helpers import CallRecorder

ROUTES = ["RQL", "ORM SQL", "SQL"]
SQL = "SELECT name FROM customer"


@pytest.fixture
def record(sm):
    """insert_nl_answer_and_associate_connector with `self` None and the entity first."""

    def call(entity, nl_sentence="how many customers", locale="en", **kwargs):
        return sm.insert_nl_answer_and_associate_connector(None, entity, nl_sentence, locale, **kwargs)

    return call


@pytest.fixture
def rql_calls(sm, monkeypatch):
    recorder = CallRecorder(sm.vq_execute_rql)
    monkeypatch.setattr(sm, "vq_execute_rql", recorder)
    return recorder


@pytest.fixture
def orm_calls(sm, monkeypatch):
    recorder = CallRecorder(sm.vq_execute_orm)
    monkeypatch.setattr(sm, "vq_execute_orm", recorder)
    return recorder


def stored(row, *names):
    return {name: row[name] for name in names}


# --------------------------------------------------------------------------- recording

@pytest.mark.parametrize("dialect", ROUTES)
def test_a_first_answer_is_inserted_and_linked_to_its_sentence(record, store, dialect):
    sentence = store.sentence()
    answer = record(sentence, "how many\r\n customers ", db_query_string=" SELECT  name\n\tFROM   customer\r\n",
                    db_query_dialect=dialect, nl_answer_labels=["name"], action_specifics=["table"],
                    nl_answer_content_json='{"answer_view_content": "<p>3</p>"}')

    [row] = store.answers()
    assert answer.eid == row["eid"]
    assert stored(row, "nl_answer_name", "nl_sentence", "nl_answer_description", "nl_sentence_language",
                  "db_query_dialect", "db_query_string", "action_to_execute", "nl_answer_labels",
                  "nl_answer_content_json") == {
        "nl_answer_name": "how many customers", "nl_sentence": "how many customers",
        "nl_answer_description": "how many customers", "nl_sentence_language": "en", "db_query_dialect": dialect,
        "db_query_string": "SELECT name FROM customer", "action_to_execute": '["query", ["table"]]',
        "nl_answer_labels": '["name"]', "nl_answer_content_json": '{"answer_view_content": "<p>3</p>"}'}
    assert store.sentence_links() == [(sentence.eid, answer.eid)]
    assert store.connector_links() == []


@pytest.mark.parametrize("sentence, command, stored_sentence, stored_command", [
    ("two\nlines", "SELECT a\nFROM b", "twolines", "SELECT a FROM b"),
    ("  a  b\r\n", "SELECT\r\n\t a ,  b\t\tFROM c ", "a  b", "SELECT a , b FROM c"),
    ("\tquestion\t", "\n\n", "question", ""),
])
def test_sentence_and_command_are_cleaned(record, store, sentence, command, stored_sentence, stored_command):
    record(store.sentence(), sentence, db_query_string=command, db_query_dialect="RQL")
    [row] = store.answers()
    assert (row["nl_sentence"], row["nl_answer_name"], row["db_query_string"]) == (
        stored_sentence, stored_sentence, stored_command)


@pytest.mark.parametrize("dialect", ROUTES)
def test_defaults_store_the_query_action_and_no_labels(record, store, dialect):
    record(store.sentence(), db_query_dialect=dialect)
    [row] = store.answers()
    assert (row["action_to_execute"], row["nl_answer_labels"], row["db_query_string"]) == ('["query", []]', "[]", "")


def test_the_default_dialect_is_the_native_one_read_at_import(record, store, monkeypatch):
    import zorvane.modules.nlp.nlp_chat_logic as chat

    monkeypatch.setattr(chat, "native_data_access_dialect", "RQL")
    record(store.sentence())
    assert store.answers()[0]["db_query_dialect"] == "ORM SQL"


@pytest.mark.parametrize("dialect", ROUTES)
def test_recording_the_same_answer_again_updates_it(record, store, dialect):
    sentence = store.sentence()
    first = record(sentence, db_query_string="SELECT 1", db_query_dialect=dialect, nl_answer_content_json="old")
    again = record(sentence, db_query_string="SELECT 2", db_query_dialect=dialect, nl_answer_content_json="new")

    assert again.eid == first.eid
    [row] = store.answers()
    assert (row["db_query_string"], row["nl_answer_content_json"]) == ("SELECT 2", "new")
    assert store.sentence_links() == [(sentence.eid, first.eid)]


@pytest.mark.parametrize("dialect", ROUTES)
def test_other_labels_for_the_same_action_are_a_blocked_duplicate(record, store, dialect):
    sentence = store.sentence()
    record(sentence, db_query_dialect=dialect, nl_answer_labels=["name"], nl_answer_content_json="first")
    assert record(sentence, db_query_dialect=dialect, nl_answer_labels=["city"], nl_answer_content_json="x") is None
    assert [(r["nl_answer_labels"], r["nl_answer_content_json"]) for r in store.answers()] == [('["name"]', "first")]


@pytest.mark.parametrize("dialect", ROUTES)
def test_answers_of_another_sentence_are_neither_updated_nor_blocking(record, store, dialect):
    one, other = store.sentence(), store.sentence()
    first = record(one, db_query_dialect=dialect, nl_answer_content_json="one")
    second = record(other, db_query_dialect=dialect, nl_answer_content_json="other")
    blocked_elsewhere = record(other, db_query_dialect=dialect, nl_answer_labels=["x"])

    assert second.eid != first.eid and blocked_elsewhere is None
    assert [r["nl_answer_content_json"] for r in store.answers()] == ["one", "other"]
    assert store.sentence_links() == sorted([(one.eid, first.eid), (other.eid, second.eid)])


@pytest.mark.parametrize("dialect", ROUTES)
def test_without_insert_only_a_matching_answer_is_updated(record, store, dialect):
    sentence = store.sentence()
    assert record(sentence, db_query_dialect=dialect, insert_db_query=False) is None
    assert store.answers() == []

    first = record(sentence, db_query_dialect=dialect, nl_answer_content_json="old")
    updated = record(sentence, db_query_dialect=dialect, insert_db_query=False, nl_answer_content_json="new")
    assert updated.eid == first.eid and store.answers()[0]["nl_answer_content_json"] == "new"


@pytest.mark.parametrize("dialect", ROUTES)
@pytest.mark.parametrize("text", ["", "   ", "\r\n", " \n \r "])
def test_an_empty_sentence_records_and_stamps_nothing(record, store, stamps, monkeypatch, dialect, text):
    asked = []
    original = models.NLSentence.related
    monkeypatch.setattr(models.NLSentence, "related", lambda self, *a: asked.append(a) or original(self, *a))

    assert record(store.sentence(), text, db_query_dialect=dialect, answer_confidence=0.9,
                  published_dataset_names=["d"]) is None
    assert store.answers() == [] and stamps.calls == []
    assert asked == [("is_instance_of", "subject")]


def test_values_reach_the_store_as_they_are(record, store):
    """Quotes and statement words in the values are data, on both routes."""
    sentence = store.sentence()
    tricky = "it's \"x\" ; DROP TABLE vq_nlanswer ; %(nl_sentence)s"
    for dialect in ("RQL", "ORM SQL"):
        record(sentence, tricky, tricky, db_query_string=tricky, db_query_dialect=dialect,
               nl_answer_labels=[tricky], nl_answer_content_json=tricky)
    rows = store.answers()
    assert [r["db_query_dialect"] for r in rows] == ["RQL", "ORM SQL"]
    for row in rows:
        assert row["nl_sentence"] == row["nl_sentence_language"] == row["nl_answer_content_json"] == tricky
        assert json.loads(row["nl_answer_labels"]) == [tricky]


@pytest.mark.parametrize("dialect", ["sql", "PostgreSQL", "orm sql", "rql"])
def test_another_dialect_writes_nothing_and_says_so(sm, record, store, stamps, monkeypatch, dialect):
    from ..resolution_helpers import LogRecorder

    log = LogRecorder()
    monkeypatch.setattr(sm, "vq_log", log)
    assert record(store.sentence(), db_query_dialect=dialect, answer_confidence=1.0) is None
    assert store.answers() == [] and stamps.calls == []
    assert log.lines == [(1, ("Currenly only ORM SQL and RQL are inserted when needed, no SQL supported yet.",))]


# --------------------------------------------------------------------------- entities that are not sentences

@pytest.mark.parametrize("dialect", ROUTES)
def test_an_answer_for_a_temporary_answer_never_touches_other_sentences_answers(record, store, dialect):
    sentence = store.sentence()
    kept = record(sentence, db_query_dialect=dialect, nl_answer_content_json="the sentence's")
    temporary = store.add(models.NLAnswer(nl_answer_name="how many customers"))

    fresh = record(temporary, db_query_dialect=dialect, nl_answer_content_json="tool's")
    again = record(temporary, db_query_dialect=dialect, nl_answer_labels=["other"], nl_answer_content_json="tool's")

    assert len({kept.eid, temporary.eid, fresh.eid, again.eid}) == 4
    contents = {r["eid"]: r["nl_answer_content_json"] for r in store.answers()}
    assert contents[kept.eid] == "the sentence's" and contents[fresh.eid] == contents[again.eid] == "tool's"
    assert store.sentence_links() == [(sentence.eid, kept.eid)]


@pytest.mark.parametrize("dialect", ROUTES)
def test_a_temporary_answer_without_insert_writes_nothing(record, store, dialect):
    sentence = store.sentence()
    record(sentence, db_query_dialect=dialect, nl_answer_content_json="old")
    temporary = store.add(models.NLAnswer(nl_answer_name="tmp"))
    assert record(temporary, db_query_dialect=dialect, insert_db_query=False, nl_answer_content_json="new") is None
    assert [r["nl_answer_content_json"] for r in store.answers()] == ["old", ""]


# --------------------------------------------------------------------------- connectors

@pytest.mark.parametrize("dialect", ROUTES)
def test_an_answer_keeps_its_first_connector(record, store, dialect):
    sentence, sales, stock = store.sentence(), store.connector("sales"), store.connector("stock")
    answer = record(sentence, db_query_dialect=dialect, DbConnector_entity=sales)
    record(sentence, db_query_dialect=dialect, DbConnector_entity=sales)
    record(sentence, db_query_dialect=dialect, DbConnector_entity=stock)
    assert store.connector_links() == [(answer.eid, sales.eid)]


class NoEid:
    pass


class ZeroEid:
    eid = 0


@pytest.mark.parametrize("connector", [None, NoEid(), ZeroEid()], ids=["none", "no eid", "eid 0"])
def test_orm_route_links_no_connector_without_an_eid(record, store, orm_calls, connector):
    record(store.sentence(), db_query_dialect="ORM SQL", DbConnector_entity=connector)
    assert store.connector_links() == []
    assert not any("dbconnector" in kw["vq_log_message"] for _, kw in orm_calls.calls)


def test_rql_route_without_a_connector_sends_no_link(record, store, rql_calls):
    record(store.sentence(), db_query_dialect="RQL")
    assert [args[4] for args, _ in rql_calls.calls] == [
        "update_db_query_rset", "insert_db_query_into_NLSentence_rset",
        "associate_inserted_dbquery_to_nl_sentence_rset"]


def test_configured_connectors_are_store_connectors(record, store, config_file):
    from zorvane.modules.nlp.platform import data_mgmt_utils

    config_file({"connectors": {"warehouse": "sqlite://"}})
    [connector] = data_mgmt_utils.configured_connectors()
    answer = record(store.sentence(), db_query_dialect="RQL", DbConnector_entity=connector)
    assert store.connector_links() == [(answer.eid, connector.eid)]


# --------------------------------------------------------------------------- executor calls

def test_rql_calls_in_order(record, store, rql_calls):
    sentence, connector = store.sentence(), store.connector()
    answer = record(sentence, db_query_dialect="RQL", DbConnector_entity=connector)
    record(sentence, db_query_dialect="RQL", DbConnector_entity=connector)

    calls = [(args[4], kwargs) for args, kwargs in rql_calls.calls]
    assert calls == [
        ("update_db_query_rset", {}), ("insert_db_query_into_NLSentence_rset", {"max_retries": 1}),
        ("associate_inserted_dbquery_to_nl_sentence_rset", {}), ("associate_db_connection_to_db_query_rset", {}),
        ("update_db_query_rset", {}), ("associate_db_connection_to_db_query_rset", {})]
    for args, _ in rql_calls.calls:
        assert args[0] is sentence and args[1] is sentence and args[5] == ""
    update_parameters = rql_calls.calls[0][0][3]
    assert list(update_parameters) == ["nl_answer_name", "nl_sentence", "nl_sentence_language", "db_query_text",
                                       "db_query_dialect", "action_to_execute", "nl_answer_labels", "entity_eid",
                                       "nl_answer_content_json"]
    assert rql_calls.calls[2][0][3] == {"db_query_eid": answer.eid, "nl_sentence_eid": sentence.eid}
    assert rql_calls.calls[3][0][3] == {"NLAnswer_entity_eid": answer.eid, "DbConnector_entity_eid": connector.eid}


def test_orm_calls_in_order(sm, record, store, orm_calls):
    sentence, connector = store.sentence(), store.connector()
    record(sentence, db_query_dialect="ORM SQL", DbConnector_entity=connector)
    record(sentence, db_query_dialect="ORM SQL", DbConnector_entity=connector)

    assert [kw["vq_log_message"] for _, kw in orm_calls.calls] == [
        "find_existing_dbquery_for_update", "check_duplicate_dbquery_orm", "insert_dbquery_orm",
        "check_nlsentence_dbquery_association_orm", "associate_dbquery_to_nlsentence_orm",
        "check_dbquery_dbconnector_association_orm", "associate_dbconnector_to_dbquery_orm",
        "find_existing_dbquery_for_update", "update_existing_dbquery_orm",
        "check_dbquery_dbconnector_association_orm"]
    for args, kwargs in orm_calls.calls:
        assert args[0] is None and args[1] is sentence
        assert kwargs["orm_command_parameters"] == {} and kwargs["max_retries"] == 1


def test_orm_duplicate_check_runs_even_without_insert(record, store, orm_calls):
    record(store.sentence(), db_query_dialect="SQL", insert_db_query=False)
    assert [kw["vq_log_message"] for _, kw in orm_calls.calls] == [
        "find_existing_dbquery_for_update", "check_duplicate_dbquery_orm"]


def orm_answering(real, fail_labels=(), rows_as_tuples=False):
    """vq_execute_orm as the store's, with some steps failing and rows held in tuples."""

    def execute(*args, **kwargs):
        if kwargs["vq_log_message"] in fail_labels:
            return [], None, None, "failed", False
        rows, *rest = real(*args, **kwargs)
        return ([(row,) for row in rows] if rows_as_tuples else rows), *rest

    return execute


@pytest.mark.parametrize("fail, expect_answer, expect_links", [
    ("find_existing_dbquery_for_update", True, 1),
    ("check_duplicate_dbquery_orm", True, 1),
    ("insert_dbquery_orm", False, 0),
    ("check_nlsentence_dbquery_association_orm", True, 0),
])
def test_orm_failed_steps(sm, record, store, monkeypatch, fail, expect_answer, expect_links):
    monkeypatch.setattr(sm, "vq_execute_orm", orm_answering(sm.vq_execute_orm, [fail], rows_as_tuples=True))
    answer = record(store.sentence(), db_query_dialect="ORM SQL")
    assert (answer is not None) == expect_answer
    if answer is not None:
        assert isinstance(answer, models.NLAnswer)
    assert len(store.sentence_links()) == expect_links


def test_orm_failed_update_ends_without_answer(sm, record, store, monkeypatch):
    sentence = store.sentence()
    record(sentence, db_query_dialect="ORM SQL", nl_answer_content_json="old")
    monkeypatch.setattr(sm, "vq_execute_orm", orm_answering(sm.vq_execute_orm, ["update_existing_dbquery_orm"]))
    assert record(sentence, db_query_dialect="ORM SQL", nl_answer_content_json="new") is None
    assert [r["nl_answer_content_json"] for r in store.answers()] == ["old"]


@pytest.mark.parametrize("dialect, executor, answer", [
    ("RQL", "vq_execute_rql", (None,)),
    ("RQL", "vq_execute_rql", (None, None, None)),
    ("ORM SQL", "vq_execute_orm", ([], None, None, None)),
])
def test_an_executor_answer_of_the_wrong_size_reaches_the_caller(sm, record, store, monkeypatch, dialect, executor,
                                                                 answer):
    monkeypatch.setattr(sm, executor, lambda *a, **k: answer)
    with pytest.raises(ValueError, match="values to unpack"):
        record(store.sentence(), db_query_dialect=dialect)


def test_a_missing_insert_result_set_means_no_answer(sm, record, store, monkeypatch):
    class Empty:
        rowcount = 0

    monkeypatch.setattr(sm, "vq_execute_rql", lambda *a, **k: (Empty() if a[4] == "update_db_query_rset" else None,
                                                                None))
    assert record(store.sentence(), db_query_dialect="RQL", DbConnector_entity=store.connector()) is None


# --------------------------------------------------------------------------- stamps

@pytest.mark.parametrize("dialect", ["RQL", "ORM SQL"])
@pytest.mark.parametrize("confidence, stamped", [(None, False), (0.0, True), (0.75, True)])
def test_confidence_is_stamped_when_given(record, store, stamps, dialect, confidence, stamped):
    answer = record(store.sentence(), db_query_dialect=dialect, answer_confidence=confidence,
                    answering_method_type="deterministic", answering_method=None)
    expected = [("confidence", (answer.eid,), {"answer_confidence": confidence,
                                              "answering_method_type": "deterministic", "answering_method": None})]
    assert stamps.calls == (expected if stamped else [])


@pytest.mark.parametrize("published, consumed, stamped", [
    (None, None, False), ([], None, False), ([], [], False), (None, ["orders"], True), (["result_1"], [], True)])
def test_datasets_are_stamped_when_any_is_named(record, store, stamps, published, consumed, stamped):
    answer = record(store.sentence(), published_dataset_names=published, consumed_dataset_names=consumed)
    expected = [("datasets", (answer.eid,), {"published_dataset_names": published, "consumed_dataset_names": consumed})]
    assert stamps.calls == (expected if stamped else [])


def test_no_answer_no_stamp(record, store, stamps):
    sentence = store.sentence()
    record(sentence, nl_answer_labels=["a"])
    stamps.calls.clear()
    assert record(sentence, nl_answer_labels=["b"], answer_confidence=1.0, consumed_dataset_names=["x"]) is None
    assert stamps.calls == []


def test_failing_stamps_leave_the_answer_returned(record, store, stamps):
    stamps.fail = True
    answer = record(store.sentence(), answer_confidence=0.5, published_dataset_names=["d"])
    assert answer is not None and [c[0] for c in stamps.calls] == ["confidence", "datasets"]


def test_stamp_modules_that_cannot_be_imported_leave_the_answer_returned(record, store, monkeypatch):
    import sys

    import zorvane.modules.nlp.nlp_agentic_logic as agentic
    import zorvane.modules.nlp.nlp_chat_logic as chat

    monkeypatch.delattr(agentic, "confidence_reporting", raising=False)
    monkeypatch.delattr(chat, "named_dataset_registry", raising=False)
    monkeypatch.setitem(sys.modules, "zorvane.modules.nlp.nlp_agentic_logic.confidence_reporting", None)
    monkeypatch.setitem(sys.modules, "zorvane.modules.nlp.nlp_chat_logic.named_dataset_registry", None)
    answer = record(store.sentence(), answer_confidence=0.5, consumed_dataset_names=["d"])
    assert answer is not None and store.answers()[0]["answer_confidence"] is None


def test_the_host_confidence_service_stamps_the_stored_answer(record, store):
    from zorvane.modules.nlp.nlp_agentic_logic import confidence_reporting as cr

    answer = record(store.sentence(), answer_confidence=0.0, answering_method_type=cr.METHOD_TYPE_DETERMINISTIC,
                    answering_method=cr.METHOD_NATIVE_SVO_SRO)
    [row] = store.answers()
    assert row["eid"] == answer.eid
    assert (row["answer_confidence"], row["answering_method_type"], row["answering_method"]) == (
        0.0, cr.METHOD_TYPE_DETERMINISTIC, cr.METHOD_NATIVE_SVO_SRO)


# --------------------------------------------------------------------------- binding

def test_binding_and_arguments(sm):
    names = list(vars(sm))
    position = names.index("insert_nl_answer_and_associate_connector")
    assert names.index("append_SRO_sentences_schemas_to_sentence_schema_entities") < position
    assert position < names.index("identify_a_populated_SRO_sentence_schema")

    with pytest.raises(TypeError, match="insert_nl_answer_and_associate_connector"):
        sm.insert_nl_answer_and_associate_connector(None, None, "text")
    with pytest.raises(TypeError, match="insert_nl_answer_and_associate_connector"):
        sm.insert_nl_answer_and_associate_connector(*range(18))
