"""The stand-in host on databases other than the sample: names and values of
each connector, synonyms derived per schema, joins of a schema without declared
keys, the parser reading lower-case values and degrees, the executor's row cap
and statement timeout, and the words that named nothing."""
import os
from pathlib import Path

import pandas as pd
import pytest
import sqlalchemy as sa

from zorvane.modules.nlp.nlp_chat_logic import initialize_SRO_schema as isro
from zorvane.modules.nlp.nlp_chat_logic import schema_lexicon as lex
from zorvane.modules.nlp.nlp_chat_logic.question_answering import AskEntity, answer_question
from zorvane.modules.nlp.nlp_chat_logic.rule_based_parser import parse_sentence
from zorvane.modules.nlp.platform import data_mgmt_utils as dm

from ..e2e.question_sets import connector_for, database_urls


@pytest.fixture(scope="module")
def urls():
    return database_urls(Path(os.environ["ZORVANE_HOME"]))


def tables_of(url, eid=9200):
    token = isro.current_connector.set(None)
    try:
        return isro.initialize_SRO_schema_data_model_from_db(connector_for(url, eid))
    finally:
        isro.current_connector.reset(token)


@pytest.mark.parametrize("name, words", [
    ("InvoiceLine", ["invoice", "line"]), ("order_lines", ["order", "lines"]), ("ArtistId", ["artist", "id"]),
    ("state_name", ["state", "name"]), ("HTTPStatus", ["http", "status"]), ("address2", ["address", "2"]),
])
def test_names_split_at_case_changes_and_underscores(name, words):
    assert lex.name_words(name) == words


@pytest.mark.parametrize("word, singular, plural", [
    ("cities", "city", "cities"), ("status", "status", "statuses"), ("children", "child", "children"), ("women", "woman", "women"),
    ("categories", "category", "categories"), ("analyses", "analysis", "analyses"), ("boxes", "box", "boxes"),
    ("line", "line", "lines"),
])
def test_lemmas_and_plurals_come_from_the_word_lists(word, singular, plural):
    assert lex.singular(word) == singular
    assert lex.plural(word) == plural


def test_each_database_gets_synonyms_of_its_own_names(urls):
    music = isro.load_synonyms_df_for_schemas("en", [tables_of(urls["music"])])
    rows = set(map(tuple, music[["term", "synonym", "keyword_type"]].values.tolist()))
    assert ("InvoiceLine", "invoice lines", "entity_type") in rows
    assert ("UnitPrice", "unit prices", "attribute") in rows
    assert ("UnitPrice", "expensive", "attribute") in rows
    assert ("Milliseconds", "long", "attribute") in rows
    # The sample's table names are not offered for another database,
    assert not (set(music["term"]) & {"customers", "employees", "products", "orders"})
    # its keywords are,
    assert ("query", "how many", "action_to_execute") in rows
    # and the label itself is left to the scored name match.
    assert ("InvoiceLine", "invoice line", "entity_type") not in rows
    sample = isro.load_synonyms_df_for_schemas("en", [isro.initialize_SRO_schema_data_model_in_memory_db(None, None, None)])
    assert {("customers", "client"), ("order_lines", "line items")} <= set(zip(sample["term"], sample["synonym"]))


def test_a_schema_without_declared_keys_is_joined_by_its_column_names(urls):
    with dm.get_engine(urls["geo"]).connect() as conn:
        assert not any(sa.inspect(conn).get_foreign_keys(t) for t in ("city", "river", "mountain", "state"))
    _, _, relations = tables_of(urls["geo"])
    joins = {(r.SUBJECT_ENTITY_TYPE_NAME, r.OBJECT_ENTITY_TYPE_NAME, tuple(r.SUBJECT_ENTITY_TYPE_COLUMNS),
              tuple(r.OBJECT_ENTITY_TYPE_COLUMNS)) for r in relations.itertuples()}
    assert joins == {("city", "state", ("state_id",), ("state_id",)), ("river", "state", ("state_id",), ("state_id",)),
                     ("mountain", "state", ("state_id",), ("state_id",))}


def test_declared_keys_are_not_doubled_by_implied_ones(urls):
    _, _, relations = tables_of(urls["music"])
    pairs = list(zip(relations["SUBJECT_ENTITY_TYPE_NAME"], relations["OBJECT_ENTITY_TYPE_NAME"]))
    assert len(pairs) == len(set(pairs)) == 6


