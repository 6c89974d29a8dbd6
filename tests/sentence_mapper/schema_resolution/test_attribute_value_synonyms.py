"""Entity-type synonyms made from the values of flagged attributes, with their 60-second cache and cap."""
import json
import math
from types import SimpleNamespace

import pandas as pd
import pytest
import sqlalchemy as sa

from ..resolution_helpers import CallRecorder

SYNONYM_COLUMNS = ["term", "synonym", "keyword_type"]
FLAG = "entity_type_from_attribute_values"


class Config:
    """The host configuration object, holding section "nlp" only."""

    def __init__(self, **values):
        self.values = values

    def getboolean(self, section, key, fallback=None):
        value = self.values.get(key, fallback)
        return value if isinstance(value, bool) else str(value).lower() in ("1", "true", "yes", "on")

    def get(self, section, key, fallback=None):
        return str(self.values.get(key, fallback))


class Clock:
    """Stands for the `time` module: only monotonic() is read."""

    def __init__(self, now=1000.0):
        self.now = now

    def monotonic(self):
        return self.now


@pytest.fixture(autouse=True)
def fresh_cache(sm):
    sm._attribute_value_synonym_cache.clear()
    yield
    sm._attribute_value_synonym_cache.clear()


@pytest.fixture
def clock(sm, monkeypatch):
    fake = Clock()
    monkeypatch.setattr(sm, "time", fake)
    return fake


@pytest.fixture
def config(sm, monkeypatch):
    holder = {"config": Config()}
    monkeypatch.setattr(sm, "vq_obtain_config", lambda: holder["config"])

    def set_values(**values):
        holder["config"] = Config(**values)

    return set_values



@pytest.fixture
def orm(sm, monkeypatch):
    """vq_execute_orm as the host's, with its calls recorded."""
    recorder = CallRecorder(sm.vq_execute_orm)
    monkeypatch.setattr(sm, "vq_execute_orm", recorder)
    return recorder


def flags(*pairs, extra=()):
    rows = [["list", "show", "action_to_execute"], *extra] + [[t, f, FLAG] for t, f in pairs]
    return pd.DataFrame(rows, columns=SYNONYM_COLUMNS)


ATTRIBUTE_COLUMNS = ["ENTITY_TYPE_NAME", "ENTITY_TYPE_NAME_LOCALE", "ENTITY_ATTR_NAME", "ENTITY_ATTR_NAME_LOCALE",
                     "ENTITY_ATTR_DB_NAME", "ATTRIBUTE_TYPE_NAME", "ATTR_TYPE_ENTITY_TYPE_NAME",
                     "ENTITY_ATTR_VALID_VALUES", "CONSTRAINT_VALUE"]


@pytest.fixture
def declared():
    """Attributes with declared values: one table-name entity type, one model-class-name one."""
    return pd.DataFrame([
        ["shipping_order", "Shipping order", "priority", "priority", "priority", "String", "shipping_order",
         '["Low", "High", "Émergency"]', ""],
        ["shipping_order", "Shipping order", "weight", "weight", "weight", "Float", "shipping_order", "", ""],
        ["Parcel", "Parcel", "priority", "priority", "priority", "String", "parcel", '["High"]', ""],
    ], columns=ATTRIBUTE_COLUMNS)


def no_distinct(*args, **kwargs):
    raise AssertionError("no DISTINCT query expected")


