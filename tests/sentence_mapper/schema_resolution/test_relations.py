"""Relations between entity types: ordering, the relation of a sentence term, names, pairs, sub-sentences."""
import types

import pandas as pd
import pytest

from .relation_tables import label, relations


@pytest.fixture(autouse=True)
def no_open_choice(sm):
    sm.end_relation_candidate_choice()
    yield
    sm.end_relation_candidate_choice()



def attempt(sm, index):
    sm.start_relation_candidate_choice(index)


# --------------------------------------------------------------------------- ordering and ranking


def test_order_of_fewer_than_two_rows_is_the_same_table(sm):
    one = relations(("a", "r", "b"))
    none = relations()
    assert sm.order_relations_by_name_length(one) is one
    assert sm.order_relations_by_name_length(schema_relations_df=none) is none


def test_order_by_name_length_is_stable_and_keeps_row_labels(sm):
    table = relations(("a", "fifteen_letters", "b"), ("a", "nine_char", "c"), ("a", "nine_chaz", "d"),
                      index=[7, 9, 3])
    ordered = sm.order_relations_by_name_length(table)
    assert ordered["ENTITY_RELATION_NAME"].tolist() == ["nine_char", "nine_chaz", "fifteen_letters"]
    assert ordered.index.tolist() == [9, 3, 7]
    assert table.index.tolist() == [7, 9, 3]  # the given table keeps its order


def test_order_measures_non_text_names_by_their_text_form(sm):
    table = relations(("a", "x", "b"), ("a", "yy", "c"))
    table.loc[0, "ENTITY_RELATION_NAME"] = 12345
    assert sm.order_relations_by_name_length(table)["ENTITY_RELATION_NAME"].tolist() == ["yy", 12345]


@pytest.mark.parametrize("text, table", [("   ", relations(("a", "owns", "b"))), ("owns", relations())])
def test_ranking_of_nothing_is_empty(sm, text, table):
    assert sm.rank_relation_names_by_text_match(text, table) == []


@pytest.mark.parametrize(
    "verb, rows, expected",
    [
        # A label that matches exactly beats every name.
        ("purchased", [("a", "zz_bought_by", "b", "other"), ("a", "qq", "b", "purchased")], ["qq", "zz_bought_by"]),
        # Equal scores: the shorter name first, then the first row's position.
        ("xyz", [("a", "long_name", "b", "l1"), ("a", "bbbb", "b", "l2"), ("a", "aaaa", "b", "l3")],
         ["bbbb", "aaaa", "long_name"]),
        # The verb is stripped before scoring.
        ("  owns ", [("a", "has", "b", "has"), ("a", "owns", "b", "owns")], ["owns", "has"]),
    ],
)
def test_ranking_order(sm, verb, rows, expected):
    assert sm.rank_relation_names_by_text_match(verb, relations(*rows)) == expected


def test_ranking_lists_a_repeated_name_once_with_its_best_score(sm):
    table = relations(("a", "sells", "b", "nothing alike"), ("a", "owner", "b", "unrelated"),
                      ("c", "sells", "d", "owns"))
    # "sells" scores 100 through the label of its second row.
    assert sm.rank_relation_names_by_text_match(text_to_evaluate="owns", possible_relation_names=table) == [
        "sells", "owner"]


# --------------------------------------------------------------------------- entity type and relation of a term


