"""The stand-in host's command executors, on the sample SQLite database and a connector's database."""
import json
import sqlite3
from types import SimpleNamespace

import pandas as pd
import pytest

from zorvane.modules.nlp.nlp_chat_logic import NLSentence_actions_execution as ex
from zorvane.modules.nlp.nlp_chat_logic.named_dataset_registry import NamedDatasetRegistry

ENTITY = SimpleNamespace(eid=7, nl_sentence_language="en")


def schema(command, command_type="SQL", connector_eids=None):
    return SimpleNamespace(sentence_executable_command=command, sentence_executable_command_type=command_type,
                           sentence_db_connector_entities=connector_eids or [None])


def run_query(schemas, **kwargs):
    return ex.execute_query_type_commands(None, ENTITY, "query", schemas, "the sentence", "<p>doc</p>", **kwargs)


def test_query_results_go_to_both_lakes_and_the_view():
    registry, frames, view = NamedDatasetRegistry(), [], []
    html, lake, df_lake, view_out, rows = run_query(
        [schema("SELECT name, city FROM customers WHERE city = 'Paris'")], LLM_SmartDataLake=registry,
        DF_DataLake=frames, vq_render_views_content=view)
    assert lake is registry and df_lake is frames and view_out is view
    (result, frame), = frames
    assert rows == len(frame) > 0 and set(frame["city"]) == {"Paris"}
    assert registry.names() == ["dataset_1"] and registry.get("dataset_1") is result
    assert registry.metadata("dataset_1")["source_sentence_eid"] == 7
    assert html.startswith("<p>doc</p>") and "Paris" in html
    assert view[0]["sentence_ask_text"] == "the sentence" and "Paris" in view[0]["element_to_render_as_view"]


def test_rows_of_several_schemas_add_up_and_an_empty_result_counts_zero():
    lake = []
    *_, rows = run_query([schema("SELECT id FROM categories"), schema("SELECT id FROM categories WHERE 1 = 0")],
                         LLM_SmartDataLake=lake)
    assert rows == len(lake[0]) and len(lake) == 2 and lake[1].empty


@pytest.mark.parametrize("schemas, kwargs", [
    ([], {}),
    ([schema("  ")], {}),
    ([schema("SELECT id FROM customers")], {"execute_vq_commands": False}),
    ([schema("DELETE FROM customers")], {}),
    ([schema("SELECT id FROM customers; DROP TABLE customers")], {}),
    ([schema("Any X WHERE X is Customer", "RQL")], {}),
])
def test_nothing_ran_gives_no_row_count_and_refused_commands_change_nothing(schemas, kwargs):
    lake = []
    *_, rows = run_query(schemas, LLM_SmartDataLake=lake, **kwargs)
    assert rows is None and lake == []
    check = run_query([schema("SELECT COUNT(*) AS n FROM customers")])[0]
    assert "<td>0</td>" not in check


@pytest.fixture
def warehouse(tmp_path):
    path = tmp_path / "warehouse.db"
    with sqlite3.connect(path) as conn:
        conn.execute("CREATE TABLE depot (id INTEGER PRIMARY KEY, city TEXT)")
        conn.executemany("INSERT INTO depot (city) VALUES (?)", [("Oslo",), ("Lima",)])
    return f"sqlite:///{path}"


def test_queries_run_on_the_chosen_connector(warehouse):
    connector = SimpleNamespace(eid=None, name="warehouse", database_url=warehouse)
    lake = []
    *_, rows = run_query([schema("SELECT city FROM depot ORDER BY city")], DbConnector_entity=connector,
                         LLM_SmartDataLake=lake)
    assert rows == 2 and list(lake[0]["city"]) == ["Lima", "Oslo"]