@pytest.fixture(scope="module")
def geo_lexicon(urls):
    return lex.lexicon_of(urls["geo"], tables_of(urls["geo"]))


@pytest.fixture(scope="module")
def music_lexicon(urls):
    return lex.lexicon_of(urls["music"], tables_of(urls["music"]))


def objects(text, lexicon):
    main = parse_sentence(text, lexicon=lexicon)[0]
    return list(zip(main.objects, main.object_modifiers))


@pytest.mark.parametrize("text, expected", [
    ("cities in texas", [("city", []), ("state", []), ("state_name", [["equal", "Texas"]])]),
    ("how many cities in new mexico",
     [("city", [["count"]]), ("state", []), ("state_name", [["equal", "New Mexico"]])]),
    ("the biggest city", [("city", [["top", "1"]]), ("big", [["most"]])]),
    ("the 3 longest rivers", [("river", [["top", "3"]]), ("long", [["most"]])]),
    ("the most populous state", [("state", [["top", "1"]]), ("populous", [["most"]])]),
    # The limit goes to the rows asked for ("which state"), the degree to the column.
    ("which state has the largest area", [("area", [["most"]])]),
    ("rivers longer than 1000", [("river", []), ("long", [["larger", "1000"]])]),
])
def test_the_parser_reads_values_names_and_degrees_of_the_database(geo_lexicon, text, expected):
    assert objects(text, geo_lexicon) == expected


@pytest.mark.parametrize("text, expected", [
    # A quoted value stays one value, and so does one typed in lower case.
    ('tracks of genre "Rock And Roll"', [("track", []), ("genre", []), ("Name", [["equal", "Rock And Roll"]])]),
    ("the rock and roll tracks", [("Genre", []), ("Name", [["equal", "Rock And Roll"]]), ("track", [])]),
    # A column named like a summary word is a column before a comparison.
    ("invoices with total above 7", [("invoice", []), ("total", [["above", "7"]])]),
    # "status" is no plural.
    ("list the invoice status", [("invoice status", [])]),
    # A column named in several words is one term, whatever its first word means elsewhere ("last").
    ("list the last names of customers", [("LastName", []), ("customer", [])]),
    ("count invoices by billing country", [("invoice", [["count"]])]),
    # A table's name before a column's: the column of that table.
    ("list customer emails", [("email", []), ("customer", [])]),
    # A column followed by a number equals it.
    ("invoice lines with quantity 2", [("invoice line", []), ("quantity", [["equal", "2"]])]),
    # A verb naming a column: the column, compared.
    ("albums released after 2020", [("album", []), ("ReleaseYear", [["after", "2020"]])]),
])
def test_the_parser_keeps_values_whole(music_lexicon, text, expected):
    assert objects(text, music_lexicon) == expected


def test_a_stored_value_is_found_from_its_plural_and_degrees_in_two_words(urls):
    sample = isro.initialize_SRO_schema_data_model_in_memory_db(None, None, None)
    sample_lexicon = lex.lexicon_of(urls["sample"], sample)
    assert objects("list the managers", sample_lexicon) == [("employees", []), ("title", [["equal", "Manager"]])]
    assert objects("the 3 best paid employees", sample_lexicon) == [("employee", [["top", "3"]]),
                                                                    ("paid", [["most"]])]


@pytest.mark.parametrize("text, expected", [
    # Where a row lies: the tables its table refers to,
    ("where is Eagle Peak", [("mountain", []), ("mountain_name", [["equal", "Eagle Peak"]]), ("state", [])]),
    # else its columns that name a place.
    ("where is mira solen", [("Artist", []), ("Name", [["equal", "Mira Solen"]]), ("Country", [])]),
])
def test_where_is_asks_for_the_place_of_a_value(geo_lexicon, music_lexicon, text, expected):
    lexicon = geo_lexicon if "Peak" in text else music_lexicon
    assert objects(text, lexicon) == expected


def test_without_a_lexicon_the_parser_reads_as_before():
    main = parse_sentence("list the cities in texas")[0]
    assert main.objects == ["cities", "texas"]


