"""A sentence answered before: replayed from its stored answer, or started from its stored query."""
import json
from types import SimpleNamespace

import pandas as pd
import pytest

from .conftest import ask_entity, record

REUSED_FALLBACK = "Schema introspection failed for reused connector \"{}\" \u2014 falling back to in-memory schema:"


def stored_answer(**fields):
    values = dict(eid=31, answering_method="direct_llm", answer_confidence=0.8, saved_input_tokens=1,
                  saved_output_tokens=2, consumed_input_tokens=3, consumed_output_tokens=4, db_query_string="",
                  nl_answer_content_json=json.dumps({"answer_view_content": "<p>42</p>",
                                                     "steps_view_content": "<ol></ol>"}),
                  nl_sentence="how many customers", action_to_execute=json.dumps(["query", []]),
                  db_query_dialect="SQL", nl_answer_labels=json.dumps(["n"]))
    values.update(fields)
    return SimpleNamespace(**values)


def stored_schema(ar, connector_eids):
    schema = ar.SRO_sentence_schema_class(
        nl_sentence_text="list the customers", sentence_schema_subjects=[], sentence_schema_relations=[],
        sentence_schema_objects=[], sentence_schema_attributes=[], sentence_schema_orders=[],
        sentence_schema_groups=[], sentence_executable_command="SELECT name FROM customer",
        sentence_executable_command_type="SQL", sentence_executable_command_any_clause_labels=["name"],
        sentence_action_to_execute="query", sentence_action_specifics=[],
        sentence_db_connector_entities=connector_eids)
    return schema.to_json_str()


@pytest.fixture
def own_tables(ar, monkeypatch):
    tables = (pd.DataFrame({"own": [1]}), pd.DataFrame(), pd.DataFrame())
    monkeypatch.setattr(ar.initialize_SRO_schema, "initialize_SRO_schema_data_model_in_memory_db",
                        lambda self, entity, redis_db: tables)
    return tables


@pytest.mark.parametrize("sentence_text, ask_text", [
    ("how many customers", "how many customers"),
    ("list the customers", ""),  # the sentence is the whole ask: no heading of its own
])
def test_a_replayed_answer_adds_one_view_and_is_not_routed(ar, host, sentence_text, ask_text):
    host.records = [record(sentence_text, existing=stored_answer(), replay_existing_NLAnswer=True)]
    view_content, schemas, structures, *_ = host.once()
    assert host.router.calls == [] and schemas == [[]] and structures == [[f"S({sentence_text})"]]
    assert host.synonym_locales == []
    assert "<p>42</p><ol></ol>" in view_content
    green = [(parts, level) for level, parts in host.log.lines if parts and "Replaying" in str(parts[0])]
    assert green == [((f"Replaying the stored NLAnswer 31 (direct_llm) for: {sentence_text}",), 1)]


def test_the_replayed_view_carries_the_stored_confidence_and_tokens(ar, host, monkeypatch):
    appended = []
    real = ar.vq_append_view_content
    monkeypatch.setattr(ar, "vq_append_view_content", lambda views, **kw: (appended.append(kw), real(views, **kw))[1])
    host.records = [record("how many customers", existing=stored_answer(), replay_existing_NLAnswer=True)]
    host.once()
    assert appended == [dict(sentence_ask_text="how many customers", element_to_render_as_view="<p>42</p>",
                             element_support_content="<ol></ol>", maximum_columns_per_row=2, answer_confidence=0.8,
                             saved_input_tokens=1, saved_output_tokens=2, consumed_input_tokens=3,
                             consumed_output_tokens=4)]


def test_a_failed_extraction_falls_back_to_query_reuse(ar, host, own_tables):
    answer = stored_answer(nl_answer_content_json="not json", db_query_string="SELECT 1")
    host.records = [record("how many customers", existing=answer, replay_existing_NLAnswer=True)]
    with pytest.raises(ValueError):  # the reuse reads the content as a stored schema
        host.once()
    answer.nl_answer_content_json = ""
    host.once()
    (args, kwargs), = host.router.calls
    reused, = kwargs["existing_SRO_sentence_schemas_in_one_sentence"]
    assert reused.sentence_executable_command == "SELECT 1"


def test_an_answer_without_a_query_is_not_reused(ar, host):
    host.records = [record("how many customers", existing=stored_answer(db_query_string=""))]
    host.once()
    (args, kwargs), = host.router.calls
    assert kwargs["existing_SRO_sentence_schemas_in_one_sentence"] == []


def test_a_query_without_content_is_rebuilt_from_the_answer_fields(ar, host, monkeypatch, own_tables):
    current = SimpleNamespace(eid=5)
    host.schema = host.schema[:4] + (current,)
    lookups = []
    monkeypatch.setattr(ar, "vq_obtain_db_connector_by_eid", lambda eid: (lookups.append(eid), (None, []))[1])
    answer = stored_answer(db_query_string="SELECT name FROM customer", nl_answer_content_json=None,
                           action_to_execute=json.dumps(["chart", ["bar"]]))
    host.records = [record("list the customers", existing=answer)]
    *_, dialect, connector = host.once()
    (args, kwargs), = host.router.calls
    schema, = kwargs["existing_SRO_sentence_schemas_in_one_sentence"]
    assert (schema.nl_sentence_text, schema.sentence_action_to_execute, schema.sentence_action_specifics,
            schema.sentence_executable_command_type, schema.sentence_executable_command,
            schema.sentence_executable_command_any_clause_labels, schema.sentence_db_connector_entities) == (
        "how many customers", "chart", ["bar"], "SQL", "SELECT name FROM customer", ["n"], [5])
    assert schema.sentence_schema_subjects == [] and schema.sentence_schema_groups == []
    # No stored connector is found: the own store answers, in the native dialect.
    assert lookups == [5] and args[6] is None and args[7] is own_tables[0]
    assert args[5] == ar.native_data_access_dialect and connector is None


