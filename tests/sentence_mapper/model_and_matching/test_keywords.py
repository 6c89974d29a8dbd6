"""Keyword dictionary, keyword identification, structural terms and the translator."""
import subprocess
import sys

import pandas as pd
import pytest


def table(*rows):
    return pd.DataFrame(list(rows), columns=["term", "synonym", "keyword_type"])


@pytest.fixture
def charts():
    return table(
        ("bar chart", "bar chart", "chart_type"),
        ("bar chart", "bar graph", "chart_type"),
        ("descending", "descending", "order_type"),
    )


@pytest.fixture
def log(sm, monkeypatch):
    calls = []
    monkeypatch.setattr(sm, "vq_log", lambda level, *parts, **kw: calls.append((level, *parts)))
    return calls


@pytest.fixture
def lemma_calls(sm, monkeypatch):
    """Record the words handed to the host's lemmatiser (which still answers)."""
    calls = []
    real = sm.verb_lemma_in_sentence

    def recording(word):
        calls.append(word)
        return real(word)

    monkeypatch.setattr(sm, "verb_lemma_in_sentence", recording)
    return calls


# --------------------------------------------------------------------------- define_keywords

def test_keyword_dictionary_order_and_distinct_synonyms(sm):
    df = table(
        ("sum", "total", "attribute_aggregate_modifier"),
        ("list", "show", "action_to_execute"),
        ("sum", "sum", "attribute_aggregate_modifier"),
        ("sum", "total", "attribute_aggregate_modifier"),
        ("avg", "mean", "attribute_aggregate_modifier"),
        ("list", "display", "action_to_execute"),
    )
    keywords = sm.define_keywords("en", synonyms_df=df)
    assert list(keywords.items()) == [("sum", ["total", "sum"]), ("avg", ["mean"]), ("list", ["show", "display"])]


@pytest.mark.parametrize(
    "types, expected",
    [
        (["*"], {"bar chart": ["bar chart", "bar graph"], "descending": ["descending"]}),
        (["order_type"], {"descending": ["descending"]}),
        (["order_type", "*"], {"bar chart": ["bar chart", "bar graph"], "descending": ["descending"]}),
        (["entity_type"], {}),
        ([], {}),
    ],
)
def test_keyword_dictionary_by_type(sm, charts, types, expected):
    assert sm.define_keywords("en", include_keyword_types=types, synonyms_df=charts) == expected


def test_a_term_under_two_types_gathers_both_lists_in_type_order(sm):
    df = table(
        ("top", "top", "object_modifier"),
        ("top", "first", "object_modifier"),
        ("count", "count", "action_to_execute"),
        ("top", "top", "limit_operand"),
        ("top", "limit", "limit_operand"),
    )
    keywords = sm.define_keywords("en", ["limit_operand", "object_modifier"], df)
    assert keywords == {"top": ["top", "first", "top", "limit"]}


def test_untyped_rows_need_the_wildcard_or_the_empty_type(sm):
    df = table(("misc", "misc", ""), ("top", "top", "limit_operand"))
    assert sm.define_keywords("en", ["limit_operand"], df) == {"top": ["top"]}
    assert sm.define_keywords("en", [""], df) == {"misc": ["misc"]}
    assert list(sm.define_keywords("en", ["*"], df)) == ["misc", "top"]


def test_keyword_dictionary_without_a_table_or_columns(sm):
    assert sm.define_keywords("en") == {}
    with pytest.raises(KeyError):
        sm.define_keywords("en", synonyms_df=pd.DataFrame({"term": ["a"], "synonym": ["a"]}))


# --------------------------------------------------------------------------- identify_keywords

@pytest.mark.parametrize(
    "text, types, expected",
    [
        ("Bar Chart", ["*"], ("bar chart", [])),
        ("show orders descending", ["order_type"], ("descending", ["show", "orders"])),
        ("show orders descending", ["chart_type"], ("", ["show", "orders", "descending"])),
        ("Descending bar graph descending", ["*"], ("descending descending", ["bar", "graph"])),
        ("", ["*"], ("", [""])),
        ("a  b", ["*"], ("", ["a", "", "b"])),
        ("Show  Orders", ["*"], ("", ["Show", "", "Orders"])),  # non-keywords keep their case
    ],
)
def test_identify_keywords(sm, charts, text, types, expected):
    assert sm.identify_keywords("en", text, include_keyword_types=types, synonyms_df=charts) == expected


