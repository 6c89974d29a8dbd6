"""WHERE condition of one attribute: operators, values, joiners, dates and dialects.

Every SQL condition composed here is also run against the sample SQLite
database, so a text that reads right but does not execute fails too.
"""
import pandas as pd
import pytest
import sqlalchemy as sa

from zorvane.modules.nlp.platform import data_mgmt_utils as dm

compose_name = "compose_where_clause_attribute_expression_condition"


# --------------------------------------------------------------------------- neighbours

def _no_attribute_named(*args, **kwargs):
    return "", [], [], 0


@pytest.fixture
def compose(sm, sample_schema, synonyms_df, monkeypatch):
    """compose(modifiers, attribute, subject, type, count, dialect) -> (text, count) on the sample schema."""
    # Values in these cases name no attribute; the cases that do set their own.
    monkeypatch.setattr(sm, "determine_attribute_in_schema", _no_attribute_named, raising=False)
    types, attributes, _ = sample_schema

    def run(modifiers, attribute="city", subject="customers", attribute_type="VARCHAR", count=0, dialect="SQL",
            var="X", schema_entity_types=types, schema_entity_attributes=attributes):
        return getattr(sm, compose_name)(subject, var, attribute, attribute_type, modifiers, count,
                                         schema_entity_types, schema_entity_attributes, [], [], "en", synonyms_df,
                                         dialect)

    return run


def sql(*conditions):
    return "".join(conditions)


def rql_cond(var, attr, op, value, neg="", sep=" "):
    return f"{sep}{neg}( {var} {attr}{op}{value} ) \n"


def sql_like(table, col, value, neg="", sep=" "):
    return f"{sep}{neg}(  LOWER({table}.{col})  LIKE LOWER({value} )  ) "


def sql_cmp(table, col, op, value, neg="", sep=" "):
    return f"{sep}{neg}( {table}.{col}{op}{value} ) "


# --------------------------------------------------------------------------- exact texts

SINGLE_GROUP_CASES = [
    # (id, modifiers, attribute, subject, type, dialect, expected text, expected count)
    ("string equality is a case-blind LIKE", [["Paris"]], "city", "customers", "VARCHAR", "SQL",
     "\n " + sql_like("customers", "city", " 'Paris' "), 1),
    ("ORM SQL writes what SQL writes", [["Paris"]], "city", "customers", "VARCHAR", "ORM SQL",
     "\n " + sql_like("customers", "city", " 'Paris' "), 1),
    ("RQL string equality", [["Paris"]], "city", "customers", "VARCHAR", "RQL",
     " " + rql_cond("X", "city", " ILIKE ", " 'Paris' "), 2),
    ("like word adds wildcards", [["like", "Par"]], "city", "customers", "VARCHAR", "SQL",
     "\n " + sql_like("customers", "city", " '%Par%' "), 1),
    ("RQL like", [["similar", "Par"]], "city", "customers", "VARCHAR", "RQL",
     " " + rql_cond("X", "city", " ILIKE ", " '%Par%' "), 2),
    ("two values are grouped and OR-joined", [["Paris", "or", "Lyon"]], "city", "customers", "VARCHAR", "SQL",
     "\n ( " + sql_like("customers", "city", " 'Paris' ") + sql_like("customers", "city", " 'Lyon' ", sep=" OR ")
     + " )\n", 1),
    ("an and word before a value joins it with AND", [["Paris", "and", "Lyon"]], "city", "customers", "VARCHAR",
     "SQL", "\n ( " + sql_like("customers", "city", " 'Paris' ")
     + sql_like("customers", "city", " 'Lyon' ", sep=" AND ") + " )\n", 1),
    ("RQL two values count one plus two", [["Paris", "or", "Lyon"]], "city", "customers", "VARCHAR", "RQL",
     " " + rql_cond("X", "city", " ILIKE ", " 'Paris' ") + rql_cond("X", "city", " ILIKE ", " 'Lyon' ", sep=" OR "),
     3),
    ("larger", [["larger", "10"]], "price", "products", "NUMERIC", "SQL",
     "\n " + sql_cmp("products", "price", " > ", "10"), 1),
    ("larger with equal anywhere", [["10", "larger", "equal"]], "price", "products", "NUMERIC", "SQL",
     "\n " + sql_cmp("products", "price", " >= ", "10"), 1),
    ("smaller", [["less", "9.5"]], "price", "products", "NUMERIC", "SQL",
     "\n " + sql_cmp("products", "price", " < ", "9.5"), 1),
    ("smaller or equal", [["equals", "smaller", "9.5"]], "price", "products", "NUMERIC", "RQL",
     " " + rql_cond("X", "price", " <= ", "9.5"), 2),
    ("first comparison word decides", [["greater", "less", "10"]], "stock", "products", "INTEGER", "SQL",
     "\n " + sql_cmp("products", "stock", " > ", "10"), 1),
    ("number compares bare with =", [["42"]], "stock", "products", "INTEGER", "SQL",
     "\n " + sql_cmp("products", "stock", " = ", "42"), 1),
    ("a repeated word is analysed once", [["Paris", "Paris"]], "city", "customers", "VARCHAR", "SQL",
     "\n " + sql_like("customers", "city", " 'Paris' "), 1),
    ("a group of a comparison word only writes nothing", [["smaller"]], "price", "products", "NUMERIC", "SQL",
     "", 0),
    ("type outside the families writes nothing", [["Paris"]], "city", "customers", "BLOB", "SQL", "", 0),
    ("other dialects write nothing", [["Paris"]], "city", "customers", "VARCHAR", "Cypher", "", 0),
]


