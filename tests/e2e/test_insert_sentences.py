"""Insert sentences typed as a user would, from the parser to the rows read
back: the sentence is parsed, each linked entity is looked up on the own
database by the host's query executor, the RQL insert is composed and the
host's insert executor has the stand-in store run it."""
import types

import pytest
import sqlalchemy as sa

from zorvane.modules.nlp.nlp_chat_logic import NLSentence_actions_execution as executors
from zorvane.modules.nlp.nlp_chat_logic import initialize_SRO_schema
from zorvane.modules.nlp.nlp_chat_logic.rule_based_parser import parse_sentence
from zorvane.modules.nlp.platform import data_mgmt_utils as dm
from zorvane.modules.nlp.platform.sample_db import build_sample_database

@pytest.fixture
def own_db(tmp_path, monkeypatch, sm):
    url = f"sqlite:///{tmp_path / 'own.db'}"
    build_sample_database(url)
    monkeypatch.setenv("ZORVANE_DATABASE_URL", url)
    # The entity store of the application is written in RQL.
    monkeypatch.setattr(sm, "native_data_access_dialect", "RQL")
    monkeypatch.setattr(sm, "vq_log", lambda *parts, **kw: None)
    return dm.get_engine(url)


def insert(sm, text):
    """The insert parse of a typed sentence."""
    entity = types.SimpleNamespace(nl_sentence_language="en", row_limit=None, db_connector_eids=None, modules=None,
                                   nl_sentence_text=text, eid=None)
    schema_tables = initialize_SRO_schema.initialize_SRO_schema_data_model_in_memory_db(None, entity, None)
    synonyms = initialize_SRO_schema.load_synonyms_df("en")
    chosen, command, required, named = sm.parse_SVO_structures_into_insert_SRO_sentence_schemas_for_one_sentence(
        None, entity, parse_sentence(text), *schema_tables, synonyms, sentence_text=text,
        sentence_action_to_execute="insert")
    return chosen, command, required, named


def run_insert(command):
    return executors.execute_insert_type_commands(None, None, command, "", "", execute_insert_command=True)


def rows(engine, sql):
    with engine.connect() as conn:
        return [tuple(r) for r in conn.execute(sa.text(sql))]


def test_an_order_for_a_named_customer_is_added_with_its_customer(sm, own_db):
    chosen, command, required, named = insert(sm, "add an order for the customer named Anna Martin")
    assert [e.schema_entity_type_name for e in chosen] == ["orders"]
    customer = required["ENTITY_RELATION_NAME"] == "customer"
    assert required.loc[customer, "VALUES_TO_INSERT"].tolist() == [(1,)]
    assert named.loc[customer, "VALUES_TO_INSERT"].tolist() == [("Anna Martin",)]
    before = rows(own_db, "SELECT MAX(id) FROM orders")[0][0]
    rset = run_insert(command)
    assert rset.rowcount == 1
    assert rows(own_db, f"SELECT id, customer_id FROM orders WHERE id > {before}") == [(rset.rows[0][0], 1)]


def test_an_order_line_for_a_product_and_an_order_is_added_with_both(sm, own_db):
    _, command, required, _ = insert(sm, "create an order line for the order and the product named Croissant")
    values = dict(zip(required["ENTITY_RELATION_NAME"], required["VALUES_TO_INSERT"]))
    assert values["product"] == (7,) and len(values["order"]) == 1
    rset = run_insert(command)
    assert rows(own_db, f"SELECT order_id, product_id FROM order_lines WHERE id = {rset.rows[0][0]}") == [
        (values["order"][0], 7)]


def test_a_sentence_missing_a_mandatory_relation_adds_nothing(sm, own_db):
    _, command, required, named = insert(sm, "add an order line for the product named Croissant")
    missing = required[required["VALUES_TO_INSERT"].map(len) == 0]
    assert "order" in missing["ENTITY_RELATION_NAME"].tolist()
    # Mandatory for the new order line: "1" on its side of the relation, which the pre-requisite report lists.
    order = missing[missing["ENTITY_RELATION_NAME"] == "order"].iloc[0]
    assert (order["CARDINALITY"][0], order["RELATION_DIRECTION"]) == ("1", "to")
    before = rows(own_db, "SELECT COUNT(*) FROM order_lines")
    rset = run_insert(command)
    assert rset.rowcount == 0 and not rset
    assert rows(own_db, "SELECT COUNT(*) FROM order_lines") == before


@pytest.mark.parametrize("text, unmatched", [
    ("add an order for the customer named Zorro Nobody", "'Zorro Nobody'"),
    ("create an order line for the order and the product named Unicorn Tears", "'Unicorn Tears'"),
])
def test_a_named_entity_that_does_not_exist_adds_nothing_and_is_named(sm, own_db, text, unmatched):
    before = rows(own_db, "SELECT (SELECT COUNT(*) FROM orders), (SELECT COUNT(*) FROM order_lines)")
    with pytest.raises(sm._InsertRefusedError, match=f"nothing matched the name {unmatched}"):
        insert(sm, text)
    assert rows(own_db, "SELECT (SELECT COUNT(*) FROM orders), (SELECT COUNT(*) FROM order_lines)") == before


def test_a_refused_insert_is_reported_and_the_ask_goes_on(sm, own_db, tmp_path, monkeypatch):
    from zorvane.modules.nlp.nlp_chat_logic import question_answering as qa

    monkeypatch.chdir(tmp_path)
    # A store of its own: the sentences and answers of this ask are not replayed by later tests.
    monkeypatch.setenv("ZORVANE_STORE_URL", f"sqlite:///{tmp_path / 'store.db'}")
    orders_before = rows(own_db, "SELECT COUNT(*) FROM orders")
    outcome = qa.ask_question("add an order for the customer named Zorro Nobody. list the customers in Paris")
    assert "Nothing was added:" in outcome.view_content
    assert "nothing matched the name &#x27;Zorro Nobody&#x27;" in outcome.view_content
    # The second sentence was answered after the first one's refusal.
    paris = outcome.tables[-1]
    assert len(paris) == 7 and set(paris["city"]) == {"Paris"}
    assert rows(own_db, "SELECT COUNT(*) FROM orders") == orders_before
