"""Fuzzy best match, word-overlap percentages, word-by-word match and candidate scoring."""
import math

import pytest

RULE = "_" * 77


@pytest.fixture
def log(sm, monkeypatch):
    """Every vq_log call of the module, as (level, *parts)."""
    calls = []
    monkeypatch.setattr(sm, "vq_log", lambda level, *parts, **kw: calls.append((level, *parts)))
    return calls


# --------------------------------------------------------------------------- best_text_match

@pytest.mark.parametrize(
    "text, candidates, threshold, expected",
    [
        ("  price  ", ["price", "prices"], 80, (True, "price", 100)),
        ("PRICE", ["price"], 80, (True, "price", 100)),
        ("Price", ["PRICE"], 80, (True, "PRICE", 100)),  # candidate comes back unchanged
        ("price", [], 80, (False, "", 0)),
        ("price", [], 0, (False, "", 0)),  # empty inputs skip the threshold test
        ("   ", ["price"], 0, (False, "", 0)),
        ("", ["price"], 50, (False, "", 0)),
        ("abc", ["abd", "abe"], 60, (True, "abd", 67)),  # tie: earliest candidate
        ("abc", ["abe", "abd"], 60, (True, "abe", 67)),
        ("abc", ["xyz", "abd", "abe"], 60, (True, "abd", 67)),
        ("abc", ["abd"], 67, (True, "abd", 67)),  # equal to the threshold is a match
        ("abc", ["abd"], 68, (False, None, 0)),  # one point below is not
        ("abc", ["abd"], 66.5, (True, "abd", 67)),
        ("abc", ["abd"], 67.5, (False, None, 0)),
        ("abc", ["xyz"], 0, (True, "xyz", 0)),  # threshold 0 always reports the closest
    ],
)
def test_best_text_match_results(sm, text, candidates, threshold, expected):
    result = sm.best_text_match(text, candidates, threshold)
    assert type(result) is tuple
    assert result == expected
    assert type(result[2]) is int


def test_best_text_match_accepts_keywords(sm):
    assert sm.best_text_match(
        text_to_evaluate="price", list_of_texts_to_choose_from=["price"], match_probability_threshold=90
    ) == (True, "price", 100)


def test_best_text_match_logs_the_library_matches_and_the_result(sm, log):
    sm.best_text_match("  price ", ["price", "prices", "cost"], 95)
    assert log == [
        (3, "matches for:", "price", [("price", 100), ("prices", 91), ("cost", 22)]),
        (3, "best_match_text:", "price", "match_probability:", 100),
    ]


def test_best_text_match_logs_below_threshold_and_empty_inputs(sm, log):
    sm.best_text_match("abc", ["abd"], 90)
    sm.best_text_match("  ", ["abd"], 90)
    assert log == [
        (3, "matches for:", "abc", [("abd", 67)]),
        (3, "best_match_text:", None, "match_probability:", 0),
        (3, "matches for:", "", []),
        (3, "best_match_text:", "", "match_probability:", 0),
    ]


def test_best_text_match_keeps_the_five_best_in_candidate_order(sm, log):
    candidates = [f"item{i}" for i in range(8)]
    sm.best_text_match("item", candidates, 0)
    assert [c for c, _ in log[0][3]] == candidates[:5]


def test_best_text_match_rejects_a_mapping(sm):
    with pytest.raises(ValueError):
        sm.best_text_match("price", {"a": "price"}, 50)


def test_best_text_match_lets_log_errors_through(sm, monkeypatch):
    def broken(*args, **kwargs):
        raise RuntimeError("log down")

    monkeypatch.setattr(sm, "vq_log", broken)
    with pytest.raises(RuntimeError, match="log down"):
        sm.best_text_match("price", ["price"], 50)


# --------------------------------------------------------------------------- word-overlap percentages

@pytest.mark.parametrize(
    "function, words_to_find, in_these_words, expected",
    [
        ("plain", "Price", "price list", 80.0),
        ("plain", "list", "price list", 68.0),
        ("plain", "rice", "price list", 0),  # 38.0 is below 50
        ("plain", "price list", "price list", 72.0),
        ("plain", "PRICE", "Price List", 80.0),
        ("plain", "", "price list", 0),
        ("plain", "price", "", 0),  # an empty text holds nothing (no division by zero)
        ("fuzzy", "price list", "price list", 100.0),
        ("fuzzy", "price xyz", "price list", 0),  # one word below the threshold sinks it
        ("fuzzy", "price price price", "price", 50.0),
        ("fuzzy", "price price price price price", "price", 0),
        ("fuzzy", "price", "unit_price", 87.5),  # detector splits on "_": 1 word of 2
        ("fuzzy", "price", "", 0),
        ("combined", "price list", "price list", 100.0),
        ("combined", "Price", "price list", 87.5),  # fuzzy 87.5 beats plain 80
        ("combined", "pri", "price list", 72.0),  # plain 72 beats fuzzy 65.625
        ("combined", "rice", "price list", 77.875),  # plain 0, fuzzy 89 x 0.875
        ("combined", "xyz", "price list", 0),
        ("combined", "price", "", 0),
    ],
)
def test_word_overlap_percentages(sm, function, words_to_find, in_these_words, expected):
    fn = {
        "plain": sm.vq_words_within_other_words_percentage_using_plain_in_strings,
        "fuzzy": sm.vq_words_within_other_words_percentage_using_best_text_match,
        "combined": sm.vq_words_within_other_words_percentage,
    }[function]
    result = fn(words_to_find, in_these_words, 50)
    assert result == expected
    assert type(result) is type(expected)