@pytest.mark.parametrize("case", SINGLE_GROUP_CASES, ids=[c[0] for c in SINGLE_GROUP_CASES])
def test_single_group_texts(compose, case):
    _, modifiers, attribute, subject, attribute_type, dialect, text, count = case
    assert compose(modifiers, attribute, subject, attribute_type, 0, dialect) == (text, count)


@pytest.mark.parametrize("value", ["nan", "inf", "-Infinity", "1_000", "10--", "1=1", "0x10", "1e999", "١٢"])
def test_numbers_are_written_only_as_plain_finite_numerals(compose, value):
    assert compose([[value]], "stock", "products", "INTEGER") == ("", 0)


@pytest.mark.parametrize("dialect,value,literal", [
    ("SQL", "O'Brien", " 'O''Brien' "),
    # Compared with LIKE: the backslash is the pattern's escape character.
    ("SQL", "back\\", " 'back\\\\' "),
    ("RQL", "O'Brien", " 'O\\'Brien' "),
    # A trailing backslash must not escape the closing quote of an RQL literal.
    ("RQL", "back\\", " 'back\\\\' "),
    ("RQL", "a\\'b", " 'a\\\\\\'b' "),
])
def test_quotes_and_backslashes_stay_inside_string_literals(compose, dialect, value, literal):
    text, _ = compose([[value]], "name", "customers", "VARCHAR", 0, dialect)
    assert literal in text


@pytest.fixture
def wildcard_table():
    """A small table whose names hold LIKE's wildcard characters, in the sample database."""
    engine = dm.app_data_engine()
    names = ["50% off", "500 off", "a_b", "axb", "back\\slash", "plain"]
    with engine.begin() as conn:
        conn.exec_driver_sql("DROP TABLE IF EXISTS wildcard_names")
        conn.exec_driver_sql("CREATE TABLE wildcard_names (id INTEGER PRIMARY KEY, name VARCHAR(40))")
        conn.execute(sa.text("INSERT INTO wildcard_names (name) VALUES (:n)"), [{"n": n} for n in names])
    yield engine
    with engine.begin() as conn:
        conn.exec_driver_sql("DROP TABLE wildcard_names")