def test_identify_keywords_threshold_is_inclusive(sm):
    df = table(("abd", "abd", "x"))  # "abc" scores 67 against "abd"
    assert sm.identify_keywords("en", "abc", 67, synonyms_df=df) == ("abd", [])
    assert sm.identify_keywords("en", "abc", 68, synonyms_df=df) == ("", ["abc"])


def test_the_earlier_term_wins_a_tie(sm):
    df = table(("first", "abd", "x"), ("second", "abe", "x"), ("third", "abc", "y"))
    assert sm.identify_keywords("en", "abc", 60, include_keyword_types=["x"], synonyms_df=df) == ("first", [])
    # a strictly better term later in the dictionary still wins
    assert sm.identify_keywords("en", "abc", 60, synonyms_df=df) == ("third", [])


def test_identify_keywords_with_the_host_synonyms(sm, synonyms_df):
    assert sm.identify_keywords("en", "how many", synonyms_df=synonyms_df) == ("query", [])
    assert sm.identify_keywords(
        "en", "show the orders sorted by total", include_keyword_types=["order_type", "group_type"],
        synonyms_df=synonyms_df,
    ) == ("order order group", ["show", "the", "total"])  # "orders" scores 91 against "order"


def test_no_table_still_asks_the_lemmatiser_for_every_word(sm, lemma_calls):
    assert sm.identify_keywords("en", "show me orders") == ("", ["show", "me", "orders"])
    assert lemma_calls == ["show", "me", "orders"]


# --------------------------------------------------------------------------- verb-lemma retry

@pytest.fixture
def actions():
    # "listed" scores 80 against "list": below the default 85 on its own
    return table(("list", "list", "action_to_execute"), ("chart", "draw", "action_to_execute"))


@pytest.mark.parametrize(
    "setting, expected",
    [
        (None, ("list chart", ["the", "items"])),  # absent from the configuration: on
        ("true", ("list chart", ["the", "items"])),
        ("false", ("", ["listed", "the", "items", "drew"])),
    ],
)
def test_verb_lemma_retry_follows_the_setting(sm, config_file, actions, lemma_calls, setting, expected):
    config_file({"nlp": {} if setting is None else {"keyword_verb_lemma_fallback": setting}})
    assert sm.keyword_verb_lemma_fallback_is_enabled() is (setting != "false")
    assert sm.identify_keywords("en", "listed the items drew", synonyms_df=actions) == expected
    assert lemma_calls == ([] if setting == "false" else ["listed", "the", "items", "drew"])


def test_a_keyword_found_by_lemma_is_logged(sm, config_file, actions, log):
    config_file({"nlp": {"keyword_verb_lemma_fallback": "true"}})
    sm.identify_keywords("en", "Listed items", synonyms_df=actions)
    assert (2, "Keyword found by the verb lemma:", "Listed", "->", "list", "->", "list") in log


def test_lemma_retry_is_skipped_for_matched_words(sm, actions, lemma_calls):
    assert sm.identify_keywords("en", "list orders", synonyms_df=actions) == ("list", ["orders"])
    assert lemma_calls == ["orders"]


# --------------------------------------------------------------------------- logging

def test_identify_keywords_log_lines(sm, charts, log):
    sm.identify_keywords("en", "show orders descending", include_keyword_types=["order_type"], synonyms_df=charts)
    assert log[-6:] == [
        (3, ""),
        (3, "In identify_keywords, text_to_identify_keywords_in: <show orders descending>"),
        (3, "vq_nlp_keywords: <descending>"),
        (3, "used translator", False),
        (3, "vq_non_keywords_list: <['show', 'orders']>"),
        (2, ""),
    ]


# --------------------------------------------------------------------------- translation

@pytest.fixture
def translator(sm, monkeypatch):
    """Inject a dictionary translator in place of the translation library."""
    made = []
    words = {"mostrar": "show", "pedidos": "orders"}

    class Dictionary:
        def __init__(self, **kwargs):
            made.append(kwargs)

        def translate(self, text):
            return words.get(text, "")

    monkeypatch.setattr(sm, "set_translator", lambda **kwargs: Dictionary(**kwargs))
    return made