@pytest.fixture
def resolution(sm, monkeypatch):
    """Stand-ins for the entity-type tiers, recording their calls.

    The direct tier knows the entity types of ENTITY_TYPES by exact name.
    """
    calls = types.SimpleNamespace(synonym=[], direct=[], word_by_word=[], semantic=[])
    state = types.SimpleNamespace(word_by_word=(0, None, False), semantic=[], blank_probability=0)

    def by_synonym(possible_schema_object_name, object_name, include_keyword_types=None, synonyms_df=None):
        calls.synonym.append((possible_schema_object_name, object_name, include_keyword_types))
        return {"clients": "customer"}.get(object_name, possible_schema_object_name)

    def direct(SO_name, SO_modifiers, schema_entity_types, SO_type, threshold, synonyms_df, use_semantic_matching=False,
               attribute_value_source_term=None, schema_entity_attributes=None):
        calls.direct.append((SO_name, attribute_value_source_term, use_semantic_matching))
        known = SO_name.lower() in ENTITY_TYPES
        cls = sm.schema_subject_entity_type_class if SO_type == "Subject" else sm.schema_object_entity_type_class
        name = SO_name.lower() if known else " "
        probability = 100 if known else state.blank_probability
        return cls(schema_entity_type_name=name, schema_entity_type_var_name=name.upper(),
                   schema_entity_type_label=name, schema_entity_type_modifiers=SO_modifiers,
                   match_probability=probability, svo_name=SO_name), probability

    def word_by_word(term, names, labels, threshold):
        calls.word_by_word.append((term, list(names), labels))
        return state.word_by_word

    def semantic(term, candidates, synonyms):
        calls.semantic.append((term, candidates.copy()))
        return state.semantic

    monkeypatch.setattr(sm, "determine_schema_name_by_synonym", by_synonym, raising=False)
    monkeypatch.setattr(sm, "determine_SO_entity_type_in_schema", direct, raising=False)
    monkeypatch.setattr(sm, "best_word_by_word_name_or_label_match", word_by_word, raising=False)
    monkeypatch.setattr(sm, "find_semantic_entity_type_matches", semantic)
    monkeypatch.setattr(sm, "semantic_matching_is_enabled", lambda: True)
    monkeypatch.setattr(sm, "term_names_a_schema_attribute", lambda term, attributes: False)
    return types.SimpleNamespace(calls=calls, state=state)


ENTITY_TYPES = {"customer", "order", "product", "invoice"}


def so_far(sm, *names):
    return [sm.schema_subject_entity_type_class(schema_entity_type_name=n, schema_entity_type_var_name=n.upper(),
                                                schema_entity_type_label=n, schema_entity_type_modifiers=[[]])
            for n in names]


def resolve(sm, term, table, subjects=(), objects=(), subject_name=" ", **options):
    return sm.determine_SO_entity_type_and_relation_in_schema(
        subject_name, term, [["big"]], so_far(sm, *subjects), so_far(sm, *objects), None, table, None,
        options.pop("SO_type", "Object"), **options)


# customer -> order is "to" for the term order; order -> customer is found as "from".
TWO_WAYS = [("customer", "places", "order"), ("order", "is_placed_by_customer", "customer")]


@pytest.mark.parametrize(
    "rows, index, relation, subject, obj",
    [
        # Shortest name first: the relation runs from the sentence's entity type to the term's.
        (TWO_WAYS, 0, "places", "customer", "order"),
        # The next attempt takes the other relation, which runs from the term's entity type.
        (TWO_WAYS, 1, "is_placed_by_customer", "order", "customer"),
        ([("customer", "has_placed_orders", "order"), ("order", "bought_by", "customer")], 0,
         "bought_by", "order", "customer"),
        # An index past the last alternative keeps the last one.
        (TWO_WAYS, 7, "is_placed_by_customer", "order", "customer"),
    ],
)
def test_relation_of_a_term_in_schema_direction(sm, resolution, log, rows, index, relation, subject, obj):
    table = relations(*rows)
    attempt(sm, index)
    element, *items, probability = resolve(sm, "order", table, subjects=["Customer"])
    assert items == [subject, label(subject), relation, relation.replace("_", " "), obj, label(obj)]
    assert probability == 100
    # The element is the term's entity type whatever the direction.
    assert type(element) is sm.schema_object_entity_type_class
    assert (element.schema_entity_type_name, element.schema_entity_type_var_name, element.schema_entity_type_label,
            element.schema_entity_type_modifiers, element.match_probability, element.svo_name) == (
        "order", "ORDER", label("order"), [["big"]], 100.0, "order")
    assert sm.relation_alternative_available() is (index == 0)
    # Relations are searched only because the term is not an entity type of the sentence yet.
    assert resolution.calls.direct == []
    assert table["RELATION_DIRECTION"].tolist() == ["to", "to"]


def test_relations_are_searched_from_a_subject_passed_by_name(sm, resolution, log):
    table = relations(("invoice", "bills", "order"), ("customer", "places", "order"))
    element, *items, probability = resolve(sm, "order", table, subjects=["customer"], subject_name="invoice")
    assert items == ["invoice", label("invoice"), "bills", "bills", "order", label("order")]


def test_subject_passed_while_nothing_found_yet_gives_the_entity_type_only(sm, resolution, log):
    table = relations(("invoice", "refers_to_order", "order"), ("invoice", "billed", "order"),
                      ("customer", "x", "order"))
    attempt(sm, 1)
    element, *items, probability = resolve(sm, "orders", table, subject_name="invoice")
    # The first row in table order, no choice point, no relation fields.
    assert items == ["invoice", " ", " ", "", "order", label("order")]
    assert element.schema_entity_type_name == "order"
    assert sm.relation_alternative_available() is False
    assert resolution.calls.direct[0][0] == "orders"  # the term could stand alone and was tried first


