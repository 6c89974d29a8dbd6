"""Insert sentences typed as a user would, from the parser to the rows read
back: the sentence is parsed, each linked entity is looked up on the own
database, the RQL insert is composed and the stand-in store runs it."""
import sys
import types

import pytest
import sqlalchemy as sa

from zorvane.modules.nlp.nlp_chat_logic import initialize_SRO_schema
from zorvane.modules.nlp.nlp_chat_logic.query_execution import vq_execute_sentence_schema_command
from zorvane.modules.nlp.nlp_chat_logic.rule_based_parser import parse_sentence
from zorvane.modules.nlp.platform import data_mgmt_utils as dm
from zorvane.modules.nlp.platform.sample_db import build_sample_database

EXECUTOR_MODULE = "zorvane.modules.nlp.nlp_chat_logic.NLSentence_actions_execution"


def run_lookup(self, entity, action, schemas, text, html, DbConnector_entity=None, action_specifics=None,
               execute_vq_commands=True, render_vq_commands_results=False, LLM_SmartDataLake=(), DF_DataLake=(),
               SVO_structure_sequence=0):
    """The query executor as the insert parse uses it: runs the schema's
    command and adds its rows to the data lake, an entity's key column named
    after its entity type."""
    schema = schemas[0]
    frame, error = vq_execute_sentence_schema_command(entity, schema.sentence_executable_command,
                                                      schema.sentence_executable_command_type)
    assert error is None, error
    frame = frame.rename(columns=lambda c: c[:-len("__eid")] if str(c).endswith("__eid") else c)
    return "", list(LLM_SmartDataLake), list(DF_DataLake) + [(None, frame)], "", len(frame)


@pytest.fixture
def own_db(tmp_path, monkeypatch, sm):
    url = f"sqlite:///{tmp_path / 'own.db'}"
    build_sample_database(url)
    monkeypatch.setenv("ZORVANE_DATABASE_URL", url)
    executor = types.ModuleType(EXECUTOR_MODULE)
    executor.execute_query_type_commands = run_lookup
    monkeypatch.setitem(sys.modules, EXECUTOR_MODULE, executor)
    # The entity store of the application is written in RQL.
    monkeypatch.setattr(sm, "native_data_access_dialect", "RQL")
    monkeypatch.setattr(sm, "vq_log", lambda *parts, **kw: None)
    return dm.get_engine(url)


def insert(sm, text):
    """The insert parse of a typed sentence, then the store running its command."""
    entity = types.SimpleNamespace(nl_sentence_language="en", row_limit=None, db_connector_eids=None, modules=None,
                                   nl_sentence_text=text, eid=None)
    schema_tables = initialize_SRO_schema.initialize_SRO_schema_data_model_in_memory_db(None, entity, None)
    synonyms = initialize_SRO_schema.load_synonyms_df("en")
    chosen, command, required, named = sm.parse_SVO_structures_into_insert_SRO_sentence_schemas_for_one_sentence(
        None, entity, parse_sentence(text), *schema_tables, synonyms, sentence_text=text,
        sentence_action_to_execute="insert")
    return chosen, command, required, named


def rows(engine, sql):
    with engine.connect() as conn:
        return [tuple(r) for r in conn.execute(sa.text(sql))]


def test_an_order_for_a_named_customer_is_added_with_its_customer(sm, own_db):
    chosen, command, required, named = insert(sm, "add an order for the customer named Anna Martin")
    assert [e.schema_entity_type_name for e in chosen] == ["orders"]
    customer = required[required["ENTITY_RELATION_NAME"] == "customer"].iloc[0]
    assert customer["VALUES_TO_INSERT"] == (1,)
    before = rows(own_db, "SELECT MAX(id) FROM orders")[0][0]
    rset, error = dm.vq_execute_rql(None, None, command, {}, "insert_rset")
    assert error is None and rset.rowcount == 1
    assert rows(own_db, f"SELECT id, customer_id FROM orders WHERE id > {before}") == [(rset.rows[0][0], 1)]


def test_an_order_line_for_a_product_and_an_order_is_added_with_both(sm, own_db):
    _, command, required, _ = insert(sm, "create an order line for the order and the product named Croissant")
    values = dict(zip(required["ENTITY_RELATION_NAME"], required["VALUES_TO_INSERT"]))
    assert values["product"] == (7,) and len(values["order"]) == 1
    rset, error = dm.vq_execute_rql(None, None, command, {}, "insert_rset")
    assert error is None
    assert rows(own_db, f"SELECT order_id, product_id FROM order_lines WHERE id = {rset.rows[0][0]}") == [
        (values["order"][0], 7)]


def test_a_sentence_missing_a_mandatory_relation_adds_nothing(sm, own_db):
    _, command, required, named = insert(sm, "add an order line for the product named Croissant")
    missing = required[required["VALUES_TO_INSERT"].map(len) == 0]
    assert "order" in missing["ENTITY_RELATION_NAME"].tolist()
    before = rows(own_db, "SELECT COUNT(*) FROM order_lines")
    rset, error = dm.vq_execute_rql(None, None, command, {}, "insert_rset")
    assert rset.rowcount == 0 and "order_id" in error
    assert rows(own_db, "SELECT COUNT(*) FROM order_lines") == before
