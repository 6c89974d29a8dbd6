"""A subject or object term resolved to an entity type, tier by tier."""
import pandas as pd
import pytest

from ..resolution_helpers import CallRecorder

SYNONYM_COLUMNS = ["term", "synonym", "keyword_type"]



@pytest.fixture
def entity_types():
    return pd.DataFrame({
        "ENTITY_TYPE_NAME": ["ticket", "customer", "shipment_status"],
        "ENTITY_TYPE_NAME_LOCALE": ["Support ticket", "Client", "Shipment status"],
    })


@pytest.fixture
def synonyms():
    return pd.DataFrame([
        ["customer", "clients", "entity_type"],
        ["list", "show", "action_to_execute"],
    ], columns=SYNONYM_COLUMNS)


def with_value_rows(synonyms, rows):
    """The synonyms table as the attribute-value step returns it: a source_attribute column."""
    added = pd.DataFrame(rows, columns=SYNONYM_COLUMNS + ["source_attribute"])
    return pd.concat([synonyms, added], ignore_index=True)


def resolve(sm, term, entity_types, synonyms, so_type="Subject", modifiers=None, threshold=80, **kwargs):
    modifiers = [[]] if modifiers is None else modifiers
    return sm.determine_SO_entity_type_in_schema(term, modifiers, entity_types, so_type, threshold, synonyms,
                                                 **kwargs)


def summary(element, probability):
    return (element.schema_entity_type_name, element.schema_entity_type_var_name,
            element.schema_entity_type_label, probability)


@pytest.mark.parametrize("term, expected", [
    # exact synonym, case ignored: decides with probability 0
    ("Clients", ("customer", "CUSTOMER", "customer", 0)),
    # fuzzy synonym: 'client' scores 92 against 'clients'
    ("client", ("customer", "CUSTOMER", "customer", 92)),
    # a locale name: name and label from the entity type's row, probability the score
    ("Support tickets", ("ticket", "TICKET", "Support ticket", 97)),
    # the name tier misses, word by word finds 'status' within 'shipment_status'
    ("status", ("shipment_status", "SHIPMENT_STATUS", "Shipment status", 88)),
    # nothing
    ("xyzzy", (" ", " ", " ", 0)),
])
def test_tiers_in_order(sm, entity_types, synonyms, term, expected):
    element, probability = resolve(sm, term, entity_types, synonyms)
    assert summary(element, probability) == expected
    assert element.svo_name == term
    assert element.schema_entity_type_modifiers == [[]]


def test_an_untyped_synonym_row_counts_as_entity_type(sm, entity_types):
    synonyms = pd.DataFrame([["customer", "clients", ""]], columns=SYNONYM_COLUMNS)
    element, probability = resolve(sm, "Clients", entity_types, synonyms)
    assert summary(element, probability) == ("customer", "CUSTOMER", "customer", 0)


def test_a_synonym_of_another_keyword_type_is_not_an_entity_type(sm, entity_types, synonyms):
    element, probability = resolve(sm, "show", entity_types, synonyms, threshold=95)
    assert element.schema_entity_type_name == " " and probability == 0


@pytest.mark.parametrize("so_type, cls", [
    ("Subject", "schema_subject_entity_type_class"),
    ("Object", "schema_object_entity_type_class"),
    ("", "schema_object_entity_type_class"),
    ("subject", "schema_object_entity_type_class"),
])
def test_element_class_follows_so_type(sm, entity_types, synonyms, so_type, cls):
    element, _ = resolve(sm, "Clients", entity_types, synonyms, so_type=so_type)
    assert type(element) is getattr(sm, cls)


def test_attribute_value_synonym_injects_the_stored_value(sm, entity_types, synonyms):
    table = with_value_rows(synonyms, [["ticket", "Urgent", "entity_type", "priority"]])
    modifiers = [["open"]]
    element, probability = resolve(sm, "urgent", entity_types, table, modifiers=modifiers)
    assert summary(element, probability) == ("ticket", "TICKET", "ticket", 0)
    # the stored spelling, in a new group after the term's own; the caller's list is left alone
    assert element.schema_entity_type_modifiers == [["open"], ["Urgent"]]
    assert modifiers == [["open"]]


def test_fuzzy_attribute_value_synonym_injects_too(sm, entity_types, synonyms):
    table = with_value_rows(synonyms, [["ticket", "Urgent", "entity_type", "priority"]])
    element, probability = resolve(sm, "urgentt", entity_types, table)
    assert summary(element, probability) == ("ticket", "TICKET", "ticket", 92)
    assert element.schema_entity_type_modifiers == [[], ["Urgent"]]


def test_name_already_resolved_still_gets_the_value_of_its_source_term(sm, entity_types, synonyms):
    # the caller turned 'urgent' into 'ticket' through the synonym and passes the term as the source
    table = with_value_rows(synonyms, [["ticket", "Urgent", "entity_type", "priority"]])
    element, probability = resolve(sm, "ticket", entity_types, table, attribute_value_source_term="urgent")
    assert summary(element, probability) == ("ticket", "TICKET", "Support ticket", 100)
    assert element.schema_entity_type_modifiers == [[], ["Urgent"]]