def test_first_term_of_a_sentence_resolves_standing_alone(sm, resolution, log):
    table = relations(*TWO_WAYS)
    element, *items, probability = resolve(sm, "Customer", table, SO_type="Subject")
    assert items == [" ", " ", " ", "", " ", " "]
    assert (type(element), element.schema_entity_type_name, probability) == (
        sm.schema_subject_entity_type_class, "customer", 100)
    assert "RELATION_DIRECTION" not in table.columns


def test_synonym_tier_names_the_entity_type_for_the_direct_tier(sm, resolution, log):
    element, *items, probability = resolve(sm, "clients", relations(*TWO_WAYS))
    assert resolution.calls.synonym == [(" ", "clients", ["entity_type"])]
    assert resolution.calls.direct == [("customer", "clients", False)]
    assert element.schema_entity_type_name == "customer"


def test_term_naming_an_entity_type_of_the_sentence_stands_alone(sm, resolution, log):
    table = relations(*TWO_WAYS)
    element, *items, probability = resolve(sm, "Customer", table, subjects=["customer"])
    assert element.schema_entity_type_name == "customer" and items == [" ", " ", " ", "", " ", " "]
    assert "RELATION_DIRECTION" not in table.columns


def test_identity_without_a_stand_alone_entity_type_falls_back_to_relations(sm, resolution, log):
    table = relations(*TWO_WAYS)
    element, *items, probability = resolve(sm, "customers", table, subjects=["customer"])
    # The stand-alone tiers found nothing, so the relation search still ran (and found no other entity type).
    assert resolution.calls.direct == [("customers", None, False)]
    assert items == [" ", " ", " ", "", " ", " "]
    assert table["RELATION_DIRECTION"].tolist() == ["to", "to"]


def test_without_enforced_relations_a_later_term_stands_alone(sm, resolution, log):
    table = relations(*TWO_WAYS)
    element, *items, probability = resolve(sm, "product", table, subjects=["customer"],
                                           enforce_schema_relations_among_entity_types=False)
    assert element.schema_entity_type_name == "product" and items[2] == " "
    assert "RELATION_DIRECTION" not in table.columns


def test_no_relations_table_and_no_identity_gives_nothing(sm, resolution, log):
    assert resolve(sm, "order", None, subjects=["customer"]) == (None, " ", " ", " ", "", " ", " ", 0)


def test_candidates_without_a_match_reset_every_relation_item(sm, resolution, log):
    table = relations(*TWO_WAYS)
    element, *items, probability = resolve(sm, "weather", table, objects=["customer"], subject_name="customer")
    assert items == [" ", " ", " ", "", " ", " "] and probability == 0
    assert (element.schema_entity_type_name, element.schema_entity_type_label) == (" ", " ")
    assert log.has(".    schema_SO_df found :")


def test_no_candidate_rows_keep_the_subject_and_the_earlier_probability(sm, resolution, log):
    resolution.state.blank_probability = 42  # a semantic name outside the table
    table = relations(*TWO_WAYS)
    element, *items, probability = resolve(sm, "weather", table, subject_name="invoice")
    assert items == ["invoice", " ", " ", "", " ", " "] and probability == 42
    assert (element.schema_entity_type_name, element.schema_entity_type_label) == (" ", " ")
    assert not log.has(".    schema_SO_df found :")
    assert table["RELATION_DIRECTION"].tolist() == ["to", "to"]


def test_two_blanks_are_a_subject_name(sm, resolution, log):
    table = relations(("  ", "odd", "order"), *TWO_WAYS)
    element, *items, probability = resolve(sm, "order", table, subjects=["customer"], subject_name="  ")
    assert items[:3] == ["  ", label("  "), "odd"]


def test_word_by_word_tier_selects_the_matched_entity_type(sm, resolution, log):
    resolution.state.word_by_word = (90, "order", False)
    attempt(sm, 0)
    element, *items, probability = resolve(sm, "purchase orders made", relations(*TWO_WAYS), subjects=["customer"])
    assert items[2] == "places" and probability == 90
    assert resolution.calls.word_by_word == [("purchase orders made", ["order", "order"], None)]
    assert resolution.calls.semantic == []  # not needed after a word-by-word match
    assert sm.relation_alternative_available() is True


