"""Metadata rows of entity types, attributes and relations, looked up by name."""
import pandas as pd
import pytest


@pytest.fixture
def entity_types():
    return pd.DataFrame({
        "ENTITY_TYPE_NAME": ["Customer", "orders", "Orders", "Customer"],
        "ENTITY_TYPE_NAME_LOCALE": ["customer", "orders", "orders", "client"],
        "ENTITY_TYPE_DB_NAME": ["customer", "orders", "orders_v2", "customer_2"],
    }, index=[10, 11, 12, 13])


@pytest.fixture
def attributes():
    return pd.DataFrame({
        "ENTITY_TYPE_NAME": ["Customer", "Customer", "Customer", "orders"],
        "ENTITY_ATTR_NAME": ["name", "name", "city", "total"],
        "ENTITY_ATTR_DB_NAME": ["name", "name2", "city", "total"],
        "ATTRIBUTE_TYPE_NAME": ["VARCHAR(80)", "TEXT", "(odd)", "NUMERIC (10, 2)"],
        "CONSTRAINT_VALUE": ['{"values": ["a"]}', "", None, ""],
    })


@pytest.fixture
def relations():
    return pd.DataFrame({
        "SUBJECT_ENTITY_TYPE_NAME": ["orders", "orders", "employees"],
        "ENTITY_RELATION_NAME": ["customer", "employee", "customer"],
        "OBJECT_ENTITY_TYPE_NAME": ["customers", "employees", "customers"],
        "ENTITY_RELATION_DB_NAME": ["orders", "orders", "accounts"],
    })


@pytest.mark.parametrize("name, expected_index", [
    ("Customer", [10, 13]),
    ("customer", [10, 13]),
    ("Orders", [12]),
    ("ORDERS", [11, 12]),
    ("nothing", []),
    (5, []),
])
def test_entity_type_lookup(sm, entity_types, name, expected_index):
    rows = sm.obtain_entity_type_metadata(name, entity_types)
    assert list(rows.index) == expected_index
    assert list(rows.columns) == list(entity_types.columns)


@pytest.mark.parametrize("type_name, attr_name, expected_db", [
    ("Customer", "name", ["name", "name2"]),
    ("customer", "NAME", ["name", "name2"]),
    ("Customer", 7, []),
    ("orders", "city", []),
])
def test_attribute_lookup(sm, attributes, type_name, attr_name, expected_db):
    rows = sm.obtain_entity_attribute_metadata(type_name, attr_name, attributes)
    assert rows["ENTITY_ATTR_DB_NAME"].tolist() == expected_db


@pytest.mark.parametrize("args, expected_db", [
    (("customer",), ["orders", "accounts"]),
    (("*",), ["orders", "orders", "accounts"]),
    (("*", "*", "*"), ["orders", "orders", "accounts"]),
    (("customer", "employees", "*"), ["accounts"]),
    (("*", "orders", "employees"), ["orders"]),
    (("Customer",), []),
])
def test_relation_lookup(sm, relations, args, expected_db):
    name, *rest = args
    rows = sm.obtain_relation_metadata(name, relations, *rest)
    assert rows["ENTITY_RELATION_DB_NAME"].tolist() == expected_db


def test_relation_lookup_defaults_by_keyword_and_new_table(sm, relations):
    everything = sm.obtain_relation_metadata(relation_name="*", schema_relations=relations)
    assert everything is not relations and everything.equals(relations)


@pytest.mark.parametrize("attr, subject, expected", [
    ("name", "Customer", ("VARCHAR", ['{"values": ["a"]}', ""])),
    ("city", "Customer", ("", [None])),
    ("total", "orders", ("NUMERIC ", [""])),
    ("missing", "orders", ("", [])),
])
def test_attribute_info(sm, attributes, attr, subject, expected):
    assert sm.get_attribute_info(attr, subject, attributes) == expected


def test_attribute_info_without_type_column_and_missing_columns(sm, attributes, entity_types):
    assert sm.get_attribute_info("name", "Customer", attributes.drop(columns=["ATTRIBUTE_TYPE_NAME"])) == (
        "", ['{"values": ["a"]}', ""])
    with pytest.raises(KeyError):
        sm.get_attribute_info("name", "Customer", attributes.drop(columns=["CONSTRAINT_VALUE"]))
    with pytest.raises(KeyError):
        sm.obtain_entity_type_metadata("Customer", entity_types.drop(columns=["ENTITY_TYPE_NAME"]))
    with pytest.raises(KeyError):
        sm.obtain_relation_metadata("*", pd.DataFrame({"X": [1]}))


def test_lookups_on_the_sample_schema(sm, sample_schema):
    entity_types, attributes, relations = sample_schema
    assert sm.obtain_entity_type_metadata("Customers", entity_types)["ENTITY_TYPE_DB_NAME"].tolist() == ["customers"]
    assert sm.get_attribute_info("price", "products", attributes) == ("NUMERIC", [""])
    joined = sm.obtain_relation_metadata("customer", relations, "orders", "customers")
    assert joined["ENTITY_RELATION_DB_NAME"].tolist() == ["orders"]
