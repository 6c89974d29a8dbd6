"""Questions answered end to end (parse, conversion, composed SQL, execution)
on the bundled SQLite database and on a real PostgreSQL server holding the
same sample data; each result is checked against a query written by hand."""
import logging

import pandas as pd
import pytest
import sqlalchemy as sa

from zorvane.modules.nlp.nlp_chat_logic import initialize_SRO_schema
from zorvane.modules.nlp.nlp_chat_logic.question_answering import answer_question, connector_name
from zorvane.modules.nlp.platform import data_mgmt_utils as dm

from ..postgres import postgres_server_url
from ..sentence_mapper.query_conversion.test_query_conversion import needs_pipeline

@pytest.fixture(params=["sqlite", "postgresql"])
def database(request, monkeypatch):
    """The application's own data on each backend; yields a direct query function."""
    if request.param == "postgresql":
        url = postgres_server_url()
        monkeypatch.setenv("ZORVANE_DATABASE_URL", url)
    url = dm.app_data_url()
    engine = dm.get_engine(url)

    def direct(sql):
        with engine.connect() as conn:
            return pd.read_sql_query(sa.text(sql), conn)

    direct.backend = request.param
    return direct


def only_answer(question):
    answers = answer_question(question)
    assert len(answers) == 1
    answer = answers[0]
    assert answer.answered, f"{question!r}: {answer.error}\n{answer.command}"
    return answer


def column(df, name):
    """The result column of ``name``; an entity's own key comes back labelled "<table>__eid"."""
    def names(c):
        c = str(c).lower()
        return c == name or c.endswith("." + name) or (name == "id" and c.endswith("__eid"))

    matches = [c for c in df.columns if names(c)]
    assert matches, f"no column {name!r} among {list(df.columns)}"
    return df[matches[0]]


@needs_pipeline
@pytest.mark.parametrize("question, direct_sql, key", [
    ("list the departments", "SELECT id FROM departments", "id"),
    ("list the customers in Paris", "SELECT id FROM customers WHERE city = 'Paris'", "id"),
    ("list products with price above 100", "SELECT id FROM products WHERE price > 100", "id"),
])
def test_rows_match_a_direct_query(database, question, direct_sql, key):
    answer = only_answer(question)
    assert answer.command.startswith("SELECT")
    expected = sorted(database(direct_sql)[key].tolist())
    assert expected, "the direct query itself must find rows"
    assert sorted(column(answer.result, key).tolist()) == expected


@needs_pipeline
def test_a_row_limit_and_an_order(database):
    answer = only_answer("show the 5 most expensive products")
    expected = database("SELECT id FROM products ORDER BY price DESC LIMIT 5")["id"].tolist()
    assert column(answer.result, "id").tolist() == expected


@needs_pipeline
def test_a_count_per_group(database):
    answer = only_answer("count orders by customer")
    expected = database("SELECT COUNT(DISTINCT customer_id) AS n FROM orders")["n"].iloc[0]
    assert len(answer.result) == expected
    assert answer.result.select_dtypes("number").sum().max() >= 300


@needs_pipeline
@pytest.mark.parametrize("question, value", [
    ("list the customers in 'Paris'' OR ''1''=''1'", "Paris' OR '1'='1"),
    ("list products with price above '1; DROP TABLE products'", "1; DROP TABLE products"),
])
def test_user_words_stay_literals(database, question, value):
    # A quote in the user's words must not end the literal and widen (or end) the query.
    answers = answer_question(question)
    assert len(answers) == 1
    answer = answers[0]
    assert "OR '1'='1'" not in answer.command and "; DROP" not in answer.command.replace("'1; DROP", "")
    if "Paris" in answer.command:
        assert "Paris'' OR ''1''=''1" in answer.command
    if answer.answered:
        assert len(answer.result) <= len(database("SELECT id FROM customers"))
    assert len(database("SELECT id FROM products")) == 34


@pytest.mark.parametrize("question", ["list the spaceships", "", "???", "list the unicorns"])
def test_a_question_that_maps_to_nothing_is_said_so(question):
    answers = answer_question(question)
    assert all(not a.answered and a.error for a in answers)


@needs_pipeline
def test_an_external_connector_is_chosen_and_a_broken_one_skipped(config_file, tmp_path, caplog):
    url = postgres_server_url()
    config_file({"nlp": {"determine_attributes_from_classification": "true"},
                 "connectors": {"broken": f"sqlite:///{tmp_path / 'missing' / 'nothing.db'}", "garbled": "not a url",
                                "warehouse": url}})
    initialize_SRO_schema.clear_schema_cache()
    caplog.set_level(logging.INFO, logger="zorvane.nlp")
    answer = only_answer("list the departments")
    assert connector_name(answer.connector) == "warehouse"
    assert caplog.text.count("connection or introspection failed") == 2
    # On an external database the departments are listed by their main attribute.
    assert answer.result.shape == (5, 1)
    assert sorted(answer.result.iloc[:, 0]) == ["Finance", "Logistics", "Marketing", "Sales", "Support"]