@pytest.mark.parametrize("modifiers, matched", [
    ([["containing", "%"]], ["50% off"]),
    ([["containing", "_"]], ["a_b"]),
    ([["like", "0% o"]], ["50% off"]),
    ([["a_b"]], ["a_b"]),
    ([["containing", "\\"]], ["back\\slash"]),
    ([["not", "containing", "%"]], ["500 off", "a_b", "axb", "back\\slash", "plain"]),
])
def test_wildcards_in_a_value_match_themselves(compose, wildcard_table, modifiers, matched):
    types = pd.DataFrame([["wildcard_names", "wildcard names", "wildcard_names", "['name']"]],
                         columns=["ENTITY_TYPE_NAME", "ENTITY_TYPE_NAME_LOCALE", "ENTITY_TYPE_DB_NAME",
                                  "ENTITY_TYPE_MAIN_ATTRIBUTE_NAMES"])
    attributes = pd.DataFrame([["wildcard_names", "wildcard names", "name", "name", "name", "VARCHAR(40)",
                                "wildcard_names", "", ""]],
                              columns=["ENTITY_TYPE_NAME", "ENTITY_TYPE_NAME_LOCALE", "ENTITY_ATTR_NAME",
                                       "ENTITY_ATTR_NAME_LOCALE", "ENTITY_ATTR_DB_NAME", "ATTRIBUTE_TYPE_NAME",
                                       "ATTR_TYPE_ENTITY_TYPE_NAME", "ENTITY_ATTR_VALID_VALUES", "CONSTRAINT_VALUE"])
    text, _ = compose(modifiers, "name", "wildcard_names", "VARCHAR", 0, "SQL",
                      schema_entity_types=types, schema_entity_attributes=attributes)
    assert "ESCAPE" in text
    with wildcard_table.connect() as conn:
        found = [r[0] for r in conn.execute(sa.text(f"SELECT name FROM wildcard_names WHERE {text} ORDER BY name"))]
    assert found == sorted(matched)


class TestCountsAndJoiners:
    def test_sql_group_after_earlier_elements_is_joined_with_and(self, compose):
        assert compose([["Paris"]], count=2) == ("\n AND " + sql_like("customers", "city", " 'Paris' "), 3)

    def test_rql_group_after_earlier_elements_is_joined_with_comma(self, compose):
        assert compose([["Paris"]], count=2, dialect="RQL") == (
            " , " + rql_cond("X", "city", " ILIKE ", " 'Paris' "), 4)

    def test_later_group_of_the_same_attribute_is_or_joined(self, compose):
        text, count = compose([["Paris"], ["Lyon"]])
        assert text == ("\n " + sql_like("customers", "city", " 'Paris' ")
                        + "\n OR " + sql_like("customers", "city", " 'Lyon' "))
        assert count == 2

    def test_and_word_ending_the_previous_group_gives_and(self, compose):
        text, _ = compose([["Paris", "and"], ["Lyon"]])
        assert text.endswith("\n AND " + sql_like("customers", "city", " 'Lyon' "))

    def test_and_word_before_the_first_comparison_gives_and(self, compose):
        text, _ = compose([["10"], ["and", "smaller", "20"]], "price", "products", "NUMERIC", 0, "RQL")
        assert text == " " + rql_cond("X", "price", " = ", "10") + " AND " + rql_cond("X", "price", " < ", "20")

    def test_operator_does_not_carry_to_the_next_group(self, compose):
        text, count = compose([["smaller"], ["10"]], "price", "products", "NUMERIC")
        assert (text, count) == ("\n " + sql_cmp("products", "price", " = ", "10"), 1)

    def test_rql_group_with_two_values_adds_three(self, compose):
        _, count = compose([["Paris", "or", "Lyon"]], count=5, dialect="RQL")
        assert count == 8