class TestSwitchAndFlagRows:
    def test_unchanged_tables_are_the_very_objects(self, sm, config, declared):
        synonyms = flags(("shipping_order", "priority"))
        config(enable_attribute_value_entity_synonyms=False)
        result = sm.augment_synonyms_with_attribute_value_synonyms(synonyms, None, declared, "en")
        assert result[0] is synonyms and result[1] is declared
        config()
        for table in (None, synonyms.iloc[0:0], flags()):
            result = sm.augment_synonyms_with_attribute_value_synonyms(table, None, declared, "en")
            assert result[0] is table and result[1] is declared

    def test_unreadable_configuration_counts_as_on(self, sm, monkeypatch, declared):
        def broken():
            raise OSError("no configuration")

        monkeypatch.setattr(sm, "vq_obtain_config", broken)
        synonyms, _ = sm.augment_synonyms_with_attribute_value_synonyms(
            flags(("shipping_order", "priority")), None, declared, "en")
        assert synonyms["synonym"].tolist()[-3:] == ["Low", "High", "Émergency"]

    def test_declared_values_and_model_class_names(self, sm, config, declared, monkeypatch):
        monkeypatch.setattr(sm, "_obtain_attribute_valid_values_via_distinct", no_distinct)
        synonyms_in = flags(("ShippingOrder", "priority"))
        attributes_before = declared.copy()
        synonyms, attributes = sm.augment_synonyms_with_attribute_value_synonyms(synonyms_in, None, declared, "en")

        added = synonyms.iloc[2:]
        assert added[["term", "synonym", "keyword_type", "source_attribute"]].values.tolist() == [
            ["shipping_order", "Low", "entity_type", "priority"],
            ["shipping_order", "High", "entity_type", "priority"],
            ["shipping_order", "Émergency", "entity_type", "priority"]]
        assert synonyms.index.tolist() == list(range(5))
        assert synonyms["source_attribute"].iloc[:2].isna().all()
        assert attributes["CONSTRAINT_VALUE"].tolist() == [
            '{"values": ["Low", "High", "\\u00c9mergency"]}', "", ""]
        # the caller's tables are not touched
        pd.testing.assert_frame_equal(declared, attributes_before)
        assert "source_attribute" not in synonyms_in.columns

    def test_missing_attribute_is_logged_and_the_others_go_on(self, sm, config, declared, log, monkeypatch):
        monkeypatch.setattr(sm, "_obtain_attribute_valid_values_via_distinct", no_distinct)
        synonyms, attributes = sm.augment_synonyms_with_attribute_value_synonyms(
            flags(("shipping_order", "colour"), ("Parcel", "priority")), None, declared, "en")
        assert synonyms["synonym"].tolist()[-1:] == ["High"] and synonyms["term"].tolist()[-1] == "Parcel"
        assert (1, ("augment_synonyms_with_attribute_value_synonyms: flagged attribute not found in schema:",
                    "shipping_order", "colour")) in log.lines

    def test_repeated_flags_and_shared_values(self, sm, config, declared, monkeypatch):
        monkeypatch.setattr(sm, "_obtain_attribute_valid_values_via_distinct", no_distinct)
        synonyms, attributes = sm.augment_synonyms_with_attribute_value_synonyms(
            flags(("parcel", "priority"), ("shipping_order", "priority"), ("Parcel", "priority")),
            None, declared, "en")
        added = synonyms[synonyms["keyword_type"] == "entity_type"][["term", "synonym"]].values.tolist()
        # 'High' names both entity types, in flag-row order; a repeated flag adds its rows again
        assert added == [["Parcel", "High"], ["shipping_order", "Low"], ["shipping_order", "High"],
                         ["shipping_order", "Émergency"], ["Parcel", "High"]]
        assert attributes["CONSTRAINT_VALUE"].tolist()[2] == '{"values": ["High"]}'

    def test_constraint_column_made_when_absent(self, sm, config, declared, monkeypatch):
        monkeypatch.setattr(sm, "_obtain_attribute_valid_values_via_distinct", no_distinct)
        table = declared.drop(columns=["CONSTRAINT_VALUE"])
        _, attributes = sm.augment_synonyms_with_attribute_value_synonyms(
            flags(("Parcel", "priority")), None, table, "en")
        assert attributes["CONSTRAINT_VALUE"].tolist()[:2] == [None, None]
        assert attributes["CONSTRAINT_VALUE"].tolist()[2] == '{"values": ["High"]}'