def test_plain_variant_without_a_detected_delimiter(sm, monkeypatch):
    monkeypatch.setattr(sm, "detect", lambda text: None)
    assert sm.vq_words_within_other_words_percentage_using_plain_in_strings("Price", "price list", 50) == 70.0


def test_detector_is_never_asked_about_the_empty_text(sm, monkeypatch):
    asked = []
    monkeypatch.setattr(sm, "detect", lambda text: asked.append(text) or None)
    sm.vq_words_within_other_words_percentage("", "", 0)
    assert "" not in asked


def test_plain_variant_logs_six_lines_when_it_passes(sm, log):
    sm.vq_words_within_other_words_percentage_using_plain_in_strings("Price", "price list", 50)
    assert log == [
        (1.5, ""),
        (1.5, RULE),
        (1.5, "In vq_words_within_other_words_percentage_using_plain_in_strings:"),
        (1.5, "words_to_find:", "<Price>", "in_these_words:", "<price list>",
         "words_matching_similarity_percentage:", 80.0),
        (1.5, RULE),
        (1.5, ""),
    ]


def test_combined_percentage_logs_eight_lines(sm, log):
    assert sm.vq_words_within_other_words_percentage("pri", "price list", 50) == 72.0
    combined = [c for c in log if c[0] == 1.5][6:]  # after the plain variant's six
    assert combined == [
        (1.5, ""),
        (1.5, "In vq_words_within_other_words_percentage to find:<", "pri", "> in <", "price list", ">"),
        (1.5, "In vq_words_within_other_words_percentage"),
        (1.5, "match_probability_threshold:", 50),
        (1.5, "words_matching_similarity_percentage_using_best_text_match:", 65.625),
        (1.5, "words_matching_similarity_percentage_using_plain_in_strings:", 72.0),
        (1.5, "words_matching_similarity_percentage:", 72.0),
        (1.5, ""),
    ]


@pytest.mark.parametrize(
    "use_fuzzy, use_plain, expected",
    [(True, True, 72.0), (True, False, 65.625), (False, True, 72.0), (False, False, 0)],
)
def test_combined_percentage_switches(sm, log, use_fuzzy, use_plain, expected):
    assert sm.vq_words_within_other_words_percentage(
        "pri", "price list", 50,
        use_words_matching_similarity_percentage_using_best_text_match=use_fuzzy,
        use_words_matching_similarity_percentage_using_plain_in_strings=use_plain,
    ) == expected
    if expected == 0:
        assert log == []


def test_a_zero_result_logs_nothing_at_detail_level(sm, log):
    assert sm.vq_words_within_other_words_percentage("xyz", "price list", 50) == 0
    assert [c for c in log if c[0] == 1.5] == []


# --------------------------------------------------------------------------- word-by-word match

@pytest.fixture
def percentages(sm, monkeypatch):
    """Replace the combined percentage by a table and count its calls per text."""
    calls = []

    def install(table):
        def fake(term, text, threshold, *switches):
            calls.append(text)
            return table.get(text, 0)

        monkeypatch.setattr(sm, "vq_words_within_other_words_percentage", fake)
        return calls

    return install


@pytest.mark.parametrize(
    "names, labels, table, expected",
    [
        (["a", "b"], None, {}, (0, " ", False)),
        (["a", "b"], None, {"a": 62.5, "b": 62.4}, (62, "b", False)),  # halves to even, then 62.4 > 62
        (["a", "b"], None, {"a": 63.5, "b": 63.9}, (64, "a", False)),  # 63.9 is not above the rounded 64
        (["a", "b"], None, {"a": 70.0, "b": 70.0}, (70, "a", False)),  # earlier row keeps a tie
        (["a"], ["la"], {"a": 70.0, "la": 70.0}, (70, "a", False)),  # name wins a tie with its label
        (["a"], ["la"], {"a": 60.0, "la": 70.0}, (70, "la", True)),
        (["a", "b"], ["la", "lb"], {"la": 80.0, "b": 90.0}, (90, "b", False)),
        (["a", "b"], ["la", "lb"], {"a": 80.6, "lb": 80.9}, (81, "a", False)),  # 80.9 vs rounded 81
    ],
)
def test_word_by_word_match(sm, percentages, names, labels, table, expected):
    percentages(table)
    result = sm.best_word_by_word_name_or_label_match("term", names, labels, 50)
    assert result == expected
    assert type(result[0]) is int


def test_word_by_word_match_scores_each_distinct_text_once(sm, percentages):
    calls = percentages({"orders": 90.0})
    sm.best_word_by_word_name_or_label_match("term", ["orders", "items", "orders"], ["orders", "items", "x"], 50)
    assert sorted(calls) == ["items", "orders", "x"]