def test_a_stored_query_switches_to_its_connector_schema(ar, host, monkeypatch):
    warehouse = SimpleNamespace(eid=9, database_alias="wh")
    tables = (pd.DataFrame({"wh": [1]}), pd.DataFrame(), pd.DataFrame())
    monkeypatch.setattr(ar, "vq_obtain_db_connector_by_eid", lambda eid: (warehouse, []) if eid == 9 else (None, []))
    monkeypatch.setattr(ar, "initialize_SRO_schema_data_model_for_answering",
                        lambda connector, locale=None: tables if connector is warehouse else None)
    answer = stored_answer(db_query_string="SELECT name FROM customer", nl_answer_content_json=stored_schema(ar, [9]))
    host.records = [record("list the customers", existing=answer), record("and the crates")]
    *_, dialect, connector = host.once()
    first, second = host.router.calls
    reused, = first[1]["existing_SRO_sentence_schemas_in_one_sentence"]
    assert reused.sentence_executable_command == "SELECT name FROM customer"
    assert first[0][5] == "SQL" and first[0][6] is warehouse and first[0][7] is tables[0]
    # The switch holds for the following sentences.
    assert second[0][6] is warehouse and connector is warehouse


@pytest.mark.parametrize("connector, alias", [
    (SimpleNamespace(eid=9, database_alias="wh", database_name="warehouse"), "wh"),
    (SimpleNamespace(eid=9, database_alias="", database_name="warehouse"), "warehouse"),
    (SimpleNamespace(eid=9), "unknown"),
])
def test_an_unreachable_stored_connector_falls_back_to_the_own_store(ar, host, monkeypatch, own_tables, connector,
                                                                     alias):
    monkeypatch.setattr(ar, "vq_obtain_db_connector_by_eid", lambda eid: (connector, []))

    def unreachable(connector, locale=None):
        raise ConnectionError("no route")

    monkeypatch.setattr(ar, "initialize_SRO_schema_data_model_for_answering", unreachable)
    answer = stored_answer(db_query_string="SELECT 1", nl_answer_content_json=stored_schema(ar, [9]))
    host.records = [record("list the customers", existing=answer)]
    *_, dialect, out_connector = host.once()
    (args, kwargs), = host.router.calls
    assert args[6] is None and args[7] is own_tables[0] and args[5] == ar.native_data_access_dialect
    assert out_connector is None
    (parts,) = [p for _, p in host.log.lines if p and str(p[0]).startswith("Schema introspection failed")]
    assert parts[0] == REUSED_FALLBACK.format(alias) and isinstance(parts[1], ConnectionError)


class ScopedAnswer(SimpleNamespace):
    def related(self, rtype, role="subject"):
        assert (rtype, role) == ("connects_via_db_connection", "subject")
        connectors = [SimpleNamespace(eid=e) for e in self.linked]
        return SimpleNamespace(rowcount=len(connectors), get_entity=lambda row, col: connectors[row])


@pytest.mark.parametrize("scope, linked, stored_eids, used", [
    (None, [12], [12], True),       # no scope: every connector
    ([12], [12], [12], True),
    ([11], [12], [], False),        # linked to a connector outside the scope
    ([11], [], [12], False),        # its stored query names one
    ([11], [], [None], True),       # the application's own store is always in scope
])
def test_a_stored_answer_outside_the_chat_scope_is_neither_replayed_nor_reused(ar, host, monkeypatch, own_tables,
                                                                               scope, linked, stored_eids, used):
    monkeypatch.setattr(ar, "vq_obtain_db_connector_by_eid", lambda eid: (None, []))
    content = stored_schema(ar, stored_eids)
    replayed = ScopedAnswer(**vars(stored_answer(nl_answer_content_json=content)), linked=linked)
    reused = ScopedAnswer(**vars(stored_answer(db_query_string="SELECT 1", nl_answer_content_json=content)),
                          linked=linked)
    monkeypatch.setattr(ar, "extract_answer_from_NLAnswer", lambda answer: ({"answer_view_content": "<p>old</p>"}, True))
    entity = ask_entity(db_connector_eids=scope)
    host.records = [record("a", existing=replayed, replay_existing_NLAnswer=True), record("b", existing=reused)]
    view_content = host.once(entity)[0]
    assert ("<p>old</p>" in view_content) == used
    starts = [kwargs["existing_SRO_sentence_schemas_in_one_sentence"] for _, kwargs in host.router.calls]
    assert [bool(s) for s in starts] == ([True] if used else [False, False])
    assert host.log.has("The stored NLAnswer 31 queried a database outside this chat's scope; answering anew: a") != used