def test_semantic_tier_selects_like_word_by_word(sm, resolution, log):
    table = relations(*TWO_WAYS)
    resolution.state.semantic = [("order", "order label", 71.5), ("customer", "c", 60)]
    attempt(sm, 1)
    by_meaning = resolve(sm, "acquisitions", table, subjects=["customer"], use_semantic_matching=True)
    assert by_meaning[1:7] == ("order", label("order"), "is_placed_by_customer", "is placed by customer",
                               "customer", label("customer"))
    assert by_meaning[7] == 71.5
    term, candidates = resolution.calls.semantic[0]
    assert candidates.to_dict("list") == {"ENTITY_TYPE_NAME": ["order", "order"],
                                          "ENTITY_TYPE_NAME_LOCALE": [label("order"), label("order")]}
    resolution.state.word_by_word = (71.5, "order", False)
    assert resolve(sm, "acquisitions", table, subjects=["customer"])[1:] == by_meaning[1:]


@pytest.mark.parametrize("switch, enabled, names_attribute", [(False, True, False), (True, False, False),
                                                               (True, True, True)])
def test_semantic_tier_runs_only_when_allowed(sm, resolution, log, monkeypatch, switch, enabled, names_attribute):
    monkeypatch.setattr(sm, "semantic_matching_is_enabled", lambda: enabled)
    monkeypatch.setattr(sm, "term_names_a_schema_attribute", lambda term, attributes: names_attribute)
    resolution.state.semantic = [("order", "order", 70)]
    result = resolve(sm, "acquisitions", relations(*TWO_WAYS), subjects=["customer"], use_semantic_matching=switch)
    assert resolution.calls.semantic == [] and result[3] == " "


# --------------------------------------------------------------------------- one relation per entity pair


def relation(sm, subject, name, obj):
    return sm.schema_relation_class(
        schema_relation_subject_name=subject, schema_relation_subject_var_name=subject.upper(),
        schema_relation_subject_label=subject, schema_relation_name=name, schema_relation_label=name,
        schema_relation_object_name=obj, schema_relation_object_var_name=obj.upper(), schema_relation_object_label=obj)


def test_empty_list_asks_for_no_position(sm, monkeypatch):
    asked = []
    monkeypatch.setattr(sm, "relation_candidate_position", lambda n: asked.append(n) or 0)
    assert sm.keep_one_relation_per_entity_pair([]) == [] and asked == []


@pytest.mark.parametrize("index, survivor", [(None, "ten_chars_"), (0, "ten_chars_"), (1, "fifteen_chars__"),
                                             (4, "fifteen_chars__")])
def test_one_survivor_per_pair_follows_the_attempt_index(sm, log, index, survivor):
    long_one = relation(sm, "A", "fifteen_chars__", "B")
    short_one = relation(sm, "A", "ten_chars_", "B")
    other = relation(sm, "B", "links", "C")
    if index is not None:
        attempt(sm, index)
    kept = sm.keep_one_relation_per_entity_pair([long_one, other, short_one])
    assert [r.schema_relation_name for r in kept] == [n for n in ("fifteen_chars__", "links", "ten_chars_")
                                                      if n in (survivor, "links")]
    dropped = "fifteen_chars__" if survivor == "ten_chars_" else "ten_chars_"
    assert log.parts() == [("Skipping alternative relation between the same entity types:", dropped, "among",
                            "a", "b")]
    assert sm.relation_alternative_available() is (index == 0)


def test_relations_in_opposite_directions_share_a_pair(sm, log):
    forth, back = relation(sm, " Order ", "by", "customer"), relation(sm, "CUSTOMER", "places", "order")
    assert sm.keep_one_relation_per_entity_pair(schema_relations_list=[forth, back]) == [forth]
    assert log.parts() == [("Skipping alternative relation between the same entity types:", "places", "among",
                            "customer", "order")]


def test_self_and_blank_relations_are_kept_ungrouped(sm, log):
    rows = [relation(sm, "A", "parent", "A"), relation(sm, "a", "sibling", " A"), relation(sm, "A", "x", " "),
            relation(sm, "", "y", "A")]
    assert sm.keep_one_relation_per_entity_pair(rows) == rows
    assert log.lines == []


def test_survivor_is_chosen_by_identity(sm, log):
    chosen = relation(sm, "A", "r1", "B")
    twin = relation(sm, "A", "r1", "B")
    assert chosen == twin and chosen is not twin
    kept = sm.keep_one_relation_per_entity_pair([chosen, twin, chosen])
    assert len(kept) == 2 and all(r is chosen for r in kept)


