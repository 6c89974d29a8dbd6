"""The host stand-in: logging, configuration, execution and schema tables."""
import configparser
import logging

import pytest
import sqlalchemy as sa

from zorvane.modules.nlp.nlp_chat_logic import initialize_SRO_schema as schema
from zorvane.modules.nlp.platform import data_mgmt_utils as dm
from zorvane.modules.nlp.platform import views_utils


def test_vq_log_levels_and_parts(caplog):
    caplog.set_level(logging.DEBUG, logger="zorvane.nlp")
    views_utils.vq_log(1, "a", [1, 2], text_color="YELLOW")
    views_utils.vq_log(1.5, "detail")
    views_utils.vq_log(3)
    levels = [(r.levelno, r.getMessage(), r.vq_parts) for r in caplog.records]
    assert levels == [(logging.INFO, "a [1, 2]", ("a", [1, 2])), (logging.DEBUG, "detail", ("detail",)),
                      (logging.DEBUG, "", ())]


def test_configuration_getters(config_file):
    config_file({"nlp": {"flag": "yes", "count": "7"}})
    config = dm.vq_obtain_config()
    assert config.getboolean("nlp", "flag") is True
    assert config.getint("nlp", "count") == 7
    assert config.getboolean("nlp", "absent", fallback=False) is False
    with pytest.raises(configparser.NoOptionError):
        config.getboolean("nlp", "absent")
    with pytest.raises(configparser.NoSectionError):
        config.get("LLM", "model")


def test_shipped_configuration_is_the_default():
    assert dm.vq_obtain_config().getboolean("nlp", "keyword_verb_lemma_fallback") is True


def test_execute_sql_and_orm_on_the_sample_database():
    rows, df, columns, error, ok = dm.vq_execute_sql(None, None, "SELECT name FROM categories ORDER BY id LIMIT 2")
    assert ok and error is None and columns == ["name"] and df["name"].tolist() == ["Beverages", "Bakery"]
    statement = sa.text("SELECT count(*) AS n FROM customers WHERE city = :city")
    rows, df, columns, error, ok = dm.vq_execute_orm(None, None, statement, orm_command_parameters={"city": "Paris"})
    assert ok and rows[0][0] == df["n"][0] > 0
    rows, df, columns, error, ok = dm.vq_execute_sql(None, None, "SELECT * FROM no_such_table")
    assert not ok and rows == [] and df.empty and "no_such_table" in error


@pytest.mark.parametrize("value, expected", [
    ("12", True), ("-3.5", True), ("1e3", True), (".5", True), (4, True), (2.5, True),
    ("nan", False), ("inf", False), ("1_000", False), ("", False), ("abc", False), (float("nan"), False),
    (True, False), (None, False),
])
def test_vq_is_float(value, expected):
    assert dm.vq_is_float(value) is expected


@pytest.mark.parametrize("value, expected", [("2024-03-12", True), ("12/03/2024", True), ("12 March 2024", True),
                                             ("yesterday", False), ("42", False)])
def test_vq_is_date(value, expected):
    assert dm.vq_is_date(value) is expected


def test_unique_list_keeps_first_occurrences_without_hashing():
    assert dm.vq_unique_list(["b", "a", "b", ["x"], ["x"]]) == ["b", "a", ["x"]]


def test_local_connector_and_connector_list(config_file, tmp_path):
    assert dm._is_local_connector(None) and dm._is_local_connector(dm.LOCAL_CONNECTOR)
    external = tmp_path / "ext.db"
    sa.create_engine(f"sqlite:///{external}").connect().close()
    config_file({"connectors": {"warehouse": f"sqlite:///{external}"}})
    connectors = dm.vq_get_db_connectors_plus_app_own_db(None, [None])
    assert [c.name for c in connectors] == ["warehouse", "application data"]
    assert connectors[0].eid is not None and not dm._is_local_connector(connectors[0])
    again = dm.vq_get_db_connectors_plus_app_own_db(None, [connectors[0]])
    assert [c.eid for c in again[:-1]] == [connectors[0].eid]


def test_schema_tables_of_the_sample_database(sample_schema):
    entity_types, attributes, relations = sample_schema
    assert list(entity_types.columns) == schema.ENTITY_TYPE_COLUMNS
    assert list(attributes.columns) == schema.ATTRIBUTE_COLUMNS
    assert set(entity_types["ENTITY_TYPE_NAME"]) == {
        "categories", "customers", "departments", "employees", "order_lines", "orders", "products"}
    customers = attributes[attributes["ENTITY_TYPE_NAME"] == "customers"]
    assert set(customers["ENTITY_ATTR_NAME"]) >= {"id", "name", "city"}
    pairs = set(zip(relations["SUBJECT_ENTITY_TYPE_NAME"], relations["OBJECT_ENTITY_TYPE_NAME"]))
    assert ("orders", "customers") in pairs and ("order_lines", "products") in pairs
    assert "ENTITY_RELATION" in relations.columns


def test_model_lookup_by_table_name():
    model = dm.vq_obtain_model_by_name("customers")
    assert [c.name for c in sa.inspect(model).primary_key] == ["id"]
    assert dm.vq_obtain_model_by_name("nothing") is None
