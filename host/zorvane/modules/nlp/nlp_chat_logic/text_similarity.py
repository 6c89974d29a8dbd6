"""Text similarity services of the host (stand-in).

Small and deterministic on purpose: a verb lemmatiser that knows the verbs
people use when they ask for data, a bag-of-words cosine for the semantic
score and a multiset word overlap.
"""
from __future__ import annotations

import math
import re
from collections import Counter

_WORD_RE = re.compile(r"\w+")

# Base forms the lemmatiser knows. A word whose candidate lemma is not here is
# not treated as a verb: "products" must not become "product".
_VERBS = frozenset("""
    add aggregate analyse analyze arrange ask average be belong bring build buy calculate change chart check choose
    classify come compare compute contain cost count create deliver delete describe display divide do draw earn employ
    exceed exclude export filter find gain get give go graph group have hire include insert join keep know leave limit
    list live lose make manage match mean need order own pay place plot produce purchase put rank reach read receive
    register remove report return run see select sell send ship show sort spend split start stock store sum summarise
    summarize supply take tell total track update use want work write
""".split())

# Irregular forms: past tense, past participle and third person of the verbs above.
_IRREGULAR = {
    "am": "be", "is": "be", "are": "be", "was": "be", "were": "be", "been": "be", "being": "be",
    "has": "have", "had": "have", "does": "do", "did": "do", "done": "do", "goes": "go", "went": "go", "gone": "go",
    "bought": "buy", "brought": "bring", "built": "build", "chose": "choose", "chosen": "choose", "came": "come",
    "drew": "draw", "drawn": "draw", "found": "find", "got": "get", "gotten": "get", "gave": "give", "given": "give",
    "kept": "keep", "knew": "know", "known": "know", "left": "leave", "lost": "lose", "made": "make", "paid": "pay",
    "put": "put", "ran": "run", "read": "read", "saw": "see", "seen": "see", "sold": "sell", "sent": "send",
    "spent": "spend", "split": "split", "took": "take", "taken": "take", "told": "tell", "wrote": "write",
    "written": "write", "meant": "mean",
}

_VOWELS = set("aeiou")


def _candidate_lemmas(word):
    """Base forms a regular -s, -es, -ed or -ing form may come from, most likely first."""
    if word.endswith("ies") and len(word) > 4:
        yield word[:-3] + "y"
    if word.endswith("es") and len(word) > 3:
        yield word[:-2]
    if word.endswith("s") and not word.endswith("ss") and len(word) > 2:
        yield word[:-1]
    if word.endswith("ied") and len(word) > 4:
        yield word[:-3] + "y"
    if word.endswith("ed") and len(word) > 3:
        stem = word[:-2]
        yield stem
        yield stem + "e"
        if len(stem) > 2 and stem[-1] == stem[-2] and stem[-1] not in _VOWELS:
            yield stem[:-1]
        yield word[:-1]
    if word.endswith("ing") and len(word) > 4:
        stem = word[:-3]
        yield stem
        yield stem + "e"
        if len(stem) > 2 and stem[-1] == stem[-2] and stem[-1] not in _VOWELS:
            yield stem[:-1]


def verb_lemma_in_sentence(word):
    """The base form of ``word`` when it is a form of a known verb, else ``None``."""
    if not isinstance(word, str):
        return None
    lowered = word.strip().lower()
    if not lowered:
        return None
    if lowered in _IRREGULAR:
        return _IRREGULAR[lowered]
    if lowered in _VERBS:
        return lowered
    for lemma in _candidate_lemmas(lowered):
        if lemma in _VERBS:
            return lemma
    return None


def _words(text):
    return _WORD_RE.findall(text.lower()) if text else []


def _cosine(a: Counter, b: Counter) -> float:
    if not a or not b:
        return 0.0
    dot = sum(count * b[word] for word, count in a.items())
    if dot == 0:
        return 0.0
    return dot / (math.sqrt(sum(c * c for c in a.values())) * math.sqrt(sum(c * c for c in b.values())))


def vq_semantic_text_scores(query_text, candidates):
    """One score 0..1 per (name, description) pair: the better cosine of the query with either text."""
    query = Counter(_words(query_text))
    return [max(_cosine(query, Counter(_words(name))), _cosine(query, Counter(_words(description))))
            for name, description in candidates]


def _overlap(query: Counter, text: Counter) -> int:
    return sum(min(count, text[word]) for word, count in query.items())


def vq_word_overlap_text_scores(query_text, candidates):
    """One score 0..1 per (name, description) pair: the better multiset overlap of the query
    with either text, relative to the best overlap of the call (not to a text's own length,
    which would give a short generic name a perfect score)."""
    query = Counter(_words(query_text))
    sums = [max(_overlap(query, Counter(_words(name))), _overlap(query, Counter(_words(description))))
            for name, description in candidates]
    highest = max(sums, default=0)
    if highest == 0:
        return [0.0 for _ in sums]
    return [s / highest for s in sums]


# --------------------------------------------------------------------------- sentence being answered

import contextvars  # noqa: E402

# The parsed document of the sentence being answered, for matching against it.
_matching_sentence_doc = contextvars.ContextVar("zorvane_matching_sentence_doc", default=None)


def set_matching_sentence_doc(doc):
    return _matching_sentence_doc.set(doc)


def reset_matching_sentence_doc(token):
    _matching_sentence_doc.reset(token)


def current_matching_sentence_doc():
    return _matching_sentence_doc.get()