def test_input_list_and_elements_are_untouched(sm, log):
    rows = [relation(sm, "A", "long_name", "B"), relation(sm, "B", "r", "A")]
    before = [r.model_dump() for r in rows]
    kept = sm.keep_one_relation_per_entity_pair(rows)
    assert kept == [rows[1]] and len(rows) == 2 and [r.model_dump() for r in rows] == before


# --------------------------------------------------------------------------- relation names in the schema

SHOP = [("customer", "places", "order"), ("customer", "is_billed_through", "order"),
        ("order", "contains", "product"), ("Customer", "prefers", "customer"), ("CWUser", "owns", "customer"),
        ("customer", "refers", "is"), ("cwuser", "watches", "order")]


@pytest.fixture
def shop():
    return relations(*SHOP)


@pytest.fixture
def attribute_lookup(sm, monkeypatch):
    """Attribute determination stand-in: `attributes` maps (entity type, term) to found attributes."""
    state = types.SimpleNamespace(attributes={}, calls=[])

    def determine_attribute_in_schema(schema_subject_name, attribute_name, object_element_seq, SVO_sub_sentence,
                                      schema_entity_attributes, subjects, objects, synonyms_df, **kwargs):
        state.calls.append((schema_subject_name, attribute_name, object_element_seq, SVO_sub_sentence,
                            schema_entity_attributes, subjects, objects, synonyms_df, kwargs))
        return schema_subject_name, state.attributes.get((schema_subject_name, attribute_name), []), [[]], 0

    monkeypatch.setattr(sm, "determine_attribute_in_schema", determine_attribute_in_schema, raising=False)
    return state


@pytest.mark.parametrize(
    "subject, obj, candidates",
    [
        ("*", "order", ["places", "is_billed_through", "watches"]),  # "cwuser" differs from "CWUser": kept
        ("customer", "*", ["places", "is_billed_through"]),  # "is" names an excluded object; no self-relation
        ("*", "customer", ["prefers"]),  # with a wildcard subject the self-relation counts; CWUser is excluded
        ("CUSTOMER", "Order", ["places", "is_billed_through"]),
    ],
)
def test_all_relations_candidates(sm, log, shop, subject, obj, candidates):
    name, chosen, possible = sm.determine_all_relation_names_in_schema(subject, "", obj, shop)
    assert possible["ENTITY_RELATION_NAME"].tolist() == candidates
    assert list(possible.columns) == list(shop.columns)
    # An empty verb ranks nothing, so nothing is chosen.
    assert name == " " and chosen.empty and list(chosen.columns) == []


def test_all_relations_choose_by_verb_and_attempt(sm, log, shop):
    name, chosen, _ = sm.determine_all_relation_names_in_schema("customer", "billed", "order", shop)
    assert name == "is_billed_through" and chosen["ENTITY_RELATION_NAME"].tolist() == ["is_billed_through"]
    attempt(sm, 1)
    name, chosen, _ = sm.determine_all_relation_names_in_schema("customer", "billed", "order", shop)
    assert name == "places"
    assert sm.relation_alternative_available() is False


def test_all_relations_without_candidates(sm, log, shop):
    name, chosen, possible = sm.determine_all_relation_names_in_schema("product", "has", "customer", shop,
                                                                       schema_entity_types_to_exclude=[])
    assert name == " " and chosen.shape == (0, 0)
    assert possible.empty and list(possible.columns) == list(shop.columns)


def test_all_relations_with_own_exclusions_and_keywords(sm, log, shop, monkeypatch):
    calls = []
    monkeypatch.setattr(sm, "identify_keywords", lambda *a, **k: calls.append((a, k)) or ("prefers", []),
                        raising=False)
    name, _, possible = sm.determine_all_relation_names_in_schema(
        "*", "likes", "customer", shop, "fr", ["Customer"], True)
    assert calls == [(("fr", "likes"), {"include_keyword_types": ["relation_type"]})]
    assert possible["ENTITY_RELATION_NAME"].tolist() == ["owns"] and name == "owns"


def test_all_relations_need_the_named_columns(sm, log):
    with pytest.raises(KeyError):
        sm.determine_all_relation_names_in_schema("a", "v", "b", pd.DataFrame())