class TestLiveDistinct:
    """The application's own (sample) database answers the DISTINCT query."""

    def test_resolves_a_category_name_to_its_entity_type(self, sm, config, sample_schema, synonyms_df, orm):
        entity_types, attributes, _ = sample_schema
        synonyms, augmented = sm.augment_synonyms_with_attribute_value_synonyms(
            synonyms_df, entity_types, attributes, "en")
        rows = synonyms[synonyms["source_attribute"] == "name"]
        assert rows["term"].unique().tolist() == ["categories"]
        assert sorted(rows["synonym"]) == ["Bakery", "Beverages", "Dairy", "Electronics", "Household", "Produce"]
        cell = augmented[(augmented["ENTITY_TYPE_NAME"] == "categories")
                         & (augmented["ENTITY_ATTR_NAME"] == "name")]["CONSTRAINT_VALUE"].iloc[0]
        assert sorted(json.loads(cell)["values"]) == sorted(rows["synonym"])
        assert len(orm.calls) == 1
        # the value names the entity type and becomes its filter
        element, _ = sm.determine_SO_entity_type_in_schema("dairy", [[]], entity_types, "Subject", 80, synonyms)
        assert element.schema_entity_type_name == "categories"
        assert element.schema_entity_type_modifiers == [[], ["Dairy"]]

    def test_invalid_declared_values_fall_back_to_the_query(self, sm, config, sample_schema, orm):
        _, attributes, _ = sample_schema
        attributes = attributes.copy()
        attributes.loc[(attributes["ENTITY_TYPE_NAME"] == "orders") & (attributes["ENTITY_ATTR_NAME"] == "status"),
                       "ENTITY_ATTR_VALID_VALUES"] = "[shipped, delivered"
        synonyms, _ = sm.augment_synonyms_with_attribute_value_synonyms(flags(("Orders", "status")), None,
                                                                        attributes, "en")
        assert sorted(synonyms["synonym"].iloc[2:]) == ["cancelled", "delivered", "pending", "shipped"]
        assert len(orm.calls) == 1

    @pytest.mark.parametrize("declared_text", ['"shipped"', "{}", "[]", None])
    def test_declared_values_that_are_not_a_list_fall_back_to_the_query(self, sm, config, sample_schema, orm,
                                                                           declared_text):
        _, attributes, _ = sample_schema
        attributes = attributes.copy()
        attributes["ENTITY_ATTR_VALID_VALUES"] = attributes["ENTITY_ATTR_VALID_VALUES"].astype(object)
        attributes.loc[(attributes["ENTITY_TYPE_NAME"] == "orders") & (attributes["ENTITY_ATTR_NAME"] == "status"),
                       "ENTITY_ATTR_VALID_VALUES"] = declared_text
        synonyms, _ = sm.augment_synonyms_with_attribute_value_synonyms(flags(("orders", "status")), None,
                                                                        attributes, "en")
        assert sorted(synonyms["synonym"].iloc[2:]) == ["cancelled", "delivered", "pending", "shipped"]
        assert len(orm.calls) == 1

    def test_dates_and_decimals_are_written_as_json(self, sm, config, sample_schema):
        _, attributes, _ = sample_schema
        config(attribute_value_entity_synonyms_max_distinct_count="1000")
        synonyms, augmented = sm.augment_synonyms_with_attribute_value_synonyms(
            flags(("employees", "hire_date"), ("products", "price")), None, attributes, "en")
        cells = augmented.set_index(["ENTITY_TYPE_NAME", "ENTITY_ATTR_NAME"])["CONSTRAINT_VALUE"]
        dates = json.loads(cells[("employees", "hire_date")])["values"]
        prices = json.loads(cells[("products", "price")])["values"]
        assert dates and all(isinstance(d, str) and len(d) == 10 and d[4] == "-" for d in dates)
        assert prices and all(isinstance(p, (int, float)) for p in prices)
        # the synonym rows keep the values' text forms
        assert set(synonyms[synonyms["source_attribute"] == "hire_date"]["synonym"]) == set(dates)


