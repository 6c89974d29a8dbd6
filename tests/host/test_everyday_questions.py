"""Questions worded as people ask them, read with the words of the database asked:
comparisons in other words, dates, misspelt names and values, counts and single
rows; which words of a question name something; the readable result table; and
the confidence of an answer that used the question only in part."""
import os
from pathlib import Path

import pandas as pd
import pytest

from zorvane.modules.nlp.nlp_agentic_logic import confidence_reporting as cr
from zorvane.modules.nlp.nlp_chat_logic import initialize_SRO_schema as isro
from zorvane.modules.nlp.nlp_chat_logic import question_answering as qa
from zorvane.modules.nlp.nlp_chat_logic import schema_lexicon as lex
from zorvane.modules.nlp.nlp_chat_logic.named_dataset_registry import NamedDatasetRegistry
from zorvane.modules.nlp.nlp_chat_logic.rule_based_parser import (
    _respelt, parse_sentence, question_coverage, tokenize)
from zorvane.modules.nlp.platform import data_mgmt_utils as dm

from ..e2e.question_sets import database_urls


@pytest.fixture(scope="module")
def urls():
    return database_urls(Path(os.environ["ZORVANE_HOME"]))


@pytest.fixture(scope="module")
def lexicons(urls):
    return {name: lex.lexicon_of(url, isro._cached_schema(url)) for name, url in urls.items()}


def terms(text, lexicon):
    main = parse_sentence(text, lexicon=lexicon)[0]
    return (list(zip(main.subjects, main.subject_modifiers)), list(zip(main.objects, main.object_modifiers)),
            main.verbs)


@pytest.mark.parametrize("text, objects", [
    # Comparisons in other words.
    ("products costing more than 50", [("product", []), ("cost", [["more", "50"]])]),
    ("products that cost less than 2", [("product", []), ("cost", [["less", "2"]])]),
    ("employees earning over 90000", [("employee", []), ("earn", [["over", "90000"]])]),
    ("products with at least 400 in stock", [("product", []), ("stock", [["more", "equal", "400"]])]),
    ("departments with a budget of at least 200000",
     [("department", []), ("budget", [["more", "equal", "200000"]])]),
    # Dates: a day, a year, a month, compared with the date column of the table asked about.
    ("orders placed on 2024-10-13", [("order", []), ("order_date", [["equal", "2024-10-13"]])]),
    ("employees hired before 2016-01-01", [("employee", []), ("hire_date", [["less", "2016-01-01"]])]),
    ("customers who signed up after 2023-06-01", [("customer", []), ("signup_date", [["more", "2023-06-01"]])]),
    ("employees hired in 2018",
     [("employee", []), ("hire_date", [["more", "equal", "2018-01-01"], ["and", "less", "2019-01-01"]])]),
    ("orders placed in March 2024",
     [("order", []), ("order_date", [["more", "equal", "2024-03-01"], ["and", "less", "2024-04-01"]])]),
    # Misspelt names and values: one typing slip from a word of the database.
    ("custmers in Berln", [("customer", []), ("city", [["equal", "Berlin"]])]),
    ("the shiped orders", [("status", [["equal", "shipped"]]), ("order", [])]),
    # Counts.
    ("the number of customers", [("customer", [["count"]])]),
    ("how many employees do we have", [("employee", [["count"]])]),
    ("how many employes", [("employee", [["count"]])]),
    # A single value of a column, with no rows named.
    ("what is the lowest price", [("price", [["min"]])]),
    ("the highest salary", [("salary", [["max"]])]),
])
def test_everyday_wordings_become_the_terms_and_comparisons_of_the_database(lexicons, text, objects):
    assert terms(text, lexicons["sample"])[1] == objects


def test_a_date_compares_the_date_of_the_nearest_table_named_before_it(lexicons):
    clause = parse_sentence("customers who placed orders before 2023-02-01", lexicon=lexicons["sample"])[1]
    assert list(zip(clause.objects, clause.object_modifiers)) == [
        ("order", []), ("order_date", [["less", "2023-02-01"]])]


@pytest.mark.parametrize("text, subjects, objects", [
    # The rows asked for are limited; the column orders them.
    ("which product has the highest price", [("product", [["top", "1"]])], [("price", [["most"]])]),
    ("the employee with the highest salary", [("employee", [["top", "1"]])], [("salary", [["most"]])]),
    ("the 3 products with the lowest stock", [("product", [["top", "3"]])], [("stock", [["least"]])]),
])
def test_a_superlative_of_a_column_limits_the_rows_asked_for(lexicons, text, subjects, objects):
    found_subjects, found_objects, _ = terms(text, lexicons["sample"])
    assert (found_subjects, found_objects) == (subjects, objects)


def test_an_ordering_verb_orders_by_the_phrase_after_it(lexicons):
    second = parse_sentence("states sorted by population", lexicon=lexicons["geo"])[1]
    assert (second.verbs, second.objects) == (["order"], ["population"])


@pytest.mark.parametrize("text", ["how do I reset my router", "tell me a joke", "list the orders",
                                  "customers in Bern"])
