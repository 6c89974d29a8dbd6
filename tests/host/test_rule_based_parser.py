"""The host's rule-based parser: sentences into sub-sentence structures."""
import pytest

from zorvane.modules.nlp.nlp_chat_logic.rule_based_parser import (
    parse_sentence, parse_text_into_SVO_sub_sentences_structures, split_sentences)


def shape(structures):
    return [(s.type, s.subjects, s.verbs, s.objects, s.object_modifiers) for s in structures]


@pytest.mark.parametrize("text, expected", [
    ("list the customers in Paris",
     [("Sentence", [], ["list"], ["customers", "Paris"], [[], []])]),
    ("show the 5 most expensive products",
     [("Sentence", [], ["show"], ["products", "expensive"], [[["top", "5"]], [["most"]]])]),
    ("show top 3 products",
     [("Sentence", [], ["show"], ["products"], [[["top", "3"]]])]),
    ("count orders by customer",
     [("Sentence", [], ["count"], ["orders"], [[["count"]]]),
      ("Sub Sent 1", [], ["group"], ["customer"], [[]])]),
    ("list products sorted by price desc",
     [("Sentence", [], ["list", "sorted"], ["products"], [[]]),
      ("Sub Sent 1", [], ["order"], ["price"], [[["desc"]]])]),
    ("list products with price above 100",
     [("Sentence", [], ["list"], ["products", "price"], [[], [["above", "100"]]])]),
    ("which customers placed orders after 2024-01-01",
     [("Sentence", ["customers"], ["placed"], ["orders"], [[["after", "2024-01-01"]]])]),
    ("list the customers who bought Coffee",
     [("Sentence", [], ["list"], ["customers"], [[]]),
      ("Sub Sent 1", ["customers"], ["bought"], ["Coffee"], [[]])]),
    ("list customers named 'O''Brien'",
     [("Sentence", [], ["list"], ["customers", "O'Brien"], [[], []])]),
])
def test_sentences_become_sub_sentence_structures(text, expected):
    assert shape(parse_sentence(text)) == expected


@pytest.mark.parametrize("text, expected", [
    ("add an order for the customer named Anna Martin",
     [("Sentence", [], ["add"], ["order"], [[]]),
      ("Sub Sent 1", [], ["find"], ["customer", "Anna Martin"], [[], []])]),
    ("create an order line for the product named Coffee and the order",
     [("Sentence", [], ["create"], ["order line"], [[]]),
      ("Sub Sent 1", [], ["find"], ["product", "Coffee"], [[], []]),
      ("Sub Sent 2", [], ["find"], ["order"], [[]])]),
    ('insert an invoice linked to the customer named "Ana Lima"',
     [("Sentence", [], ["insert"], ["invoice"], [[]]),
      ("Sub Sent 1", [], ["find"], ["customer", "Ana Lima"], [[], []])]),
    ("prepare an order for customer Anna Martin, employee Hugo Weber",
     [("Sentence", [], ["prepare"], ["order"], [[]]),
      ("Sub Sent 1", [], ["find"], ["customer", "Anna Martin"], [[], []]),
      ("Sub Sent 2", [], ["find"], ["employee", "Hugo Weber"], [[], []])]),
    # A relative clause inside a link is a lookup of its own, about the term it follows.
    ("register an order for the customer who lives in Lyon",
     [("Sentence", [], ["register"], ["order"], [[]]),
      ("Sub Sent 1", [], ["find"], ["customer"], [[]]),
      ("Sub Sent 2", ["customer"], ["lives"], ["Lyon"], [[]])]),
    # Without a link word the request is one clause, its values included.
    ("add a customer named Ana Lima in Lyon",
     [("Sentence", [], ["add"], ["customer", "Ana Lima", "Lyon"], [[], [], []])]),
    # A link word that is followed by no term adds no lookup.
    ("add an order for the", [("Sentence", [], ["add"], ["order"], [[]])]),
    # "for" in other requests is not a link.
    ("list the orders for customers in Paris",
     [("Sentence", [], ["list"], ["orders", "customers", "Paris"], [[], [], []])]),
])
def test_insert_requests_look_up_each_linked_entity(text, expected):
    structures = parse_sentence(text)
    assert shape(structures) == expected
    lookups = [s for s in structures if s.verbs == ["find"]]
    assert all((s.verb_tokens[0].lemma_, s.verb_tokens[0].pos_) == ("find", "VERB") for s in lookups)
    assert all(s.nl_sentence_text == text for s in structures)


def test_how_many_counts_the_subject_and_tokens_carry_parser_fields():
    (structure,) = parse_sentence("how many employees work in Sales")
    assert structure.verbs == ["count", "work"] and structure.subjects == ["employees"]
    assert structure.subject_modifiers == [[["count"]]]
    assert structure.verb_tokens[0].lemma_ == "count"
    token = structure.object_tokens[0]
    assert (token.text, token.pos_, token.dep_) == ("Sales", "PROPN", "dobj")
    assert all(s.nl_sentence_text == "how many employees work in Sales" for s in [structure])


def test_a_quoted_value_is_one_term_with_its_blanks():
    (structure,) = parse_sentence('list customers named "Anna Martin"')
    assert structure.objects == ["customers", "Anna Martin"]
    assert structure.object_tokens[1].pos_ == "PROPN"


@pytest.mark.parametrize("text, sentences", [
    ("list departments. show top 3 products!", ["list departments", "show top 3 products"]),
    ("list products with price above 9.5; count orders", ["list products with price above 9.5", "count orders"]),
    ("", []),
    ("  ?  ", []),
])
def test_texts_split_into_sentences(text, sentences):
    assert split_sentences(text) == sentences
    assert len(parse_text_into_SVO_sub_sentences_structures(text)) == len(sentences)