def test_one_way_ties_go_to_the_shorter_name_then_the_next_on_retry(sm, log, shop, attribute_lookup):
    assert sm.determine_one_way_relation_name_in_schema("customer", "zzz", "order", shop, None, None) == "places"
    attempt(sm, 1)
    assert sm.determine_one_way_relation_name_in_schema("customer", "zzz", "order", shop, None, None) == \
        "is_billed_through"
    assert attribute_lookup.calls == []


def test_one_way_never_relates_an_entity_type_to_itself(sm, log, shop, attribute_lookup):
    assert sm.determine_one_way_relation_name_in_schema("customer", "prefers", "Customer", shop, None, None) == " "


@pytest.mark.parametrize("locale, replaced", [("en", False), ("de", True)])
def test_one_way_keyword_flag_replaces_the_verb_outside_english(sm, log, shop, monkeypatch, locale, replaced):
    calls = []
    monkeypatch.setattr(sm, "identify_keywords", lambda *a, **k: calls.append(a) or ("billed", []), raising=False)
    name = sm.determine_one_way_relation_name_in_schema("customer", "places", "order", shop, None, None, locale,
                                                        identify_keyword_synonyms_for_subject_name=True)
    assert bool(calls) is replaced
    assert name == ("is_billed_through" if replaced else "places")


def test_attribute_fallback_names_the_object_term(sm, log, attribute_lookup):
    attribute_lookup.attributes[("order", "status")] = ["status attribute"]
    synonyms = pd.DataFrame({"term": [], "synonym": [], "keyword_type": []})
    # A table without rows is not filtered; the fallback still runs.
    assert sm.determine_one_way_relation_name_in_schema("order", "has", "status", relations(), "ATTRS", synonyms,
                                                        locale="en") == "status"
    assert attribute_lookup.calls == [("order", "status", 1, None, "ATTRS", None, None, synonyms,
                                       {"find_exact_attribute_name": True, "locale": "en"})]
    assert log.contains("attribute_schema_subject_name :", "order", "possible_attribute_name :", "status",
                        "relation_name :", "status")


@pytest.mark.parametrize("obj", ["", " "])
def test_attribute_fallback_needs_an_object_term(sm, log, attribute_lookup, obj):
    assert sm.determine_one_way_relation_name_in_schema("order", "has", obj, relations(), None, None) == " "
    assert attribute_lookup.calls == []


@pytest.mark.parametrize(
    "subject, obj, attributes, expected",
    [
        # Forward relation wins; the reverse one is never looked at.
        ("customer", "order", {}, ("places", "customer", "order", "to", "SV", "OV")),
        ("order", "customer", {}, ("places", "customer", "order", "from", "OV", "SV")),
        ("is", "customer", {}, ("refers", "customer", "is", "from", "OV", "SV")),
        ("order", "status", {("order", "status"): ["s"]}, ("status", "order", "status", "to", "SV", "OV")),
        # The reverse fallback tests the subject term as an attribute of the object's entity type.
        ("amount", "order", {("order", "amount"): ["a"]}, ("amount", "order", "amount", "from", "OV", "SV")),
        ("weather", "order", {}, (" ", "weather", "order", "to", "SV", "OV")),
    ],
)
def test_both_ways(sm, log, shop, attribute_lookup, subject, obj, attributes, expected):
    attribute_lookup.attributes.update(attributes)
    assert sm.determine_both_ways_relation_name_in_schema(subject, "zz", obj, "SV", "OV", shop, None, synonyms_df=None,
                                                          locale="en") == expected
    assert log.lines[-1] == (2, ("schema_relation_name AFTER: [", expected[0], "]", *expected[1:4]))


def test_both_ways_reverse_search_uses_the_verb_and_attempt(sm, log, shop, attribute_lookup):
    attempt(sm, 1)
    result = sm.determine_both_ways_relation_name_in_schema("order", "places", "customer", "", "", shop, None,
                                                            synonyms_df=None)
    assert result == ("is_billed_through", "customer", "order", "from", "", "")
    assert sm.relation_alternative_available() is False


# --------------------------------------------------------------------------- relations with other sub-sentences


@pytest.fixture
def paired(sm, log, attribute_lookup):
    def run(table, others, name="Not found yet", element_names=("order",), found=None):
        found = [] if found is None else found
        elements = so_far(sm, *element_names)
        result = sm.determine_both_ways_relation_name_in_schema_with_other_sub_sentences(
            "main", "start", "places", elements, others, name, found, table, None, synonyms_df=None, locale="en")
        assert result[3] is found
        return result

    return run