def test_words_a_dictionary_knows_are_not_respelt(lexicons, text):
    # "router" is one letter from "order", "Bern" from "Berlin"'s neighbours, but each a word of its own.
    tokens = tokenize(text)
    assert [t.text for t in _respelt(tokens, lexicons["sample"])] == [t.text for t in tokenize(text)]


def test_a_year_is_not_read_as_a_date_of_a_table_the_question_does_not_name(lexicons):
    # Albums have a release year, no date: "after 2020" stays a comparison of the year.
    _, objects, _ = terms("albums released after 2020", lexicons["music"])
    assert objects == [("album", []), ("ReleaseYear", [["after", "2020"]])]


@pytest.mark.parametrize("name, text, names_nothing, naming_nothing", [
    ("sample", "how do I change my password", True, ["change", "password"]),
    ("sample", "what is the meaning of life", True, ["life"]),
    ("sample", "who won the world cup", True, ["won", "world", "cup"]),
    ("music", "what time is it in Tokyo", True, ["time"]),
    ("sample", "list the customers in Paris", False, []),
    ("sample", "custmers in Berln", False, []),
    ("geo", "where is Eagle Peak", False, []),
    # Another action than a query is the action's to answer.
    ("sample", "chart it", False, []),
])
def test_a_question_naming_nothing_of_the_database_is_told_apart(lexicons, name, text, names_nothing,
                                                                 naming_nothing):
    coverage = question_coverage(text, lexicons[name])
    assert coverage.names_nothing is names_nothing
    assert coverage.naming_nothing == naming_nothing


def test_the_direct_path_answers_a_question_naming_nothing_with_no_table(urls):
    from ..e2e.question_sets import connector_for

    entity = qa.AskEntity(nl_sentence_text="what is the meaning of life", db_connector_eids=[9400], modules=[])
    answer, = qa.answer_question(entity.nl_sentence_text, entity, DbConnector_entity=connector_for(urls["geo"], 9400))
    assert answer.result is None and not answer.answered
    assert answer.unmatched_terms == ["life"]


# --------------------------------------------------------------------------- confidence

@pytest.fixture
def recorded_answer():
    from sqlmodel import Session

    from zorvane.modules.nlp.models import NLAnswer

    def record(sentence, command):
        with Session(dm.host_store_engine(), expire_on_commit=False) as session:
            answer = NLAnswer(nl_sentence=sentence, db_query_string=command)
            session.add(answer)
            session.commit()
            return answer.eid

    return record


def stamped(eid):
    import sqlalchemy as sa

    with dm.host_store_engine().connect() as conn:
        return conn.execute(sa.text("SELECT answer_confidence FROM vq_nlanswer WHERE eid = :e"), {"e": eid}).scalar()


@pytest.mark.parametrize("command, confident", [
    ("SELECT products.id FROM products WHERE products.price > 50", True),
    # The comparison was dropped: the answer used the question only in part.
    ("SELECT products.id FROM products", False),
    # A table nothing of the question asked for.
    ("SELECT products.id FROM products , categories WHERE products.price > 50", False),
])
def test_an_answer_that_left_part_of_the_question_unused_is_not_confident(recorded_answer, command, confident):
    sentence = f"products costing more than 50 ({command})"
    cr.note_sentence_coverage(sentence, 1.0, [], literals=["50"], tables_named=["products"],
                              column_tables={"price": ["products"]})
    eid = recorded_answer(sentence, command)
    cr.stamp_nlanswer_confidence(eid, answer_confidence=0.9, answering_method=cr.METHOD_NATIVE_SVO_SRO)
    threshold = cr.get_too_low_answering_confidence_threshold()
    assert (stamped(eid) >= threshold) is confident


@pytest.mark.parametrize("command", [
    "SELECT sum(Invoice.InvoiceId) as invoice__eid FROM Invoice",  # a sum of keys means nothing
    "SELECT Invoice.InvoiceId FROM Invoice",  # "how many" without a count
])
def test_a_summary_the_question_did_not_get_is_not_confident(recorded_answer, command):
    sentence = f"how many invoices ({command})"
    cr.note_sentence_coverage(sentence, 1.0, [], summaries=["count("], tables_named=["Invoice"])
    eid = recorded_answer(sentence, command)
    cr.stamp_nlanswer_confidence(eid, answer_confidence=0.95, answering_method=cr.METHOD_NATIVE_SVO_SRO)
    assert stamped(eid) < cr.get_too_low_answering_confidence_threshold()


def test_words_naming_nothing_leave_an_answer_below_the_threshold(recorded_answer):
    cr.note_sentence_coverage("products costing a fortune", 0.5, ["fortune"])
    eid = recorded_answer("products costing a fortune", "SELECT products.id FROM products")
    cr.stamp_nlanswer_confidence(eid, answer_confidence=1.0, answering_method=cr.METHOD_NATIVE_SVO_SRO)
    assert stamped(eid) < cr.get_too_low_answering_confidence_threshold()
    # Other answering methods keep their own confidence.
    eid = recorded_answer("products costing a fortune", "SELECT products.id FROM products")
    cr.stamp_nlanswer_confidence(eid, answer_confidence=1.0, answering_method=cr.METHOD_DIRECT_LLM)
    assert stamped(eid) == 1.0


