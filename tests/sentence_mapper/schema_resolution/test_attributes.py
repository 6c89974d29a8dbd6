"""A sentence term resolved to an attribute: tiers, weighting, row choice and modifier words."""
import pandas as pd
import pytest

from ..resolution_helpers import CallRecorder, SubSentence

COLUMNS = ["ENTITY_TYPE_NAME", "ENTITY_TYPE_NAME_LOCALE", "ENTITY_ATTR_NAME", "ENTITY_ATTR_NAME_LOCALE",
           "ATTRIBUTE_TYPE_NAME"]



@pytest.fixture
def attributes():
    return pd.DataFrame([
        ["shipment", "Shipment", "shipment_date", "shipment date", "Date"],
        ["shipment", "Shipment", "shipment_status", "shipment status", "String"],
        ["shipment", "Shipment", "region", "Region", "String"],
        ["customer", "Client", "name", "name", "String"],
        ["customer", "Client", "region", "Region", "String"],
        ["customer", "Client", "city", "city", "String"],
        ["product", "Product", "unit_price", "unit price", "Float"],
        ["product", "Product", "name", "name", "String"],
    ], columns=COLUMNS)


@pytest.fixture
def synonyms():
    return pd.DataFrame([
        ["equal", "equal", "comparison_operand"],
        ["larger", "over", "comparison_operand"],
        ["sum", "total", "attribute_aggregate_modifier"],
        ["city", "town", "attribute"],
    ], columns=["term", "synonym", "keyword_type"])


def entity(sm, name, cls="schema_subject_entity_type_class"):
    return getattr(sm, cls)(schema_entity_type_name=name, schema_entity_type_var_name=name.upper(),
                            schema_entity_type_label=name, schema_entity_type_modifiers=[[]])


def determine(sm, subject, term, attributes, synonyms, subjects=None, objects=None, sub_sentence=None, **kwargs):
    subjects = [entity(sm, n) for n in subjects or []]
    objects = [entity(sm, n, "schema_object_entity_type_class") for n in objects or []]
    return sm.determine_attribute_in_schema(subject, term, 0, sub_sentence, attributes, subjects, objects,
                                            synonyms, **kwargs)


def found(result):
    subject, records, groups, probability = result
    return [(r.schema_attribute_subject_name, r.schema_attribute_name) for r in records], probability


@pytest.mark.parametrize("subject, term, subjects, objects, expected", [
    # the subject's attributes, weighted 1.5: an exact label scores 150
    ("shipment", "shipment date", [], [], ([("shipment", "shipment_date")], 150.0)),
    # a fuzzy score of 80 in the subject tier returns 120: above 100
    ("customer", "regn", [], [], ([("customer", "region")], 120.0)),
    # threshold 85 / 1.5: a fuzzy score of 60 passes there and answers 90
    ("customer", "cities", [], [], ([("customer", "city")], 90.0)),
    # the same term in the whole schema: 60 is below 85 and nothing else matches
    (" ", "cities", [], [], ([], 0)),
    # equal probability in the subject tier and the entities-so-far tier: the subject keeps it
    ("shipment", "region", ["customer"], [], ([("shipment", "region")], 150.0)),
    # on two entity types found so far, the one named last (objects after subjects) wins
    ("", "region", ["customer"], ["shipment"], ([("shipment", "region")], 150.0)),
    (" ", "region", ["shipment"], ["customer"], ([("customer", "region")], 150.0)),
    # found in no entity type of the sentence: the whole schema, neither threshold nor score weighted
    ("customer", "unit price", ["shipment"], [], ([("product", "unit_price")], 100)),
])
def test_tiers_and_weighting(sm, attributes, synonyms, subject, term, subjects, objects, expected):
    assert found(determine(sm, subject, term, attributes, synonyms, subjects, objects)) == expected


def test_record_fields(sm, attributes, synonyms):
    _, records, groups, probability = determine(sm, "shipment", "shipment date", attributes, synonyms)
    (record,) = records
    assert record.schema_attribute_name == "shipment_date"
    assert record.schema_attribute_var_name == "SHIPMENT_SHIPMENT_DATE"
    assert record.schema_attribute_label == "shipment date"
    assert record.schema_attribute_subject_name == "shipment"
    assert record.schema_attribute_subject_var_name == "SHIPMENT"
    assert record.match_probability == 150.0 and record.svo_name == "shipment date"
    assert groups == [[]]


def test_subject_words_of_the_sub_sentence(sm, attributes, synonyms, log):
    # 'regn' scores 120 on customer.region; the sub-sentence's first subject word 'name' scores 150
    sub = SubSentence(subjects=["name", "city"], object_modifiers=[[]])
    result = determine(sm, " ", "regn", attributes, synonyms, subjects=["customer"], sub_sentence=sub)
    assert found(result) == ([("customer", "name")], 150.0)
    searched = [parts[0] for lv, parts in log.lines if parts and str(parts[0]).startswith("attribute_names_df")]
    assert not any("<city>" in text for text in searched)