def other(subjects=(), objects=()):
    return types.SimpleNamespace(subjects=list(subjects), objects=list(objects))


def test_later_pairing_overwrites_a_found_relation_and_objects_are_tried(sm, paired):
    table = relations(("customer", "places", "order"), ("order", "ships_to", "address"))
    name, subject, obj, found = paired(table, other(["customer", "product"], ["address", "warehouse"]))
    # customer and address relate; the last pairing (warehouse) decides the returned values.
    assert found == [("main", "customer", "places", "order", "CUSTOMER", "ORDER"),
                     ("main", "order", "ships_to", "address", "ORDER", "ADDRESS")]
    assert (name, subject, obj) == (" ", "order", "warehouse")


def test_relation_found_last_in_the_subjects_stops_the_search(sm, paired):
    table = relations(("order", "contains", "product"), ("order", "ships_to", "address"))
    name, subject, obj, found = paired(table, other(["customer", "", " ", "product"], ["address"]),
                                       element_names=("order", "invoice"))
    assert found == [("main", "order", "contains", "product", "ORDER", "PRODUCT")]
    assert (name, subject, obj) == ("contains", "order", "product")


def test_nothing_to_pair(sm, paired, log):
    table = relations(("customer", "places", "order"))
    assert paired(table, None)[:3] == ("Not found yet", "start", " ")
    assert paired(table, other(["customer"]), name="already")[:3] == ("already", "start", " ")
    assert paired(table, other(["customer"]), element_names=())[:3] == ("Not found yet", "start", " ")
    # Only the entry and closing lines: no pairing was logged.
    assert [parts[0] for parts in log.parts() if parts and parts[0]][:3] == [
        "-    determine_both_ways_relation_name_in_schema_with_other_sub_sentences : <start> <places> "
        "schema_entity_names: ",
        "-    Both way relation with other Sub Sentences DETERMINED determine_both_ways_relation_name_in_schema :",
        "<start>"]
    assert log.parts()[-2] == ("<start>", "<Not found yet>", "other_schema_entity_object_name:  < >")


def test_found_list_keeps_earlier_entries(sm, paired):
    earlier = [("x",) * 6]
    _, _, _, found = paired(relations(("customer", "places", "order")), other(["customer"]), found=earlier)
    assert found[0] == ("x",) * 6 and len(found) == 2


def test_reverse_rows_do_not_align_on_row_labels(sm, resolution, log):
    table = relations(("customer", "places", "order"), ("order", "for", "customer"), index=[4, 4])
    attempt(sm, 0)
    element, *items, probability = resolve(sm, "order", table, subjects=["customer"])
    assert items == ["order", label("order"), "for", "for", "customer", label("customer")]
    assert table.index.tolist() == [4, 4] and table["SUBJECT_ENTITY_TYPE_NAME"].tolist() == ["customer", "order"]


# --------------------------------------------------------------------------- bindings


def test_relation_functions_are_bound_in_module_order(sm):
    names = list(vars(sm))
    ours = ["determine_SO_entity_type_and_relation_in_schema", "_relation_candidate_choice",
            "start_relation_candidate_choice", "end_relation_candidate_choice", "relation_alternative_available",
            "relation_candidate_position", "order_relations_by_name_length", "rank_relation_names_by_text_match",
            "determine_all_relation_names_in_schema", "determine_one_way_relation_name_in_schema",
            "determine_both_ways_relation_name_in_schema", "create_schema_network_graph",
            "determine_both_ways_relations_path_in_schema_using_graph",
            "determine_both_ways_relation_name_in_schema_with_other_sub_sentences",
            "keep_one_relation_per_entity_pair"]
    assert [n for n in names if n in ours] == ours
    assert names.index("keep_one_relation_per_entity_pair") < names.index("obtain_relation_metadata")


