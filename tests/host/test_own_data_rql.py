"""The stand-in store runs the composed RQL insert of a new entity on the own
database: the row and its relations are really written, values are bound, and
anything but the composed form is refused."""
import pandas as pd
import pytest
import sqlalchemy as sa

from zorvane.modules.nlp.platform import data_mgmt_utils as dm
from zorvane.modules.nlp.platform import entity_store
from zorvane.modules.nlp.platform.sample_db import build_sample_database


@pytest.fixture
def own_db(tmp_path, monkeypatch):
    """A sample database of this test's own, as the application's data."""
    url = f"sqlite:///{tmp_path / 'own.db'}"
    build_sample_database(url)
    monkeypatch.setenv("ZORVANE_DATABASE_URL", url)
    return dm.get_engine(url)


def rows(engine, sql):
    with engine.connect() as conn:
        return [tuple(r) for r in conn.execute(sa.text(sql))]


def count(engine, table):
    return rows(engine, f"SELECT COUNT(*) FROM {table}")[0][0]


def run(rql):
    return dm.vq_execute_rql(None, None, rql, {}, "insert_rset")


ORDER_FOR_CUSTOMER = ("INSERT orders ORDERS :\n ORDERS customer CUSTOMERS\n\n\n WHERE \n\n CUSTOMERS  is customers\n"
                      "  , CUSTOMERS  eid IN (5)\n")


def test_a_new_entity_refers_to_its_related_entity(own_db):
    before = count(own_db, "orders")
    rset, error = run(ORDER_FOR_CUSTOMER)
    assert error is None and rset.rowcount == 1
    new_eid = rset.rows[0][0]
    assert count(own_db, "orders") == before + 1
    assert rows(own_db, f"SELECT customer_id, employee_id FROM orders WHERE id = {new_eid}") == [(5, None)]


def test_related_entities_are_pointed_at_the_new_one(own_db):
    command = ("INSERT orders ORDERS :\n ORDERS customer CUSTOMERS\n  , ORDER_LINES order ORDERS\n\n\n WHERE \n\n"
               " CUSTOMERS  is customers\n  , CUSTOMERS  eid IN (7)\n\n  , ORDER_LINES  is order_lines\n"
               "  , ORDER_LINES  eid IN (1,2)\n")
    rset, error = run(command)
    new_eid = rset.rows[0][0]
    assert rows(own_db, "SELECT id, order_id FROM order_lines WHERE id IN (1, 2) ORDER BY id") == [(1, new_eid),
                                                                                                   (2, new_eid)]


def test_the_composed_command_runs_as_composed(sm, own_db):
    table = pd.DataFrame({"SUBJECT_ENTITY_TYPE_NAME": ["order_lines", "order_lines"],
                          "ENTITY_RELATION_NAME": ["order", "product"],
                          "OBJECT_ENTITY_TYPE_NAME": ["orders", "products"], "RELATION_DIRECTION": ["to", "to"],
                          "VALUES_TO_INSERT": [(3,), (4,)]})
    element = sm.schema_object_entity_type_class(schema_entity_type_name="order_lines",
                                                 schema_entity_type_var_name="ORDER_LINES",
                                                 schema_entity_type_label="order lines", schema_entity_type_modifiers=[],
                                                 match_probability=100)
    rset, error = run(sm.compose_executable_insert_command(element, table, "RQL"))
    assert error is None
    assert rows(own_db, f"SELECT order_id, product_id, quantity FROM order_lines WHERE id = {rset.rows[0][0]}") == [
        (3, 4, None)]


def test_a_mandatory_relation_left_out_adds_nothing_and_says_why(own_db):
    before = count(own_db, "orders")
    rset, error = run("INSERT orders ORDERS :\n\n\n WHERE \n")
    assert rset.rowcount == 0 and not rset
    assert "customer_id" in error
    assert count(own_db, "orders") == before


def test_eids_that_name_no_entity_give_no_solution(own_db):
    before = count(own_db, "orders")
    rset, error = run(ORDER_FOR_CUSTOMER.replace("IN (5)", "IN (99999)"))
    assert error is None and rset.rowcount == 0
    assert count(own_db, "orders") == before


@pytest.mark.parametrize("command", [
    ORDER_FOR_CUSTOMER + "; DROP TABLE orders",
    ORDER_FOR_CUSTOMER.replace("IN (5)", "IN ('5')"),
    ORDER_FOR_CUSTOMER.replace("IN (5)", "IN (5 OR 1=1)"),
    ORDER_FOR_CUSTOMER.replace("IN (5)", "IN (5.0)"),
    ORDER_FOR_CUSTOMER.replace("INSERT orders", "INSERT ledgers"),
    ORDER_FOR_CUSTOMER.replace("ORDERS customer", "ORDERS buyer"),
    ORDER_FOR_CUSTOMER.replace("is customers", "is products"),
    ORDER_FOR_CUSTOMER.replace("ORDERS customer CUSTOMERS", "CUSTOMERS customer CUSTOMERS"),
    ORDER_FOR_CUSTOMER.replace("  , CUSTOMERS  eid IN (5)\n", ""),
    "INSERT orders ORDERS :\n ORDERS customer CUSTOMERS\n\n\n WHERE \n",
    "INSERT NLAnswer X : X nl_answer_name 'x'",
])
def test_anything_but_the_composed_form_is_refused(own_db, command):
    before = count(own_db, "orders")
    with pytest.raises(entity_store.RQLStatementError):
        run(command)
    assert count(own_db, "orders") == before
    assert {"orders", "customers"} <= set(sa.inspect(own_db).get_table_names())


VALUE_LOOKUP = ("Any ATTRIBUTE_VALUE LIMIT 1  WHERE   ENTITY is customers, ENTITY name ATTRIBUTE_VALUE, "
                "ENTITY name ILIKE %(attribute_value)s")


@pytest.mark.parametrize("text, found", [("%anna mart%", ["Anna Martin"]), ("%nobody%", []),
                                         ("%'; DROP TABLE customers; --%", [])])
def test_the_value_lookup_binds_the_text(own_db, text, found):
    rset, error = dm.vq_execute_rql(None, None, VALUE_LOOKUP, {"attribute_value": text}, "find_attribute_value_rset", "")
    assert error is None and rset.rowcount == len(found)
    assert [row[0] for row in rset] == found
    assert count(own_db, "customers") == 80


@pytest.mark.parametrize("command", [
    VALUE_LOOKUP.replace("is customers", "is ledgers"),
    VALUE_LOOKUP.replace("ENTITY name", "ENTITY nickname"),
    VALUE_LOOKUP.replace("ENTITY name ILIKE", "ENTITY city ILIKE"),
    VALUE_LOOKUP + " , ENTITY eid 1",
])
def test_a_value_lookup_on_other_names_is_refused(own_db, command):
    with pytest.raises(entity_store.RQLStatementError):
        dm.vq_execute_rql(None, None, command, {"attribute_value": "%a%"}, "find_attribute_value_rset", "")