def test_hand_written_rows_inject_nothing(sm, entity_types, synonyms):
    table = with_value_rows(synonyms, [["ticket", "Urgent", "entity_type", "priority"]])
    element, _ = resolve(sm, "clients", entity_types, table, attribute_value_source_term="clients")
    assert element.schema_entity_type_name == "customer"
    assert element.schema_entity_type_modifiers == [[]]


def test_without_entity_types_only_the_exact_synonym_decides(sm, synonyms, log):
    element, probability = resolve(sm, "client", None, synonyms)
    assert summary(element, probability) == (" ", " ", " ", 0)
    assert not any("SO_element Subject:" in t for t in log.texts())
    element, probability = resolve(sm, "clients", None, synonyms)
    assert element.schema_entity_type_name == "customer"


def test_semantic_tier_runs_last_and_asks_the_host_in_order(sm, entity_types, synonyms, monkeypatch):
    asked = []
    monkeypatch.setattr(sm, "semantic_matching_is_enabled", lambda: asked.append("enabled") or True)
    monkeypatch.setattr(sm, "term_names_a_schema_attribute", lambda t, a: asked.append(("attribute", t)) or False)
    matcher = CallRecorder(lambda *a: [("customer", "Client", 77), ("ticket", "Support ticket", 70)])
    monkeypatch.setattr(sm, "find_semantic_entity_type_matches", matcher)

    element, probability = resolve(sm, "purchaser", entity_types, synonyms)
    assert element.schema_entity_type_name == " " and asked == []  # not allowed by the caller

    element, probability = resolve(sm, "purchaser", entity_types, synonyms, use_semantic_matching=True)
    assert summary(element, probability) == ("customer", "CUSTOMER", "Client", 77)
    assert asked == ["enabled", ("attribute", "purchaser")]
    assert matcher.calls[0][0][0] == "purchaser" and matcher.calls[0][0][2] is synonyms


def test_semantic_tier_skipped_for_a_term_that_spells_an_attribute(sm, entity_types, synonyms, monkeypatch):
    attributes = pd.DataFrame({"ENTITY_ATTR_NAME": ["purchaser"]})
    seen = []
    monkeypatch.setattr(sm, "semantic_matching_is_enabled", lambda: True)
    monkeypatch.setattr(sm, "term_names_a_schema_attribute", lambda t, a: seen.append(a) or True)
    matcher = CallRecorder(lambda *a: [("customer", "Client", 77)])
    monkeypatch.setattr(sm, "find_semantic_entity_type_matches", matcher)
    element, probability = resolve(sm, "purchaser", entity_types, synonyms, use_semantic_matching=True,
                                   schema_entity_attributes=attributes)
    assert element.schema_entity_type_name == " " and probability == 0
    assert seen[0] is attributes and matcher.calls == []


def test_semantic_match_outside_the_table_keeps_the_host_probability(sm, entity_types, synonyms, monkeypatch):
    monkeypatch.setattr(sm, "semantic_matching_is_enabled", lambda: True)
    monkeypatch.setattr(sm, "term_names_a_schema_attribute", lambda t, a: False)
    monkeypatch.setattr(sm, "find_semantic_entity_type_matches", lambda *a: [("invoice", "Invoice", 66)])
    element, probability = resolve(sm, "purchaser", entity_types, synonyms, use_semantic_matching=True)
    assert (element.schema_entity_type_name, probability) == (" ", 66)


def test_closing_log_lines(sm, entity_types, synonyms, log):
    resolve(sm, "Support tickets", entity_types, synonyms)
    summary_lines = [parts for lv, parts in log.lines if lv == 1]
    assert summary_lines[:3] == [(), ("SO_element Subject:", "Support tickets", "->", "support tickets"), ()]
    head, table, rule = summary_lines[-3:]
    assert head == (".    schema_entity_type_names_df for SO_name:", "Support tickets", "_" * 40)
    assert table[0]["ENTITY_TYPE_NAME"].tolist() == ["ticket"]
    assert rule == ("_" * 63,)


class TestSynonymNameLookup:
    @pytest.fixture
    def table(self):
        return pd.DataFrame([
            ["customer", "Buyer", "entity_type"],
            ["supplier", "buyer", "entity_type"],
            ["sum", "total", "attribute_aggregate_modifier"],
            ["account", "ledger", ""],
        ], columns=SYNONYM_COLUMNS)

    @pytest.mark.parametrize("first, word, types, expected", [
        (" ", "BUYER", ["entity_type"], "customer"),          # first row in table order, case ignored
        (" ", "total", ["entity_type"], " "),                 # another keyword type
        (" ", "total", ["*"], "sum"),                         # "*" admits every type
        (" ", "ledger", ["relation_type"], "account"),        # untyped rows count for every type
        ("", "buyer", ["entity_type"], ""),                   # only the blank marker triggers a look-up
        ("orders", "buyer", ["entity_type"], "orders"),
    ])
    def test_lookup(self, sm, table, first, word, types, expected):
        assert sm.determine_schema_name_by_synonym(first, word, include_keyword_types=types,
                                                   synonyms_df=table) == expected

    def test_defaults(self, sm, table):
        assert sm.determine_schema_name_by_synonym(" ", "buyer") == " "
        assert sm.determine_schema_name_by_synonym(" ", "buyer", synonyms_df=table) == "customer"