class TestNegation:
    """A negation word is no value, and every negated value must hold: NOT a AND NOT b."""

    @pytest.mark.parametrize("word", ["not", "no", "except"])
    def test_negation_word_is_not_compared_as_a_value(self, compose, word):
        assert compose([[word, "Paris"]]) == (
            "\n " + sql_like("customers", "city", " 'Paris' ", neg=" NOT "), 1)

    def test_negated_values_are_and_joined(self, compose):
        text, _ = compose([["not", "Paris", "or", "Lyon"]])
        assert text == ("\n ( " + sql_like("customers", "city", " 'Paris' ", neg=" NOT ")
                        + sql_like("customers", "city", " 'Lyon' ", neg=" NOT ", sep=" AND ") + " )\n")

    def test_rql_negation(self, compose):
        text, count = compose([["not", "Paris", "Lyon"]], dialect="RQL")
        assert text == (" " + rql_cond("X", "city", " ILIKE ", " 'Paris' ", neg=" NOT ")
                        + rql_cond("X", "city", " ILIKE ", " 'Lyon' ", neg=" NOT ", sep=" AND "))
        assert count == 3

    def test_negated_group_narrows_an_earlier_group(self, compose):
        text, _ = compose([["Paris"], ["not", "Lyon"]])
        assert "\n AND " + sql_like("customers", "city", " 'Lyon' ", neg=" NOT ") in text

    def test_negation_alone_writes_nothing(self, compose):
        assert compose([["not"]]) == ("", 0)


class TestValueFilters:
    @pytest.mark.parametrize("value", ["customers", "customer", "Customer's", " CUSTOMERS "])
    def test_self_references_are_dropped(self, compose, value):
        assert compose([[value]], "name") == ("", 0)

    def test_part_of_a_longer_value_is_dropped(self, compose):
        text, _ = compose([["Maria Lopez", "Lopez"]], "name")
        assert text == "\n " + sql_like("customers", "name", " 'Maria Lopez' ")

    def test_values_with_the_same_words_both_stay(self, compose):
        text, _ = compose([["Lopez", "lopez"]], "name")
        assert "'Lopez'" in text and "'lopez'" in text

    def test_possessive_pronoun_is_dropped(self, compose):
        assert compose([["my", "Paris"]])[0] == "\n " + sql_like("customers", "city", " 'Paris' ")


class TestDates:
    @pytest.mark.parametrize("dialect,literal", [("SQL", "'2024-03-12'"), ("RQL", '"2024-03-12"')])
    def test_day_month_and_year_make_one_date(self, compose, dialect, literal):
        text, count = compose([["12", "March", "2024"]], "order_date", "orders", "DATE", 0, dialect)
        if dialect == "SQL":
            assert (text, count) == ("\n ( " + sql_cmp("orders", "order_date", " = ", literal) + " )\n", 1)
        else:
            assert (text, count) == (" " + rql_cond("X", "order_date", " = ", literal), 2)

    def test_date_time_keeps_its_date(self, compose):
        text, _ = compose([["after", "2024-03-12 10:30:00"]], "order_date", "orders", "DATETIME")
        assert text == "\n " + sql_cmp("orders", "order_date", " > ", "'2024-03-12'")

    @pytest.mark.parametrize("word,rql,sql_text", [
        ("today", "TODAY", "NOW()"),
        ("yesterday", "TODAY - 1", "NOW() - INTERVAL '1' DAY"),
        ("tomorrow", "TODAY + 1", "NOW() + INTERVAL '1' DAY"),
    ])
    def test_special_dates(self, compose, word, rql, sql_text):
        assert compose([["before", word]], "order_date", "orders", "DATE", 0, "RQL")[0] == (
            " " + rql_cond("X", "order_date", " < ", rql))
        assert compose([[word]], "order_date", "orders", "DATE", 0, "SQL")[0] == (
            "\n " + sql_cmp("orders", "order_date", " = ", sql_text))

    def test_unreadable_date_that_is_a_date_is_compared_as_written(self, compose, sm, monkeypatch):
        monkeypatch.setattr(sm, "vq_extract_date_from_any_format", lambda text, languages=None: text)
        text, _ = compose([["2024-03-12"]], "order_date", "orders", "DATE")
        assert text == "\n " + sql_cmp("orders", "order_date", " = ", "'2024-03-12'")

    def test_word_that_is_no_date_writes_nothing(self, compose):
        assert compose([["soon"]], "order_date", "orders", "DATE") == ("", 0)


