"""Host services that schema resolution calls: the semantic matcher, the token classifier, the SQL dialect."""
from dataclasses import dataclass

import pandas as pd
import pytest

from zorvane.modules.nlp.nlp_chat_logic import semantic_schema_matcher as matcher
from zorvane.modules.nlp.nlp_chat_logic import semantic_SVO_parser as parser
from zorvane.modules.nlp.platform import data_mgmt_utils as dm


def test_semantic_matching_is_off_unless_configured(config_file):
    config_file({"nlp": {}})
    assert matcher.semantic_matching_is_enabled() is False
    config_file({"nlp": {"semantic_matching": "true"}})
    assert matcher.semantic_matching_is_enabled() is True


def test_entity_type_matches_best_first(sample_schema, synonyms_df):
    entity_types = sample_schema[0]
    matches = matcher.find_semantic_entity_type_matches("order line", entity_types, synonyms_df)
    assert matches[0] == ("order_lines", "order lines", 100)
    assert all(0 <= p <= 100 for _, _, p in matches)
    assert [p for _, _, p in matches] == sorted((p for _, _, p in matches), reverse=True)
    # synonyms count as the entity type's texts
    assert matcher.find_semantic_entity_type_matches("staff", entity_types, synonyms_df)[0][0] == "employees"
    assert matcher.find_semantic_entity_type_matches("zzz", entity_types, synonyms_df) == []


def test_attribute_matches_give_row_labels(sample_schema):
    attributes = sample_schema[1]
    customers = attributes[attributes["ENTITY_TYPE_NAME"] == "customers"]
    label, probability = matcher.find_semantic_attribute_matches("signup dates", customers, None)[0]
    assert customers.loc[label, "ENTITY_ATTR_NAME"] == "signup_date" and probability == 100


@pytest.mark.parametrize("term, expected", [("unit price", True), ("Unit_Prices", True), ("revenue", False)])
def test_term_names_a_schema_attribute(sample_schema, term, expected):
    assert matcher.term_names_a_schema_attribute(term, sample_schema[1]) is expected
    assert matcher.term_names_a_schema_attribute(term, None) is False


@dataclass
class Token:
    text: str
    pos_: str = "PROPN"
    dep_: str = "pobj"


def test_classifier_learns_the_stored_values(sample_schema):
    entity_types = parser.initialize_entity_types_classification(redis_db=None)
    attribute_types = parser.initialize_attribute_types_classification(redis_db=None)
    assert "customers" in entity_types["entity_type_name"].tolist()
    names = attribute_types["attribute_type_name"].tolist()
    assert {"city", "name", "status"} <= set(names) and "id" not in names and "customer_id" not in names
    data = parser.train_entity_types_classification_data(
        None, "en", sample_schema[1], key_attribute_types=names,
        include_entity_type_names=entity_types["entity_type_name"].tolist())
    nlp = parser.initialize_nlp_model("en", redis_db=None, cache_nlp=False, classification_data=data)
    table, html = parser.create_tokens_list(nlp, None, [Token("Lisbon")], [], [Token("Dairy"), Token("pending")],
                                            obtain_tokens_html=False)
    assert html is None
    assert table["best_class"].tolist() == ["customers city", "categories name", "orders status"]
    assert table["best_class_probability"].tolist() == [1.0, 1.0, 1.0]
    assert table["token"].tolist()[0].text == "Lisbon"


def test_sql_dialect_of_a_connector(tmp_path):
    assert dm.vq_obtain_sql_dialect(None).name == "sqlite"

    class Connector:
        eid = 3
        database_url = f"sqlite:///{tmp_path / 'x.db'}"

    preparer = dm.vq_obtain_sql_dialect(Connector()).identifier_preparer
    assert preparer.quote("order") == '"order"' and preparer.quote("city") == "city"