class TestCache:
    def test_fresh_for_60_seconds(self, sm, config, sample_schema, clock, orm):
        _, attributes, _ = sample_schema
        synonyms = flags(("categories", "name"))
        for now, queries in [(1000.0, 1), (1059.9, 1), (1060.0, 2), (1100.0, 2), (1120.0, 3)]:
            clock.now = now
            sm.augment_synonyms_with_attribute_value_synonyms(synonyms, None, attributes, "en")
            assert len(orm.calls) == queries, now
        assert list(sm._attribute_value_synonym_cache) == [("local_app_db", "categories", "name")]
        expiry, values = sm._attribute_value_synonym_cache[("local_app_db", "categories", "name")]
        assert expiry == 1180.0 and len(values) == 6

    def test_failures_are_cached_too(self, sm, config, sample_schema, clock, monkeypatch, log):
        _, attributes, _ = sample_schema

        def failing(*args, **kwargs):
            raise RuntimeError("database gone")

        executor = CallRecorder(failing)
        monkeypatch.setattr(sm, "vq_execute_orm", executor)
        synonyms = flags(("categories", "name"))
        result = sm.augment_synonyms_with_attribute_value_synonyms(synonyms, None, attributes, "en")
        assert result[0] is synonyms and result[1] is attributes
        failure = [p for lv, p in log.lines if p and p[0] == "augment_synonyms_with_attribute_value_synonyms: "
                   "DISTINCT fallback failed for:"]
        assert len(failure) == 1 and failure[0][1:3] == ("categories", "name")
        assert str(failure[0][3]) == "database gone"

        clock.now += 30
        sm.augment_synonyms_with_attribute_value_synonyms(synonyms, None, attributes, "en")
        assert len(executor.calls) == 1
        clock.now += 31
        sm.augment_synonyms_with_attribute_value_synonyms(synonyms, None, attributes, "en")
        assert len(executor.calls) == 2

    def test_unsuccessful_query_is_cached_silently(self, sm, config, sample_schema, clock, monkeypatch, log):
        _, attributes, _ = sample_schema
        executor = CallRecorder(lambda *a, **k: ([], pd.DataFrame({"v": ["x"]}), [], "error", False))
        monkeypatch.setattr(sm, "vq_execute_orm", executor)
        sm.augment_synonyms_with_attribute_value_synonyms(flags(("categories", "name")), None, attributes, "en")
        sm.augment_synonyms_with_attribute_value_synonyms(flags(("categories", "name")), None, attributes, "en")
        assert len(executor.calls) == 1
        assert not any("DISTINCT" in t for t in log.texts())

    @pytest.mark.parametrize("connector, key", [
        (SimpleNamespace(eid=42, database_alias="sales"), 42),
        (SimpleNamespace(eid="", database_alias="sales"), "sales"),
        (SimpleNamespace(eid=None, database_alias=""), "local_app_db"),
        (SimpleNamespace(), "local_app_db"),
    ])
    def test_connector_key(self, sm, config, clock, connector, key, monkeypatch):
        monkeypatch.setattr(sm, "_is_local_connector", lambda c: True)
        monkeypatch.setattr(sm, "vq_obtain_model_by_name", lambda name: None)
        assert sm._obtain_attribute_valid_values_via_distinct("orders", "status", None, connector, None, 10) is None
        assert list(sm._attribute_value_synonym_cache) == [(key, "orders", "status")]


