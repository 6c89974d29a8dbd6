"""The fuzzy ratio and the delimiter detector computed by the module give what
fuzzywuzzy (with python-Levenshtein) and detect_delimiter give, and a function
bound in their place is called instead."""
import logging
import random
import types

import pytest
from detect_delimiter import detect
from fuzzywuzzy import fuzz, process

# Texts that stress the library's processing and scoring: case, punctuation
# turned into blanks, blanks trimmed, underscores kept, digits, non-ASCII
# letters and numerals, case mappings that change the length ("İ"), a final
# sigma, combining marks, characters outside the BMP, a lone surrogate, and
# lengths around the 64-character word of the bit-parallel matcher.
TRICKY = [
    "price", "PRICE", " price ", "price!", "pr-ice", "pr_ice", "unit price", "unit  price", "unit_price",
    "a", "b", "ab", "ba", "abc", "acb", "aaaa", "aaab", "x" * 63, "x" * 64, "x" * 65, "xy" * 40, "yx" * 41,
    "Straße", "STRASSE", "strasse", "İstanbul", "istanbul", "ΟΔΟΣ", "οδος", "ǅemal", "café", "cafe\u0301",
    "naïve", "naive", "²3", "½", "Ⅷ", "٣٤", "日本語", "日本", "🙂 smile", "smile 🙂", "\ud800x", "x\u00a0y",
    "tab\there", "line\nbreak", "-_-", "__", "a.b.c", "12.5", "12,5", "abcdefgh" * 9, "hgfedcba" * 9,
]


@pytest.fixture
def matches_logged(sm, monkeypatch):
    """The match lists best_text_match logs, one per call."""
    logged = []

    def log(level, *parts, **kwargs):
        if parts and parts[0] == "matches for:":
            logged.append(parts[2])

    monkeypatch.setattr(sm, "vq_log", log)
    return logged


def library_matches(text, candidates):
    return process.extract(text.strip(), candidates, scorer=fuzz.ratio)


def random_text(rng, alphabet, longest=12):
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(0, longest)))


def test_scores_of_tricky_pairs(sm, matches_logged):
    expected = []
    for a in TRICKY:
        if not a.strip() or not fuzz.utils.full_process(a):
            continue
        for b in TRICKY:
            sm.best_text_match(a, [b], 0)
            expected.append(library_matches(a, [b]))
    assert matches_logged == expected


@pytest.mark.parametrize("alphabet", ["abc ", "abcdefghij_-. ", "aAäÄßİıΣσς日本🙂\u0301 ,;", "xy" * 5 + "z!"])
def test_scores_of_random_pairs(sm, matches_logged, alphabet):
    rng = random.Random(alphabet)
    expected = []
    for _ in range(1500):
        a, b = random_text(rng, alphabet, 20), random_text(rng, alphabet, 90 if rng.random() < 0.1 else 20)
        if not a.strip() or not fuzz.utils.full_process(a):
            continue
        sm.best_text_match(a, [b], 0)
        expected.append(library_matches(a, [b]))
    assert matches_logged == expected


def test_five_best_and_ties_in_candidate_order(sm, matches_logged):
    rng = random.Random(3)
    expected = []
    for _ in range(800):
        candidates = [random_text(rng, "abcd", 5) for _ in range(rng.randint(1, 12))]
        text = random_text(rng, "abcd", 5) or "a"
        result = sm.best_text_match(text, candidates, 0)
        matches = library_matches(text, candidates)
        expected.append(matches)
        assert result[1:] == max(matches, key=lambda m: m[1])
    assert matches_logged == expected


def test_a_text_the_processing_empties_still_warns_through_the_library(sm, matches_logged, caplog):
    with caplog.at_level(logging.WARNING):
        assert sm.best_text_match("?!", ["", "a"], 50) == (True, "", 100)
    assert "reduces input query to empty string" in caplog.text
    assert matches_logged == [library_matches("?!", ["", "a"])]