class TestOtherAttribute:
    @pytest.fixture
    def names_unit_price(self, sm, monkeypatch):
        other = sm.schema_attribute_class(
            schema_attribute_name="unit_price", schema_attribute_var_name="U", schema_attribute_label="unit price",
            schema_attribute_subject_name="order_lines", schema_attribute_subject_var_name="L",
            schema_attribute_modifiers=[])

        def resolve(schema_subject_name, attribute_name, *args, **kwargs):
            return ("order_lines", [other], [], 90) if attribute_name == "unit" else ("", [], [], 0)

        monkeypatch.setattr(sm, "determine_attribute_in_schema", resolve, raising=False)

    def test_rql_compares_with_the_variable_and_binds_it(self, compose, names_unit_price):
        text, _ = compose([["larger", "unit"]], "price", "products", "NUMERIC", 0, "RQL")
        assert text == " " + rql_cond("X", "price", " > ", "U") + ", ( L unit_price U ) "

    def test_sql_compares_with_the_other_column(self, compose, names_unit_price):
        text, _ = compose([["larger", "unit"]], "price", "products", "NUMERIC")
        assert text == "\n " + sql_cmp("products", "price", " > ", "order_lines.unit_price")


class TestUnresolved:
    def test_no_modifiers(self, compose):
        assert compose([], count=4) == ("", 4)

    @pytest.mark.parametrize("subject,attribute", [("clients", "city"), ("customers", "town")])
    def test_unknown_subject_or_attribute_warns(self, compose, caplog, subject, attribute):
        with caplog.at_level("DEBUG", logger="zorvane.nlp"):
            assert compose([["Paris"]], attribute, subject, count=3) == ("", 3)
        warning = (f"⚠️ Skipping where-clause for unresolved subject/attribute ('{subject}', '{attribute}') "
                   "-- no matching schema metadata.")
        records = [r for r in caplog.records if r.getMessage() == warning]
        assert len(records) == 1 and records[0].text_color == "YELLOW"


def test_reserved_names_are_quoted(compose, sm):
    types = pd.DataFrame({"ENTITY_TYPE_NAME": ["Order"], "ENTITY_TYPE_DB_NAME": ["order"]})
    attributes = pd.DataFrame({"ENTITY_TYPE_NAME": ["Order"], "ENTITY_ATTR_NAME": ["Date"],
                               "ENTITY_ATTR_DB_NAME": ["date"]})
    text, _ = compose([["42"]], "Date", "Order", "INTEGER", schema_entity_types=types,
                      schema_entity_attributes=attributes)
    assert text == "\n " + sql_cmp('"order"', '"date"', " = ", "42")


# --------------------------------------------------------------------------- on the sample database

def _count(where):
    with dm.app_data_engine().connect() as conn:
        return conn.execute(sa.text(f"SELECT COUNT(*) FROM customers WHERE \n{where}")).scalar()


@pytest.fixture(scope="module")
def customers():
    with dm.app_data_engine().connect() as conn:
        return pd.read_sql(sa.text("SELECT * FROM customers"), conn)