@pytest.mark.parametrize("types, expected", [
    (["*"], [("shipment", "shipment_date")]),
    (["Date"], [("shipment", "shipment_date")]),
    (["String"], []),
    (["*", "String"], []),  # "*" inside a longer list is just a name
])
def test_type_filter(sm, attributes, synonyms, types, expected):
    records, _ = found(determine(sm, " ", "shipment date", attributes, synonyms, attribute_types=types))
    assert records == expected


@pytest.mark.parametrize("max_row, expected", [(0, "shipment"), (1, "customer"), (5, "customer")])
def test_one_row_kept(sm, attributes, synonyms, max_row, expected):
    records, _ = found(determine(sm, " ", "region", attributes, synonyms,
                                 schema_attribute_max_row_to_select=max_row))
    assert records == [(expected, "region")]


@pytest.mark.parametrize("side, seq, expected", [
    ("Subject", 1, [["b"]]),
    ("Subject", 2, [[]]),
    ("Object", 0, [["x", "y"]]),
    ("Verb", 0, [[]]),
])
def test_modifier_groups_of_the_term(sm, attributes, synonyms, side, seq, expected):
    # one entry of modifier groups per subject or object of the sub-sentence
    sub = SubSentence(subject_modifiers=[[["a"]], [["b"]]], object_modifiers=[[["x", "y"]]])
    result = sm.determine_attribute_in_schema(" ", "xyzzy", seq, sub, attributes, [], [], synonyms,
                                              identify_attribute_as_subject_or_object=side)
    assert result[2] == expected and result[1] == [] and result[3] == 0


@pytest.mark.parametrize("table", [None, pd.DataFrame(columns=COLUMNS)])
def test_without_attribute_rows(sm, synonyms, log, table):
    result = sm.determine_attribute_in_schema("shipment", "date", 0, None, table, None, None, synonyms)
    assert result == ("shipment", [], [[]], 0)
    summary = [parts for lv, parts in log.lines if lv == 1]
    assert summary[2] == ("schema_attribute_name determined for <date> : < > for schema_attribute_subject_name:"
                          "<shipment>",)
    assert summary[3] == ("Determined attribute as Subj: <shipment>",)


class TestModifierWords:
    def test_keyword_and_value_words_of_a_term_that_names_the_attribute(self, sm, attributes, synonyms, log):
        sub = SubSentence(object_modifiers=[[[]]])
        _, records, groups, _ = determine(sm, "shipment", "shipment status equal delivered", attributes, synonyms,
                                          sub_sentence=sub)
        assert [r.schema_attribute_name for r in records] == ["shipment_status"]
        # the group is shared: the record's, the returned one and the sub-sentence's
        assert records[0].schema_attribute_modifiers == [["equal", "delivered"]]
        assert groups == [["equal", "delivered"]] and sub.object_modifiers == [[["equal", "delivered"]]]
        assert records[0].schema_attribute_modifiers is not groups
        reduced = [p for lv, p in log.lines if lv == 2 and p and "ATTR_NAME_REDUCTION" in str(p[0])]
        assert reduced == [("🔧 ATTR_NAME_REDUCTION reduced attribute_name from <shipment status equal delivered> to "
                            "its leading exact attribute-label match <shipment status> (trailing words are the "
                            "value, kept as the attribute modifier).",)]

    def test_leading_words_name_a_label(self, sm, attributes, synonyms):
        _, records, groups, probability = determine(sm, "customer", "region north", attributes, synonyms)
        assert [r.schema_attribute_name for r in records] == ["region"] and probability == 150.0
        assert groups == [["north"]]

    def test_only_keywords_when_no_word_names_the_attribute(self, sm, attributes, synonyms):
        # 'citty over' scores 57 on 'city' (subject tier); neither word is the attribute's own
        _, records, groups, _ = determine(sm, "customer", "citty over", attributes, synonyms)
        assert [r.schema_attribute_name for r in records] == ["city"]
        assert groups == [["over"]]

    def test_a_term_equal_to_the_name_adds_nothing(self, sm, attributes, synonyms):
        sub = SubSentence(object_modifiers=[[["x"]]])
        _, records, groups, _ = determine(sm, "customer", "city", attributes, synonyms, sub_sentence=sub)
        assert groups == [["x"]] and records[0].schema_attribute_modifiers == [["x"]]

    def test_without_groups_the_words_become_the_record_s_only_group(self, sm, attributes, synonyms):
        sub = SubSentence(object_modifiers=[[]])
        _, records, groups, _ = determine(sm, "customer", "citty over", attributes, synonyms, sub_sentence=sub)
        assert records[0].schema_attribute_modifiers == [["over"]]
        assert groups == []


