"""Collecting the "delimit" sub-sentences of a chat's earlier sentences."""
from types import SimpleNamespace

import pytest


def structure(verb, objects=(), kind="Sentence", modifiers=None):
    return SimpleNamespace(type=kind, verbs=[verb] if verb else [], verb_tokens=[SimpleNamespace(lemma_=verb)],
                           objects=list(objects), object_modifiers=modifiers)


class Host:
    """The host calls collection makes, each recorded; parses come from a table of sentence texts."""

    def __init__(self, ar, monkeypatch, parses, synonyms, answer_actions=None):
        self.calls = []
        self.parses = parses
        self.answer_actions = answer_actions or {}
        monkeypatch.setattr(ar, "load_answering_schema", self.load_answering_schema)
        monkeypatch.setattr(ar, "parse_NL_sentence_into_SVO_structures", self.parse)
        monkeypatch.setattr(ar, "nl_answer_action_to_execute", self.answer_action)
        monkeypatch.setattr(ar, "initialize_synonyms", self.initialize_synonyms)
        self.synonyms = synonyms

    def load_answering_schema(self, *args):
        self.calls.append(("schema",) + args)
        return ("types", f"attributes of {args[0].nl_sentence}", "relations", "SQL", None)

    def parse(self, *args, **kwargs):
        assert not kwargs and len(args) == 5
        self.calls.append(("parse", args[2], args[3], args[4]))
        records, locale = self.parses[args[2]]
        return records, "nlp", locale

    def answer_action(self, answer):
        self.calls.append(("answer action", answer))
        return self.answer_actions[answer]

    def initialize_synonyms(self, locale, redis_db, cache_synonyms=False):
        self.calls.append(("synonyms", locale, redis_db, cache_synonyms))
        return self.synonyms


def sentence(text, language="en"):
    return SimpleNamespace(nl_sentence=text, nl_sentence_language=language)


def record(structures, answer=None, **extra):
    return {"SVO_sub_sentences_structures_in_a_sentence": structures, "existing_NLAnswer_entity": answer, **extra}


def test_empty_input_makes_no_host_call(ar, log, monkeypatch, action_synonyms):
    host = Host(ar, monkeypatch, {}, action_synonyms)
    assert ar.collect_delimit_SVO_structures_of_sentences([]) == []
    assert host.calls == []


def test_stored_answers_decide_without_action_determination(ar, log, monkeypatch, action_synonyms):
    delimit_structs = [structure("show", ["customers"])]
    colloquial = [structure("", ["Paris"], kind="Colloquial")]
    other_structs = [structure("restrict", ["orders"])]
    host = Host(ar, monkeypatch, {"chat": ([
        record(delimit_structs, answer="A1", colloquial_context=SimpleNamespace(SVO_structures=colloquial)),
        record(other_structs, answer="A2"),
    ], "en")}, action_synonyms, answer_actions={"A1": "delimit", "A2": "query"})
    collected = ar.collect_delimit_SVO_structures_of_sentences([sentence("chat")])
    assert collected == delimit_structs + colloquial and collected[0] is delimit_structs[0]
    assert not any(call[0] == "synonyms" for call in host.calls)


def test_action_determination_looks_past_queries_and_skips_verbless_and_minor_structures(
        ar, log, monkeypatch, action_synonyms):
    first = [structure("show", ["customers"]), structure("restrict", ["Paris"], kind="Sub Sent 1"),
             structure("", ["x"]), structure("restrict", ["orders"], modifiers=None)]
    second = [structure("list", ["products"])]
    host = Host(ar, monkeypatch, {"one": ([record(first, colloquial_context=None)], "en"),
                                  "two": ([record(second)], "es")}, action_synonyms)
    connector = SimpleNamespace(eid=3)
    collected = ar.collect_delimit_SVO_structures_of_sentences([sentence("one"), sentence("two", "es")], connector)
    assert collected == first
    entity_one = host.calls[0][1]
    assert host.calls[0] == ("schema", entity_one, entity_one, connector)
    assert host.calls[1] == ("parse", "one", None, "attributes of one")
    # one synonyms table for the whole call, with the first language that needed it
    assert [c for c in host.calls if c[0] == "synonyms"] == [("synonyms", "en", None, True)]


def test_a_stored_answer_of_another_action_collects_nothing(ar, log, monkeypatch, action_synonyms):
    Host(ar, monkeypatch, {"s": ([record([structure("restrict", ["orders"])], answer="A")], "en")},
         action_synonyms, answer_actions={"A": "query"})
    assert ar.collect_delimit_SVO_structures_of_sentences([sentence("s")]) == []


def test_errors_reach_the_caller(ar, log, monkeypatch, action_synonyms):
    Host(ar, monkeypatch, {"s": ([{"SVO_sub_sentences_structures_in_a_sentence": []}], "en")}, action_synonyms)
    with pytest.raises(KeyError):
        ar.collect_delimit_SVO_structures_of_sentences([sentence("s")])


def test_collects_from_the_host_parser_and_the_sample_database(ar, log, monkeypatch):
    import pandas as pd

    # The stand-in parser knows "get" as a verb; here it names the delimit action.
    synonyms = pd.DataFrame([("delimit", "get", "action_to_execute"), ("query", "show", "action_to_execute")],
                            columns=["term", "synonym", "keyword_type"])
    monkeypatch.setattr(ar, "initialize_synonyms", lambda locale, redis_db, cache_synonyms=True: synonyms)
    chat = [sentence("get the customers in Paris"), sentence("show the orders")]
    collected = ar.collect_delimit_SVO_structures_of_sentences(chat)
    assert [s.nl_sentence_text for s in collected] == ["get the customers in Paris"]
    # The parser reads with the database's words: "Paris" is a city the customers are in.
    assert collected[0].objects == ["customer", "city"]
    assert collected[0].object_modifiers == [[], [["equal", "Paris"]]]


@pytest.mark.parametrize("arguments", [(), ([], None, None)])
def test_argument_count(ar, arguments):
    with pytest.raises(TypeError, match="collect_delimit_SVO_structures_of_sentences"):
        ar.collect_delimit_SVO_structures_of_sentences(*arguments)
