"""Python reference forms of the text matchers, for a module built without them.

Installed only where the compiled module lacks the name, so a build that has
the compiled matchers is tested against those.
"""
from fuzzywuzzy import fuzz, process

try:
    from detect_delimiter import detect
except ImportError:  # pragma: no cover
    detect = None


def best_text_match(text_to_evaluate, list_of_texts_to_choose_from, match_probability_threshold):
    text = text_to_evaluate.strip()
    if len(list_of_texts_to_choose_from) == 0 or not text:
        return False, "", 0
    matches = process.extract(text, list_of_texts_to_choose_from, scorer=fuzz.ratio)
    best, score = ("", 0) if not matches else matches[0]
    if score < match_probability_threshold:
        return False, None, 0
    return True, best, score


def _words(text):
    if text == "":
        return [""]
    delimiter = detect(text)
    return text.split(delimiter) if delimiter else [text]


def _fuzzy_words(words_to_find, in_these_words, threshold):
    to_find, others = _words(words_to_find.lower()), _words(in_these_words.lower())
    matched, percentage = 0, 0
    for k, word in enumerate(to_find):
        if k == 0:
            percentage = 100
        probability = best_text_match(word, others, threshold)[2]
        if probability > 0:
            matched += 1
        percentage = percentage * probability / 100
    percentage *= 1 - (abs(matched - len(others)) / len(others)) / 4
    return 0 if percentage < threshold else percentage


def _plain(words_to_find, in_these_words, threshold):
    entries = _words(in_these_words)
    total, percentage, matched_length = 0, 0, 0
    for k, word in enumerate(words_to_find.lower().split()):
        probability, prefix, contains, flag = 0, 0, 0, False
        for entry in entries:
            if entry.lower().startswith(word):
                prefix, flag = 40, True
            if word in entry.lower():
                contains, flag = 40, True
            if flag:
                matched_length += len(word)
        probability = max(probability, prefix + contains)
        total += probability
        percentage = total / (k + 1)
    length = len(in_these_words)
    percentage *= 1 - (abs(matched_length - length) / length) / 4
    return 0 if percentage < threshold else percentage


def vq_words_within_other_words_percentage(words_to_find, in_these_words, match_probability_threshold,
                                           use_words_matching_similarity_percentage_using_best_text_match=True,
                                           use_words_matching_similarity_percentage_using_plain_in_strings=True):
    fuzzy = _fuzzy_words(words_to_find, in_these_words, match_probability_threshold)
    plain = _plain(words_to_find, in_these_words, match_probability_threshold)
    return plain if plain > fuzzy else fuzzy


def best_word_by_word_name_or_label_match(term, names, labels, match_probability_threshold):
    memo = {}

    def percentage(text):
        if text not in memo:
            memo[text] = vq_words_within_other_words_percentage(term, text, match_probability_threshold)
        return memo[text]

    probability, matched, on_label = 0, " ", False
    for r, name in enumerate(names):
        p_name = percentage(name)
        if p_name > probability:
            probability, matched, on_label = round(p_name), name, False
        if labels is None:
            continue
        p_label = percentage(labels[r])
        if p_label > probability and p_label > p_name:
            probability, matched, on_label = round(p_label), labels[r], True
    return probability, matched, on_label


def _dictionary(include_keyword_types, synonyms_df):
    keywords = {}
    if synonyms_df is None:
        return keywords
    for keyword_type in synonyms_df["keyword_type"].unique():
        if keyword_type not in include_keyword_types and "*" not in include_keyword_types:
            continue
        rows = synonyms_df[synonyms_df["keyword_type"] == keyword_type]
        for term in rows["term"].unique():
            synonyms = list(dict.fromkeys(rows[rows["term"] == term]["synonym"]))
            keywords.setdefault(term, []).extend(synonyms)
    return keywords


def _keyword_of(text, keywords, threshold):
    best, highest = None, 0
    for term, synonyms in keywords.items():
        found, _, probability = best_text_match(text.lower(), synonyms, threshold)
        if found and probability > highest:
            best, highest = term, probability
    return best


def identify_keywords(from_lang, text_to_identify_keywords_in, match_probability_threshold=85,
                      use_translator_if_needed=False, include_keyword_types=("*",), synonyms_df=None):
    keywords = _dictionary(include_keyword_types, synonyms_df)
    whole = _keyword_of(text_to_identify_keywords_in, keywords, match_probability_threshold)
    if whole is not None:
        return whole, []
    found, others = [], []
    for word in text_to_identify_keywords_in.split(" "):
        keyword = _keyword_of(word, keywords, match_probability_threshold)
        (found if keyword else others).append(keyword or word)
    return " ".join(found), others


NAMES = ("best_text_match", "vq_words_within_other_words_percentage", "best_word_by_word_name_or_label_match",
         "identify_keywords")


def install_missing(monkeypatch, module):
    """Put the reference matchers in the module where it has none of its own."""
    for name in NAMES:
        if not hasattr(module, name):
            monkeypatch.setattr(module, name, globals()[name], raising=False)