class TestSearchInCandidateRows:
    def test_attribute_synonym(self, sm, attributes, synonyms):
        assert found(determine(sm, "customer", "Town", attributes, synonyms)) == ([("customer", "city")], 150.0)

    @pytest.mark.parametrize("term, expected", [
        ("total unit price", ([("product", "unit_price")], 100)),  # aggregate word removed
        ("total", ([], 0)),                                         # an aggregate word alone: no search
    ])
    def test_aggregate_words(self, sm, attributes, synonyms, term, expected):
        assert found(determine(sm, " ", term, attributes, synonyms)) == expected

    @pytest.mark.parametrize("term, expected", [
        ("Unit Price", [("product", "unit_price")]),   # the label, case ignored
        ("unit_price", [("product", "unit_price")]),   # the name
        ("Unit  Price", []),                           # two blanks: no exact text
        ("unit pric", []),                             # no fuzzy matching at all
    ])
    def test_exact_names(self, sm, attributes, synonyms, term, expected):
        records, probability = found(determine(sm, " ", term, attributes, synonyms, find_exact_attribute_name=True))
        assert records == expected
        assert (probability > 0) == bool(expected)

    def test_exact_name_keeps_the_first_tier_that_has_it(self, sm, attributes, synonyms):
        records, _ = found(determine(sm, "shipment", "region", attributes, synonyms, subjects=["customer"],
                                     find_exact_attribute_name=True))
        assert records == [("shipment", "region")]

    @pytest.mark.parametrize("fillers, expected", [(199, ([("shipment", "shipment_status")], 87.5)),
                                                   (200, ([], 0))])
    def test_word_by_word_only_up_to_200_rows(self, sm, synonyms, fillers, expected):
        rows = [["filler", "Filler", f"zq{i:03d}", f"zq{i:03d}", "String"] for i in range(fillers)]
        rows.append(["shipment", "Shipment", "shipment_status", "shipment status", "String"])
        table = pd.DataFrame(rows, columns=COLUMNS)
        assert found(determine(sm, " ", "status", table, synonyms)) == expected

    def test_empty_term_searches_nothing(self, sm, attributes, synonyms, monkeypatch):
        matcher = CallRecorder(sm.best_text_match)
        monkeypatch.setattr(sm, "best_text_match", matcher)
        overlap = CallRecorder(sm.vq_words_within_other_words_percentage)
        monkeypatch.setattr(sm, "vq_words_within_other_words_percentage", overlap)
        assert found(determine(sm, " ", "", attributes, synonyms)) == ([], 0)
        # keyword identification may match words; no attribute name or label is ever matched
        assert not [args for args, _ in matcher.calls if "shipment_date" in args[1]]
        assert overlap.calls == []


def test_semantic_tier(sm, attributes, synonyms, monkeypatch, log):
    monkeypatch.setattr(sm, "semantic_matching_is_enabled", lambda: True)
    matcher = CallRecorder(lambda term, rows, syn: [(rows.index[rows["ENTITY_ATTR_NAME"] == "city"][0], 71)])
    monkeypatch.setattr(sm, "find_semantic_attribute_matches", matcher)

    assert found(determine(sm, "customer", "township", attributes, synonyms)) == ([], 0)  # not allowed
    assert matcher.calls == []

    result = determine(sm, "customer", "township", attributes, synonyms, subjects=["product"],
                       use_semantic_matching=True)
    assert found(result) == ([("customer", "city")], 71)
    # scoped to the entity types found so far and the subject
    (term, rows, syn), _ = matcher.calls[0]
    assert term == "township" and syn is synonyms
    assert sorted(set(rows["ENTITY_TYPE_NAME"])) == ["customer", "product"]
    semantic_lines = [p for lv, p in log.lines if lv == 2 and p and isinstance(p[0], str)
                      and p[0] == "Found semantic similarity match for attribute:"]
    assert semantic_lines == [("Found semantic similarity match for attribute:", "township", "with:", "city",
                               "with match_probability:", 71)]


def test_semantic_tier_without_scope_asks_nothing(sm, attributes, synonyms, monkeypatch):
    monkeypatch.setattr(sm, "semantic_matching_is_enabled", lambda: True)
    matcher = CallRecorder(lambda *a: [(0, 99)])
    monkeypatch.setattr(sm, "find_semantic_attribute_matches", matcher)
    assert found(determine(sm, " ", "township", attributes, synonyms, use_semantic_matching=True)) == ([], 0)
    assert matcher.calls == []