EXECUTED_CASES = [
    ([["Paris"]], "city", lambda c: c.city.str.lower() == "paris"),
    ([["paris", "or", "Lyon"]], "city", lambda c: c.city.isin(["Paris", "Lyon"])),
    ([["not", "Paris", "or", "Lyon"]], "city", lambda c: ~c.city.isin(["Paris", "Lyon"])),
    ([["no", "Paris"], ["not", "Rome"]], "city", lambda c: ~c.city.isin(["Paris", "Rome"])),
    ([["like", "an"]], "country", lambda c: c.country.str.lower().str.contains("an")),
    ([["O'Brien"]], "name", lambda c: c.name == "O'Brien"),
    ([["larger", "equal", "40"]], "id", lambda c: c.id >= 40),
    ([["smaller", "10"], ["larger", "70"]], "id", lambda c: (c.id < 10) | (c.id > 70)),
    ([["after", "2023-01-01"]], "signup_date", lambda c: c.signup_date > "2023-01-01"),
    ([["before", "1", "June", "2021"]], "signup_date", lambda c: c.signup_date < "2021-06-01"),
]


@pytest.mark.parametrize("modifiers,attribute,expected", EXECUTED_CASES,
                         ids=[" ".join(w for g in c[0] for w in g) for c in EXECUTED_CASES])
def test_sql_conditions_select_the_right_rows(compose, customers, sample_schema, modifiers, attribute, expected):
    types, attributes, _ = sample_schema
    attribute_type = attributes[(attributes.ENTITY_TYPE_NAME == "customers")
                                & (attributes.ENTITY_ATTR_NAME == attribute)].ATTRIBUTE_TYPE_NAME.iloc[0].split("(")[0]
    text, count = compose(modifiers, attribute, "customers", attribute_type)
    assert count >= 1
    assert _count(text) == int(expected(customers).sum())


def test_negated_condition_keeps_most_rows_but_not_the_excluded(compose, customers):
    in_paris = int((customers.city == "Paris").sum())
    assert 0 < in_paris < len(customers)
    text, _ = compose([["not", "Paris"]])
    assert _count(text) == len(customers) - in_paris


def test_today_executes_where_the_database_knows_now(compose):
    text, _ = compose([["before", "today"]], "signup_date", "customers", "DATE")
    assert _count(text) == 80


def test_arguments_are_taken_by_name(sm, compose, sample_schema, synonyms_df):
    types, attributes, _ = sample_schema
    compose([["x"]])  # installs the neighbours this build lacks
    text, count = getattr(sm, compose_name)(
        executable_command_type="SQL", synonyms_df=synonyms_df, locale="en", schema_objects_so_far_in_sentence=[],
        schema_subjects_so_far_in_sentence=[], schema_entity_attributes=attributes, schema_entity_types=types,
        where_clause_elements_added_count=0, schema_attribute_modifiers=[["Paris"]], attribute_type="VARCHAR",
        schema_entity_type_name="city", schema_subject_var_name="C", schema_subject_name="customers")
    assert (text, count) == ("\n " + sql_like("customers", "city", " 'Paris' "), 1)
    with pytest.raises(TypeError):
        getattr(sm, compose_name)("customers", "C", "city", "VARCHAR", [["Paris"]], 0, types, attributes, [], [], "en")


@pytest.mark.parametrize("modifiers, literals, joiner", [
    # A value given whole keeps its conjunction ...
    ([["equal", "Rock And Roll"]], ["'Rock And Roll'"], None),
    ([["Salt Or Pepper"]], ["'Salt Or Pepper'"], None),
    # ... while a conjunction word of its own still joins two values.
    ([["Paris", "or", "Lyon"]], ["'Paris'", "'Lyon'"], " OR "),
])
def test_a_conjunction_inside_one_value_does_not_split_it(compose, modifiers, literals, joiner):
    text, _ = compose(modifiers, "city", "customers", "VARCHAR", 0, "SQL")
    for literal in literals:
        assert text.count(literal) == 1
    assert text.count("LIKE") == len(literals)
    if joiner:
        assert joiner in text
    else:
        assert " OR " not in text