class TestCap:
    @pytest.fixture
    def distinct(self, sm, monkeypatch):
        """The DISTINCT query answers `values`; calls recorded."""
        holder = {"values": []}
        executor = CallRecorder(lambda *a, **k: ([], pd.DataFrame({"name": holder["values"]}), [], None, True))
        monkeypatch.setattr(sm, "vq_execute_orm", executor)

        def answer(values):
            holder["values"] = values
            return executor

        return answer

    @pytest.mark.parametrize("values, cap, expected", [
        (["a", "b"], 2, ["a", "b"]),          # equal to the cap passes
        (["a", "b", "c"], 2, None),           # over the cap
        (["a", None, math.nan, "b"], 2, ["a", "b"]),  # missing cells dropped before the cap
        (["a"], 0, None),                     # 0 skips every DISTINCT result
    ])
    def test_cap_on_live_values(self, sm, config, sample_schema, clock, distinct, log, values, cap, expected):
        _, attributes, _ = sample_schema
        distinct(values)
        config(attribute_value_entity_synonyms_max_distinct_count=str(cap))
        synonyms, _ = sm.augment_synonyms_with_attribute_value_synonyms(flags(("categories", "name")), None,
                                                                        attributes, "en")
        added = synonyms["synonym"].iloc[2:].tolist() if "source_attribute" in synonyms else None
        assert added == expected
        skipped = [p for lv, p in log.lines if p and p[0] == "augment_synonyms_with_attribute_value_synonyms: skipping"]
        assert bool(skipped) == (expected is None)
        if skipped:
            assert skipped[0] == ("augment_synonyms_with_attribute_value_synonyms: skipping", "categories", "name",
                                  "-- DISTINCT returned", len(values), "values, over the configured cap of", cap)

    def test_a_lowered_cap_applies_to_cached_values(self, sm, config, sample_schema, clock, distinct):
        _, attributes, _ = sample_schema
        executor = distinct(["a", "b", "c"])
        synonyms, _ = sm.augment_synonyms_with_attribute_value_synonyms(flags(("categories", "name")), None,
                                                                        attributes, "en")
        assert synonyms["synonym"].tolist()[-3:] == ["a", "b", "c"]
        config(attribute_value_entity_synonyms_max_distinct_count="2")
        synonyms_in = flags(("categories", "name"))
        synonyms, _ = sm.augment_synonyms_with_attribute_value_synonyms(synonyms_in, None, attributes, "en")
        assert synonyms is synonyms_in and len(executor.calls) == 1
        # the raw result stays cached
        assert sm._attribute_value_synonym_cache[("local_app_db", "categories", "name")][1] == ["a", "b", "c"]

    @pytest.mark.parametrize("cap", ["0", "not a number"])
    def test_declared_values_are_never_capped(self, sm, config, declared, cap, monkeypatch):
        monkeypatch.setattr(sm, "_obtain_attribute_valid_values_via_distinct", no_distinct)
        config(attribute_value_entity_synonyms_max_distinct_count=cap)
        synonyms, _ = sm.augment_synonyms_with_attribute_value_synonyms(
            flags(("shipping_order", "priority")), None, declared, "en")
        assert synonyms["synonym"].tolist()[-3:] == ["Low", "High", "Émergency"]

    def test_unreadable_cap_falls_back_to_100(self, sm, config, sample_schema, clock, distinct):
        _, attributes, _ = sample_schema
        config(attribute_value_entity_synonyms_max_distinct_count="lots")
        distinct([f"v{i}" for i in range(101)])
        synonyms_in = flags(("categories", "name"))
        assert sm.augment_synonyms_with_attribute_value_synonyms(synonyms_in, None, attributes, "en")[0] is synonyms_in
        sm._attribute_value_synonym_cache.clear()
        distinct([f"v{i}" for i in range(100)])
        synonyms, _ = sm.augment_synonyms_with_attribute_value_synonyms(synonyms_in, None, attributes, "en")
        assert len(synonyms) == 102

    @pytest.mark.parametrize("values, cap, expected", [
        (None, 0, None), ([], 0, []), (["x"], 1, ["x"]), (["x", "y"], 1, None)])
    def test_cap_function(self, sm, log, values, cap, expected):
        assert sm._apply_max_distinct_count_cap("t", "f", values, cap) == expected