def test_a_tuple_of_candidates_and_a_candidate_that_is_not_text(sm, matches_logged):
    sm.best_text_match("price", ("prices", "price", "cost"), 50)
    assert matches_logged == [library_matches("price", ("prices", "price", "cost"))]
    with pytest.raises(TypeError):
        library_matches("price", ["price", 5])
    with pytest.raises(TypeError):
        sm.best_text_match("price", ["price", 5], 50)


def scorer_spy(asked):
    def ratio(a, b):
        asked.append((a, b))
        return 42

    return ratio


@pytest.mark.parametrize("bind", ["module fuzz", "library fuzz.ratio", "module process"])
def test_a_scorer_or_extract_bound_in_their_place_is_called(sm, monkeypatch, bind):
    asked = []
    if bind == "module fuzz":
        monkeypatch.setattr(sm, "fuzz", types.SimpleNamespace(ratio=scorer_spy(asked)))
    elif bind == "library fuzz.ratio":
        monkeypatch.setattr(fuzz, "ratio", scorer_spy(asked))
    else:
        def extract(text, candidates, scorer):
            asked.append((text, tuple(candidates)))
            return [(candidates[-1], 42)]

        monkeypatch.setattr(sm, "process", types.SimpleNamespace(extract=extract))
    for _ in range(2):  # the second ask is not answered from a memo either
        assert sm.best_text_match("price", ["price", "cost"], 40)[2] == 42
    assert len(asked) >= 2


# --------------------------------------------------------------------------- delimiter detector

DELIMITED = [
    "price", "unit price", "unit_price", "unit-price", "a,b", "a, b", "a;b;c", "a:b|c", "a|b|c", "a\tb",
    "a b,c", "a,b c", "a,,b", ",a", "a,", ",", " ", "  ", "_", "a__b", "a.b", "1.5", "a b_c", "a_b c",
    "a-b_c", "a_b-c", "a\nb", "a,b\nc,d", "a,b\nc", "a,b,c\nd,e", "a\r\nb", "a\rb", "x\n", "\n", "a\n\nb",
    "a\x0bb", "a\x1cb", "a\u2028b", "a\x85b", "é,f", "é f", "日 本", "a🙂b", "a🙂b🙂c", "a b c,d e", "a:b:c;d",
    "über_größe", "über größe", "a/b", "a\\b", "a'b", 'a"b', "a#b#c d",
]


@pytest.fixture
def word_logs(sm, monkeypatch):
    """Result and log of the fuzzy-word variant, each word of `text` matched once."""
    def run(text):
        lines = []
        monkeypatch.setattr(sm, "vq_log", lambda level, *parts, **kw: lines.append((level, parts)))
        result = sm.vq_words_within_other_words_percentage_using_best_text_match(text, "b c", 0)
        plain = sm.vq_words_within_other_words_percentage_using_plain_in_strings("b", text, 0)
        return result, plain, lines

    return run


def test_detector_answers_of_tricky_texts(sm, monkeypatch, word_logs):
    computed = [word_logs(text) for text in DELIMITED]
    monkeypatch.setattr(sm, "detect", lambda text: detect(text))
    assert computed == [word_logs(text) for text in DELIMITED]


def test_detector_answers_of_random_texts(sm, monkeypatch, word_logs):
    rng = random.Random(11)
    texts = [t for t in (random_text(rng, "ab_ -,;:|\t\n.é日", 14) for _ in range(2000)) if t]
    computed = [word_logs(text) for text in texts]
    monkeypatch.setattr(sm, "detect", lambda text: detect(text))
    assert computed == [word_logs(text) for text in texts]


def test_a_detector_bound_in_its_place_is_asked_every_time(sm, monkeypatch):
    asked = []
    monkeypatch.setattr(sm, "detect", lambda text: asked.append(text) or "_")
    for _ in range(2):
        sm.vq_words_within_other_words_percentage_using_best_text_match("unit_price", "unit price", 0)
    assert asked == ["unit_price", "unit price"] * 2