@pytest.mark.parametrize("missing", [None, float("nan"), ""])
def test_word_by_word_match_survives_missing_names_and_labels(sm, missing):
    names = ["customers", missing, "orders"]
    labels = [missing, "orders", "customers"]
    assert sm.best_word_by_word_name_or_label_match("order", names, labels, 50) == (91, "orders", True)


def test_word_by_word_match_needs_a_label_per_row(sm):
    with pytest.raises(IndexError):
        sm.best_word_by_word_name_or_label_match("order", ["customers", "orders"], ["clients"], 50)


def test_word_by_word_match_against_the_sample_schema(sm, sample_schema):
    entity_types = sample_schema[0]
    names = entity_types["ENTITY_TYPE_NAME"].tolist()
    probability, text, is_label = sm.best_word_by_word_name_or_label_match("order line", names, None, 60)
    assert (text, is_label) == ("order_lines", False)
    assert probability >= 60


# --------------------------------------------------------------------------- candidate scoring

@pytest.fixture
def host_scores(sm, monkeypatch):
    seen = {}

    def semantic(query, pairs):
        seen["semantic"] = (query, pairs)
        return [0.5, 0.8, 0.9][: len(pairs)]

    def overlap(query, pairs):
        seen["overlap"] = (query, pairs)
        return [1.0, 0.5][: len(pairs)]

    monkeypatch.setattr(sm, "vq_semantic_text_scores", semantic)
    monkeypatch.setattr(sm, "vq_word_overlap_text_scores", overlap)
    return seen


def test_scoring_without_candidates_does_not_ask_the_host(sm, host_scores):
    assert sm.score_candidates_by_semantic_and_word_overlap("list orders", []) == []
    assert host_scores == {}


def test_scoring_multiplies_the_two_scores_and_normalises_descriptions(sm, host_scores):
    candidates = [("list orders", None), ("orders", ""), ("order lines", "lines of an order", "extra")]
    scores = sm.score_candidates_by_semantic_and_word_overlap("list orders", candidates)
    # the word-overlap host answered two scores: the result stops at the shorter list
    assert scores == [(0.5, 1.0, 0.5), (0.8, 0.5, 0.4)]
    pairs = [("list orders", ""), ("orders", ""), ("order lines", "lines of an order")]
    assert host_scores["semantic"] == ("list orders", pairs)
    assert host_scores["overlap"] == ("list orders", pairs)


def test_scoring_with_the_host_scores(sm):
    scores = sm.score_candidates_by_semantic_and_word_overlap(
        "list all orders", [("list orders", "show the orders"), ("customers", None), ("orders", "")]
    )
    assert [s[1] for s in scores] == [1.0, 0.0, 0.5]
    assert scores[1] == (0.0, 0.0, 0.0)
    assert all(math.isclose(s * w, c) for s, w, c in scores)
    assert scores[0][2] > scores[2][2]


def test_scoring_needs_a_description_item(sm, host_scores):
    with pytest.raises(IndexError):
        sm.score_candidates_by_semantic_and_word_overlap("x", [("name",)])


@pytest.mark.parametrize(
    "scores, confidence, margin, expected",
    [
        ([], 0.5, 0.3, (None, 0.0)),
        ([0.9], 0.5, 0.3, (0, 0.9)),
        ([0.4], 0.5, 0.3, (None, 0.4)),
        ([0.5], 0.5, 0.3, (0, 0.5)),  # exactly at the floor passes
        ([0.7, 0.7], 0.5, 0.01, (None, 0.7)),
        ([0.7, 0.7], 0.5, 0.0, (0, 0.7)),
        ([0.2, 0.8, 0.6], 0.5, 0.15, (1, 0.8)),
        ([0.2, 0.8, 0.6], 0.5, 0.25, (None, 0.8)),
        ([0.3, 0.4], 0.5, 0.0, (None, 0.4)),
        ([0.75, 0.5], 0.5, 0.25, (0, 0.75)),  # lead exactly at the margin floor
    ],
)
def test_select_best_candidate(sm, scores, confidence, margin, expected):
    assert sm.select_best_candidate_by_combined_score(scores, confidence, margin) == expected


def test_replacements_in_the_module_namespace_are_called(sm, monkeypatch):
    # the percentages reach best_text_match and each other through the module's
    # namespace, so the host (or a test) can put its own in their place
    monkeypatch.setattr(sm, "best_text_match", lambda text, candidates, threshold: (True, candidates[0], 60))
    assert sm.vq_words_within_other_words_percentage_using_best_text_match("zz", "qq", 50) == 60.0
    monkeypatch.setattr(sm, "vq_words_within_other_words_percentage_using_plain_in_strings", lambda *a: 99.0)
    assert sm.vq_words_within_other_words_percentage("zz", "qq", 50) == 99.0
    monkeypatch.setattr(sm, "vq_words_within_other_words_percentage", lambda *a: 42.0)
    assert sm.best_word_by_word_name_or_label_match("zz", ["qq"], None, 50) == (42, "qq", False)