@pytest.mark.parametrize(
    "function, defaults",
    [
        ("determine_SO_entity_type_and_relation_in_schema",
         ["enforce_schema_relations_among_entity_types: object = True", "match_probability_threshold: object = 80",
          "use_semantic_matching: object = False", "schema_entity_attributes: object = None"]),
        ("determine_all_relation_names_in_schema",
         ["locale: object = 'en'",
          "schema_entity_types_to_exclude: object = ('CWSource', 'CWEType', 'CWUser', 'is', 'Querydefinition')",
          "identify_keywords_synonyms_on_subject_name: object = False", "match_probability_threshold: object = 100"]),
        ("determine_one_way_relation_name_in_schema",
         ["locale: object = 'en'", "identify_keyword_synonyms_for_subject_name: object = False"]),
        ("determine_both_ways_relation_name_in_schema", ["locale: object = 'en'"]),
        ("determine_both_ways_relations_path_in_schema_using_graph",
         ["maximum_path_distance: object = 5",
          "patterns_to_exclude_paths_with_matching_entity_types: object = "
          "['^CW', '^Querydefinition', 'entities', '^Blog', '^Comment']", "locale: object = 'en'"]),
        ("determine_both_ways_relation_name_in_schema_with_other_sub_sentences", ["locale: object = 'en'"]),
    ],
)
def test_defaults(sm, function, defaults):
    signature = getattr(sm, function).__doc__.splitlines()[0]
    assert signature.count("=") == len(defaults)
    for default in defaults:
        assert default in signature


def test_default_exclusions_of_the_all_relations_search(sm, log):
    table = relations(*[("customer", f"to_{name}", name) for name in
                        ("CWSource", "CWEType", "CWUser", "is", "Querydefinition", "CWGroup", "IS", "order")])
    _, _, possible = sm.determine_all_relation_names_in_schema("customer", "", "*", table)
    assert possible["OBJECT_ENTITY_TYPE_NAME"].tolist() == ["CWGroup", "IS", "order"]


# --------------------------------------------------------------------------- the sample database


@pytest.fixture
def sample(sm, sample_schema, synonyms_df):
    entity_types, attributes, table = sample_schema
    # The term resolution writes a direction column into the table it is given.
    return types.SimpleNamespace(entity_types=entity_types, attributes=attributes, relations=table.copy(),
                                 synonyms=synonyms_df)


def test_sentence_terms_of_the_sample_database(sm, sample):
    first = sm.determine_SO_entity_type_and_relation_in_schema(
        " ", "clients", [[]], [], [], sample.entity_types, sample.relations, sample.synonyms, "Subject")
    assert first[0].schema_entity_type_name == "customers" and first[3] == " "
    # The orders table refers to customers, so the term is found at the subject end of that relation.
    second = sm.determine_SO_entity_type_and_relation_in_schema(
        " ", "orders", [[]], [first[0]], [], sample.entity_types, sample.relations, sample.synonyms, "Object")
    assert second[1:] == ("orders", "orders", "customer", "customer", "customers", "customers", 100)
    assert second[0].schema_entity_type_name == "orders"
    assert set(sample.relations["RELATION_DIRECTION"]) == {"to"}


def test_pair_through_a_path_of_the_sample_database(sm, sample):
    found = sm.determine_both_ways_relations_path_in_schema_using_graph(
        schema_subject_name="employees", verb_name="sold to", SVO_sub_sentence=None, schema_object_name="customers",
        schema_relations=sample.relations, schema_entity_attributes=sample.attributes)
    assert found == ["employees", "orders", "customers"]
    hops = [sm.determine_both_ways_relation_name_in_schema(a, "sold to", b, a.upper(), b.upper(), sample.relations,
                                                           sample.attributes, synonyms_df=sample.synonyms)
            for a, b in zip(found, found[1:])]
    assert hops == [("employee", "orders", "employees", "from", "ORDERS", "EMPLOYEES"),
                    ("customer", "orders", "customers", "to", "ORDERS", "CUSTOMERS")]


def test_column_of_the_sample_database_stands_for_a_relation(sm, sample):
    assert sm.determine_both_ways_relation_name_in_schema("orders", "has", "status", "ORDERS", "", sample.relations,
                                                          sample.attributes, synonyms_df=sample.synonyms) == (
        "status", "orders", "status", "to", "ORDERS", "")


def test_missing_relations_table_is_searched_like_an_empty_one(sm, log, attribute_lookup):
    attribute_lookup.attributes[("order", "status")] = ["status attribute"]
    assert sm.determine_one_way_relation_name_in_schema("order", "has", "status", None, None, None) == "status"
    assert sm.determine_both_ways_relation_name_in_schema("order", "has", "customer", "O", "C", None, None,
                                                          synonyms_df=None) == (" ", "order", "customer", "to", "O", "C")


def test_missing_list_of_earlier_entity_types_counts_as_empty(sm, resolution, log):
    table = relations(*TWO_WAYS)
    result = sm.determine_SO_entity_type_and_relation_in_schema(" ", "order", [[]], so_far(sm, "customer"), None,
                                                                None, table, None, "Object")
    assert result[3] == "places"