def test_unmatched_words_are_translated_one_translator_per_word(sm, charts, translator, log):
    result = sm.identify_keywords(
        "pt", "mostrar 12 pedidos descending 2024-03-01 xyz", use_translator_if_needed=True, synonyms_df=charts
    )
    assert result == ("show orders descending", ["12", "2024-03-01", "xyz"])
    assert translator == [{"from_lang": "pt", "to_lang": "en"}] * 3
    assert (3, "used translator", True) in log


@pytest.mark.parametrize("word", ["12", "3.5", "1e3", "2024-03-01"])
def test_numbers_and_dates_are_not_translated(sm, translator, word):
    assert sm.identify_keywords("pt", word, use_translator_if_needed=True) == ("", [word])
    assert translator == []


def test_english_words_become_keywords_as_they_are(sm, translator):
    assert sm.identify_keywords("en", "12 units", use_translator_if_needed=True) == ("units", ["12"])
    assert sm.identify_keywords("en", "nan inf", use_translator_if_needed=True) == ("nan inf", [])
    assert translator == []


def test_without_the_switch_nothing_is_translated(sm, translator):
    assert sm.identify_keywords("pt", "mostrar pedidos") == ("", ["mostrar", "pedidos"])
    assert translator == []


def test_set_translator_builds_the_library_translator(sm):
    made = sm.set_translator(from_lang="pt")
    assert type(made).__name__ == "Translator"
    assert (made.from_lang, made.to_lang) == ("pt", "en")
    assert type(made.provider).__name__ == "MyMemoryProvider"


def test_translator_library_is_not_loaded_at_import():
    code = (
        "import sys\n"
        "import zorvane.modules.nlp.nlp_chat_logic.sentence_mapper\n"
        "print('translate' in sys.modules)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "False"


# --------------------------------------------------------------------------- defaults and structural terms

def test_default_type_lists_are_shared_and_untouched(sm, charts, monkeypatch):
    seen = []
    real = sm.define_keywords

    def recording(locale, include_keyword_types=None, synonyms_df=None):
        seen.append(include_keyword_types)
        return real(locale, include_keyword_types, synonyms_df=synonyms_df)

    monkeypatch.setattr(sm, "define_keywords", recording)
    sm.identify_keywords("en", "descending", synonyms_df=charts)
    sm.identify_keywords("en", "descending", synonyms_df=charts)
    assert seen[0] is seen[1]
    assert seen[0] == ["*"]


@pytest.mark.parametrize(
    "term, expected",
    [("bar chart", True), ("count", True), ("Descending", True), ("customers", False), ("sorted", True)],
)
def test_structural_terms(sm, synonyms_df, term, expected):
    assert sm.is_structural_keyword_term("en", term, synonyms_df) is expected


@pytest.mark.parametrize("term", ["", "   ", None])
def test_blank_terms_are_not_structural_and_skip_identification(sm, synonyms_df, monkeypatch, term):
    def fail(*args, **kwargs):
        raise AssertionError("identify_keywords called")

    monkeypatch.setattr(sm, "identify_keywords", fail)
    assert sm.is_structural_keyword_term("en", term, synonyms_df) is False


def test_structural_terms_ask_only_for_structural_types(sm, synonyms_df, monkeypatch):
    asked = []
    monkeypatch.setattr(
        sm, "identify_keywords",
        lambda locale, term, **kw: asked.append((locale, term, kw["include_keyword_types"])) or ("", [term]),
    )
    assert sm.is_structural_keyword_term("en", " orders ", synonyms_df) is False
    assert asked == [("en", " orders ", sm.STRUCTURAL_KEYWORD_TYPES)]
    assert asked[0][2] is sm.STRUCTURAL_KEYWORD_TYPES


def test_identify_keywords_calls_the_matcher_bound_in_the_module(sm, charts, monkeypatch):
    seen = []

    def matcher(text, candidates, threshold):
        seen.append((text, tuple(candidates), threshold))
        return (False, None, 0)

    monkeypatch.setattr(sm, "best_text_match", matcher)
    monkeypatch.setattr(sm, "keyword_verb_lemma_fallback_is_enabled", lambda: False)
    assert sm.identify_keywords("en", "Bar x", 90, synonyms_df=charts) == ("", ["Bar", "x"])
    assert seen[:2] == [("bar x", ("bar chart", "bar graph"), 90), ("bar x", ("descending",), 90)]
    assert [s[0] for s in seen] == ["bar x", "bar x", "bar", "bar", "x", "x"]