class TestExternalDatabase:
    """A connector's database: the DISTINCT text names the table and column, quoted by its dialect."""

    @pytest.fixture
    def connector(self, tmp_path):
        url = f"sqlite:///{tmp_path / 'external.db'}"
        engine = sa.create_engine(url)
        with engine.begin() as conn:
            conn.exec_driver_sql('CREATE TABLE "order" (id INTEGER PRIMARY KEY, "select" TEXT, kind TEXT)')
            conn.exec_driver_sql("""INSERT INTO "order" ("select", kind) VALUES ('gift', 'a'), ('bulk', 'b'),
                                    ('gift', NULL)""")
        engine.dispose()
        return SimpleNamespace(eid=7, database_url=url, name="external")

    def attributes(self, column):
        return pd.DataFrame([["order", "order", "select", "select", column, "TEXT", "order", "", ""]],
                            columns=ATTRIBUTE_COLUMNS)

    def test_reserved_names_are_quoted(self, sm, config, clock, connector, monkeypatch):
        sql = CallRecorder(sm.vq_execute_sql)
        monkeypatch.setattr(sm, "vq_execute_sql", sql)
        synonyms, attributes = sm.augment_synonyms_with_attribute_value_synonyms(
            flags(("Order", "select")), None, self.attributes("select"), "en", DbConnector_entity=connector)
        assert sql.calls[0][0][2] == 'SELECT DISTINCT "select" FROM "order"'
        assert sql.calls[0][1] == {"DbConnector_entity": connector, "use_db_query_if_available": False,
                                   "log_level": 2}
        assert sorted(synonyms["synonym"].iloc[2:]) == ["bulk", "gift"]
        assert list(sm._attribute_value_synonym_cache) == [(7, "order", "select")]

    def test_a_hostile_column_name_cannot_change_the_statement(self, sm, config, clock, connector, monkeypatch):
        hostile = 'kind" FROM "order"; DROP TABLE "order"; --'
        sql = CallRecorder(sm.vq_execute_sql)
        monkeypatch.setattr(sm, "vq_execute_sql", sql)
        synonyms, _ = sm.augment_synonyms_with_attribute_value_synonyms(
            flags(("order", "select")), None, self.attributes(hostile), "en", DbConnector_entity=connector)
        # one quoted identifier (SQLite reads an unknown one as its own text), never a second statement
        assert sql.calls[0][0][2] == 'SELECT DISTINCT "kind"" FROM ""order""; DROP TABLE ""order""; --" FROM "order"'
        assert synonyms["synonym"].iloc[2:].tolist() in ([], [hostile])
        engine = sa.create_engine(connector.database_url)
        with engine.connect() as conn:
            assert conn.exec_driver_sql('SELECT count(*) FROM "order"').scalar() == 3
        engine.dispose()

    def test_no_query_without_table_or_column_name(self, sm, config, clock, connector, monkeypatch):
        sql = CallRecorder(sm.vq_execute_sql)
        monkeypatch.setattr(sm, "vq_execute_sql", sql)
        assert sm._obtain_attribute_valid_values_via_distinct("order", "select", self.attributes(""), connector,
                                                              None, 10) is None
        assert sql.calls == []


@pytest.mark.parametrize("name, expected", [("OrderLine", "orderline"), ("order_line", "orderline"),
                                            ("ORDER__LINES", "orderlines")])
def test_entity_type_name_normalisation(sm, name, expected):
    assert sm._normalize_entity_type_name_for_matching(name) == expected


def test_entity_type_name_normalisation_needs_text(sm):
    with pytest.raises(TypeError):
        sm._normalize_entity_type_name_for_matching(3)


def test_a_normalisation_bound_in_its_place_is_asked_about_every_row(sm, config, declared, monkeypatch):
    monkeypatch.setattr(sm, "_obtain_attribute_valid_values_via_distinct", no_distinct)
    synonyms_in = flags(("ShippingOrder", "priority"), ("Parcel", "priority"), ("Nobody", "priority"))
    own = sm.augment_synonyms_with_attribute_value_synonyms(synonyms_in, None, declared, "en")
    asked = []
    real = sm._normalize_entity_type_name_for_matching
    monkeypatch.setattr(sm, "_normalize_entity_type_name_for_matching", lambda name: asked.append(name) or real(name))
    replaced = sm.augment_synonyms_with_attribute_value_synonyms(synonyms_in, None, declared, "en")
    # every row once, then each flag's entity type
    assert asked == declared["ENTITY_TYPE_NAME"].tolist() + ["ShippingOrder", "Parcel", "Nobody"]
    for mine, theirs in zip(own, replaced):
        pd.testing.assert_frame_equal(mine, theirs)


def test_an_entity_type_name_that_is_not_text_fails_the_flagged_search(sm, config, declared, monkeypatch):
    monkeypatch.setattr(sm, "_obtain_attribute_valid_values_via_distinct", no_distinct)
    table = declared.copy()
    table.loc[1, "ENTITY_TYPE_NAME"] = None
    with pytest.raises(TypeError):
        sm.augment_synonyms_with_attribute_value_synonyms(flags(("Parcel", "priority")), None, table, "en")