def test_connect_finds_a_configured_connector_and_introspects_it(config_file, warehouse):
    config_file({"connectors": {"warehouse": warehouse}})
    structures = [SimpleNamespace(objects=["warehouse"])]
    connector, types, attributes, relations, html = ex.execute_connect_to_db_type_commands(
        None, ENTITY, "connect", structures, "", "use warehouse", "en", action_specifics=[])
    assert connector.name == "warehouse" and connector.eid is not None
    assert list(types["ENTITY_TYPE_NAME"]) == ["depot"] and "warehouse" in html
    missing = ex.execute_connect_to_db_type_commands(None, ENTITY, "connect", [], "", "use nothing", "en",
                                                     action_specifics=["nowhere"])
    assert missing[0] is False


def test_info_describes_the_named_entity_types(sample_schema):
    types, attributes, relations = sample_schema
    info = ex.execute_info_type_commands(None, ENTITY, "explain orders", [], ["orders"], types, relations, attributes)
    assert info.startswith("orders: attributes id, customer_id")
    assert "orders customer customers" in info
    assert ex.execute_info_type_commands(None, ENTITY, "explain x", [], ["unicorns"], types, relations,
                                         attributes) == ""


def test_insert_and_perform_executors():
    assert ex.execute_insert_type_commands(None, ENTITY, "INSERT X", "s", "", execute_insert_command=False).rowcount == 0
    answer, has_answer, fallback, html, lake, df_lake, view = ex.execute_perform_type_commands(
        None, ENTITY, "perform", [], "s", "<p/>", LLM_SmartDataLake=[], DF_DataLake=[], vq_render_views_content=[])
    assert (answer, has_answer, fallback, html) == ({}, False, "agentic_action", "<p/>")


def test_stored_answers_and_rendering():
    stored = SimpleNamespace(nl_answer_content_json=json.dumps({"answer_view_content": "<b>42</b>"}))
    assert ex.extract_answer_from_NLAnswer(stored) == ({"answer_view_content": "<b>42</b>"}, True)
    assert ex.extract_answer_from_NLAnswer(None) == ({}, False)
    assert ex.extract_answer_from_NLAnswer(SimpleNamespace(nl_answer_content_json="not json")) == ({}, False)
    assert ex.compose_view_content_for_nl_sentence("a < b") == '<div class="vq-nl-sentence">a &lt; b</div>'
    assert "<th>Method</th><td>native</td>" in ex.vq_reformat_content_as_html({"Method": "native"})


def test_registry_names_publish_directives_and_set_operations():
    from zorvane.modules.nlp.nlp_chat_logic import named_dataset_registry as ndr

    registry = NamedDatasetRegistry()
    a = pd.DataFrame({"city": ["Oslo", "Lima"]})
    b = pd.DataFrame({"city": ["Lima", "Pune"]})
    assert registry.append(a) == "dataset_1"
    registry.set_pending_name("cities_b")
    assert registry.append(b, entity_type_map={"city": "customers"}) == "cities_b"
    assert registry.names() == ["dataset_1", "cities_b"]
    assert ndr.extract_explicit_publish_directive("list the customers and publish as vip", "en") == (
        "list the customers", "vip")
    assert ndr.extract_explicit_publish_directive("list the customers", "en") == ("list the customers", None)
    operation, result, names = ndr.try_execute_dataset_set_operation("combine dataset_1 and cities_b", registry)
    assert operation == "union" and sorted(result["city"]) == ["Lima", "Oslo", "Pune"] and names == ["dataset_1", "cities_b"]
    assert list(ndr.try_execute_dataset_set_operation("dataset_1 minus cities_b", registry)[1]["city"]) == ["Oslo"]
    assert list(ndr.try_execute_dataset_set_operation("intersect dataset_1 and cities_b", registry)[1]["city"]) == ["Lima"]
    assert ndr.try_execute_dataset_set_operation("list the customers", registry) is None
    assert ndr.infer_entity_type_map_from_registry(registry, ["city", "x"]) == {"city": "customers"}
    ndr.seed_target_entities(registry, ["customers"])
    assert registry.get("_target_entities") is not None and "_target_entities" not in registry.names()
    assert "dataset_1: 2 rows" in ndr.build_registry_summary_for_prompt(registry)