# --------------------------------------------------------------------------- readable results

def test_a_result_names_its_rows_next_to_their_ids(urls):
    url = urls["sample"]
    df = pd.DataFrame({"customers__eid": [1, 2], "city": ["Madrid", "Paris"]})
    df.attrs["command"] = "SELECT customers.id as customers__eid , customers.city as \"city\" FROM customers"
    with dm.get_engine(url).connect() as conn:
        names = dict(conn.exec_driver_sql("SELECT id, name FROM customers WHERE id IN (1, 2)").all())
    shown = qa.with_entity_labels(df, [url])
    assert list(shown.columns) == ["customers__eid", "name", "city"]
    assert list(shown["name"]) == [names[1], names[2]]
    assert list(df.columns) == ["customers__eid", "city"]  # the result itself is left as it is


def test_names_are_read_for_the_rows_shown_however_many(tmp_path):
    # More keys than one statement may bind; a key of no row keeps no name.
    import sqlalchemy as sa

    url = f"sqlite:///{tmp_path / 'many.db'}"
    with dm.get_engine(url).begin() as conn:
        conn.exec_driver_sql("CREATE TABLE clients (id INTEGER PRIMARY KEY, name TEXT)")
        conn.execute(sa.text("INSERT INTO clients VALUES (:id, :name)"),
                     [{"id": i, "name": f"client {i}"} for i in range(1, 1301)])
    keys = list(range(1300, 0, -1)) + [5000]
    df = pd.DataFrame({"clients__eid": keys, "n": range(len(keys))})
    shown = qa.with_entity_labels(df, [url])
    assert list(shown["name"]) == [f"client {i}" for i in keys[:-1]] + [None]


@pytest.mark.parametrize("command, columns", [
    # A count of keys is no key.
    ("SELECT count(customers.id) as customers__eid , customers.city as \"city\" FROM customers "
     "GROUP BY customers.city", ["customers__eid", "city"]),
])
def test_a_summary_of_keys_gets_no_names(urls, command, columns):
    df = pd.DataFrame({"customers__eid": [3, 4], "city": ["Madrid", "Paris"]})
    df.attrs["command"] = command
    assert list(qa.with_entity_labels(df, [urls["sample"]]).columns) == columns


def test_duplicate_column_names_are_shown_without_failing(urls):
    # Two joined tables may each give a "name" column.
    from types import SimpleNamespace

    df = pd.DataFrame([[1, "Anna", "Paris"], [2, "Louis", "Paris"]], columns=["customers__eid", "name", "name"])
    structures = [SimpleNamespace(object_modifiers=[[], [["equal", "Paris"]]], subject_modifiers=[])]
    qa.note_sentence_filters("customers in 'Paris'", structures)
    assert qa.readable_table(df, [urls["sample"]], "customers in 'Paris'").shape[0] == 2
    assert list(qa._without_filter_columns(df, structures).columns) == ["customers__eid", "name"]
    both = pd.DataFrame([[1, 2]], columns=["customers", "customers"])
    assert dm.replace_df_values_with_rset_entity_names(both).shape == (1, 2)


def test_each_ask_numbers_its_tables_after_the_files_already_in_the_data_lake(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    folder = tmp_path / qa.DATA_LAKE_FOLDER
    folder.mkdir(parents=True)
    (folder / "dataset_1.csv").write_text("a\n1\n")
    (folder / "dataset_7.csv").write_text("a\n1\n")
    registry = NamedDatasetRegistry(first_number=qa._next_data_lake_number())
    assert registry.append(pd.DataFrame({"a": [1]})) == "dataset_8"


@pytest.mark.parametrize("command, apart", [
    ("SELECT a.x FROM city , state WHERE city.state_id = state.state_id", []),
    ("SELECT a.x FROM city , state , river , mountain WHERE city.state_id = state.state_id "
     "AND river.state_id = state.state_id", ["mountain"]),
    ("SELECT a.x FROM city , mountain WHERE ( LOWER(city.city_name) LIKE LOWER( 'a.b = c.d' ) )", ["mountain"]),
    ('SELECT "Track"."Name" FROM "Track" , "Genre" WHERE "Track"."GenreId" = "Genre"."GenreId"', []),
    ("SELECT x FROM city", []),
])
def test_tables_no_relation_joins_are_found(command, apart):
    from zorvane.modules.nlp.nlp_chat_logic.query_execution import tables_not_joined

    assert tables_not_joined(command) == apart


def test_a_command_that_would_pair_every_row_with_every_row_is_not_run(urls):
    from zorvane.modules.nlp.nlp_chat_logic.query_execution import vq_execute_sentence_schema_command

    from ..e2e.question_sets import connector_for

    df, error = vq_execute_sentence_schema_command(
        None, "SELECT city.city_name FROM city , mountain , river", "SQL", connector_for(urls["geo"], 9401))
    assert df.empty and "no relation joins mountain, river" in error