def test_the_classifier_learns_from_the_database_converted_for(urls):
    from zorvane.modules.nlp.nlp_chat_logic import semantic_SVO_parser as classification

    token = isro.current_connector.set(None)
    try:
        # Built once for the process on the application's own data, as the core does,
        nlp = classification.initialize_nlp_model("en", classification_data=[("customers city", ["Lisbon"])])
        assert nlp.classify("Lisbon") == ("customers city", 1.0)
        # it classifies against the values of each database when its turn comes.
        isro.initialize_SRO_schema_data_model_from_db(connector_for(urls["geo"], 9250))
        assert nlp.classify("Texas") == ("state state_name", 1.0)
        assert nlp.classify("Bear River") == ("river river_name", 1.0)
        isro.initialize_SRO_schema_data_model_in_memory_db(None, None, None)
        assert nlp.classify("Lisbon") == ("customers city", 1.0)
    finally:
        isro.current_connector.reset(token)


def ask(url, question, eid=9300):
    entity = AskEntity(nl_sentence_text=question, db_connector_eids=[eid], modules=[])
    answers = answer_question(question, entity, DbConnector_entity=connector_for(url, eid))
    assert len(answers) == 1
    return answers[0]


def test_could_not_answer_lists_the_words_that_named_nothing(urls):
    answer = ask(urls["geo"], "list the unicorns and spaceships")
    assert not answer.answered
    assert answer.unmatched_terms == ["unicorns", "spaceships"]


def test_a_filtered_value_is_not_repeated_as_a_column(urls):
    answer = ask(urls["geo"], "cities in texas")
    assert answer.answered
    assert list(answer.result.columns) == ["CITY"]
    with dm.get_engine(urls["geo"]).connect() as conn:
        expected = [r[0] for r in conn.execute(sa.text(
            "SELECT city_name FROM city JOIN state USING (state_id) WHERE state_name = 'Texas'"))]
    assert sorted(answer.result["CITY"]) == sorted(expected)


# --------------------------------------------------------------------------- executor limits

CROSS = "SELECT a.city_id FROM city a, city b, city c"


def test_a_result_past_the_row_cap_is_cut_and_says_so(urls, config_file):
    config_file({"host": {"max_result_rows": "7"}})
    connector = connector_for(urls["geo"], 9400)
    rows, df, columns, error, ok = dm.vq_execute_sql(None, None, CROSS, DbConnector_entity=connector)
    assert ok and len(rows) == len(df) == 7 and df.attrs["rows_cut_at"] == 7
    rows, df, *_ = dm.vq_execute_sql(None, None, "SELECT city_id FROM city", DbConnector_entity=connector)
    with dm.get_engine(urls["geo"]).connect() as conn:
        total = conn.execute(sa.text("SELECT COUNT(*) FROM city")).scalar()
    assert len(df) == 7 < total
    config_file({"host": {"max_result_rows": "0"}})
    rows, df, *_ = dm.vq_execute_sql(None, None, "SELECT city_id FROM city", DbConnector_entity=connector)
    assert len(df) == total and "rows_cut_at" not in df.attrs
    # The ORM executor keeps the same cap.
    config_file({"host": {"max_result_rows": "3"}})
    _, df, _, error, ok = dm.vq_execute_orm(None, None, CROSS, DbConnector_entity=connector)
    assert ok and len(df) == 3 and df.attrs["rows_cut_at"] == 3


ENDLESS = {
    "sqlite": "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT COUNT(*) FROM n",
    "postgresql": "SELECT pg_sleep(20)",
}


@pytest.mark.parametrize("backend", ["sqlite", "postgresql"])
def test_a_statement_past_the_timeout_is_ended(urls, config_file, backend):
    import time

    if backend == "postgresql":
        url = os.environ.get("ZORVANE_TEST_POSTGRES_URL")
        if not url:
            pytest.skip("no PostgreSQL server (run the tests through `python3 dev.py test`)")
    else:
        url = urls["geo"]
    config_file({"host": {"statement_timeout_seconds": "0.3"}})
    connector = connector_for(url, 9500)
    started = time.monotonic()
    _, df, _, error, ok = dm.vq_execute_sql(None, None, ENDLESS[backend], DbConnector_entity=connector)
    assert not ok and error and len(df) == 0
    assert time.monotonic() - started < 10
    # The connection goes back to the pool without the limit left on it.
    config_file({"host": {"statement_timeout_seconds": "0"}})
    _, df, _, error, ok = dm.vq_execute_sql(None, None, "SELECT 1 AS one", DbConnector_entity=connector)
    assert ok and df["one"].tolist() == [1]
