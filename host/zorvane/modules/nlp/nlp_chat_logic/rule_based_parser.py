"""A small deterministic English parser of the host (stand-in).

It splits a text into sentences and each sentence into sub-sentence structures
(the main clause, then one per relative clause), the records the answering
core reads: ``subjects``, ``objects``, ``verbs``, ``verb_tokens``,
``subject_tokens``, ``object_tokens``, ``subject_modifiers``,
``object_modifiers``, ``nl_sentence_text`` and ``type``.  Tokens carry
``text``, ``pos_``, ``dep_`` and ``lemma_`` like those of a statistical parser.

What it understands (everything else is kept as nouns, in order):
- imperative requests ("list ...", "show ...", "count ...") and questions
  ("which customers ...", "how many orders ...", "what is ...");
- noun phrases: a head noun with the nouns before it ("order lines"); the
  adjectives, numbers and limit words before it become one modifier group of
  that term ("top 5", "most expensive"), a leading number alone reads as "top N";
- comparisons after a term ("price above 100", "status equal shipped",
  "name like 'co'") become a modifier group of that term;
- values after "in", "from", "at", "named", "called" (capitalised words,
  numbers, dates, quoted texts) become object terms of their own;
- "by X" / "per X" become object terms, their word kept as a modifier group;
- relative clauses ("customers who placed orders") become sub-sentences
  ("Sub Sent 1", ...) whose subject is the term they refer to;
- insert requests ("add an order for the customer named Anna Martin", "create
  an order line for the product named Coffee", "register ...", "insert ...",
  "prepare ...") keep what to add in the main clause and
  make one sub-sentence per entity it is linked to (after "for" or "to",
  then after each "and"), each a lookup ("find") of that entity.
"""
from __future__ import annotations

import re
from functools import lru_cache
from dataclasses import dataclass, field
from typing import List, Optional

from .schema_lexicon import COMPARATIVES, QUALITIES, SUPERLATIVES, name_words, phrase_forms, plural, singular

# ----------------------------------------------------------------------- lexicon

_DETERMINERS = {"the", "a", "an", "all", "every", "any", "some", "this", "these", "those", "that"}
_WH = {"which", "what", "who", "whom", "whose", "where", "when", "how"}
_RELATIVE = {"who", "that", "which", "whose"}
_PRONOUNS = {"i", "me", "you", "he", "she", "it", "we", "they", "them", "us", "him", "her", "its", "their", "my",
             "our", "your", "mine", "ours", "theirs"}
_PREPOSITIONS = {"in", "of", "from", "at", "on", "with", "for", "to", "into", "since", "between", "during",
                 "about", "named", "called", "than", "within", "without", "where", "whose"}
_VALUE_PREPOSITIONS = {"in", "from", "at", "named", "called", "on"}
_GROUP_WORDS = {"by", "per", "each"}
_COMPARISONS = {"above", "over", "below", "under", "greater", "more", "less", "fewer", "higher", "lower",
                "larger", "smaller", "after", "before", "equal", "equals", "exactly", "like", "containing",
                "contains", "not", "later", "earlier", "bigger"}
_DIRECTIONS = {"desc", "descending", "asc", "ascending"}
_CONJUNCTIONS = {"and", "or", "but", "both", "either"}
_AUX = {"is", "are", "was", "were", "be", "been", "do", "does", "did", "has", "have", "had"}
_LIMIT_WORDS = {"top", "first", "best", "last"}
_ADJECTIVES = {"most", "least", "expensive", "cheap", "cheapest", "highest", "lowest", "largest", "smallest",
               "biggest", "total", "average", "mean", "maximum", "minimum", "new", "old", "recent", "latest",
               "oldest", "newest", "many", "much", "distinct", "different", "unique", "active", "populous",
               "longest", "shortest", "tallest", "youngest", "earliest", "costliest"}
# Verb forms the parser knows, with their lemma.
_VERBS = {
    "list": "list", "show": "show", "display": "display", "give": "give", "get": "get", "find": "find",
    "count": "count", "chart": "chart", "plot": "plot", "draw": "draw", "graph": "graph", "sum": "sum",
    "summarize": "summarize", "summarise": "summarize", "order": "order", "sort": "sort", "group": "group",
    "rank": "rank", "tell": "tell", "return": "return", "select": "select", "compute": "compute",
    "calculate": "calculate", "add": "add", "insert": "insert", "create": "create", "register": "register",
    "prepare": "prepare",
    "placed": "place", "place": "place", "places": "place", "bought": "buy", "buy": "buy", "buys": "buy",
    "purchased": "purchase", "ordered": "order", "sold": "sell", "sell": "sell", "work": "work",
    "works": "work", "worked": "work", "belong": "belong", "belongs": "belong", "contain": "contain",
    "contains": "contain", "live": "live", "lives": "live", "handled": "handle", "handle": "handle",
    "handles": "handle", "sorted": "sort", "grouped": "group", "include": "include", "includes": "include",
    "cost": "cost", "costs": "cost", "earn": "earn", "earns": "earn", "earned": "earn", "hired": "hire",
    "signed": "sign", "made": "make", "have": "have", "has": "have", "had": "have",
    "is": "be", "are": "be", "was": "be", "were": "be",
}
# A first word that asks for data even when it looks like a noun ("count", "list", "sum").
_REQUEST_VERBS = {"list", "show", "display", "give", "get", "find", "count", "chart", "plot", "draw", "graph",
                  "sum", "summarize", "summarise", "order", "sort", "group", "rank", "tell", "return", "select",
                  "compute", "calculate", "add", "insert", "create", "register", "prepare"}
# Requests to add an entity; what it is linked to follows a link word.
_INSERT_VERB_LEMMAS = {"add", "insert", "create", "register", "prepare"}
_LINK_WORDS = {"for", "to"}
# "linked to", "related to": the participle only introduces the link.
_LINK_PARTICIPLES = {"linked", "related", "belonging", "assigned", "attached", "connected", "associated"}
_COMPARISON_WORDS_IN_SEQUENCE = {"than", "to"}  # "greater than", "equal to"

_TOKEN_RE = re.compile(
    r"""\"([^\"]*)\"|'((?:[^']|'')*)'|(\d{4}-\d{2}-\d{2}|\d{1,2}/\d{1,2}/\d{4})|(\d+(?:\.\d+)?)|([A-Za-z][\w\-']*)|([^\s\w])"""
)


@dataclass
class ParsedToken:
    """One token, with the attributes the answering core reads of a parser's tokens."""

    text: str
    pos_: str
    dep_: str = ""
    lemma_: str = ""
    i: int = 0
    whole_entity_text: Optional[str] = None
    quoted: bool = False
    # The word as the user wrote it, when the parser put its lemma in its place.
    written_text: Optional[str] = None
    # Where a value the databases store is kept: (entity type, attribute, value
    # as stored, whether the sentence names that entity type itself).
    value_place: Optional[tuple] = None
    # A term that no following noun joins ("length" read from "longer than").
    standalone: bool = False

    def __str__(self):
        return self.text

    def __repr__(self):
        return f"{self.text}/{self.pos_}"


@dataclass
class SVOSubSentence:
    """The parser's record of one sentence or sub-sentence."""

    nl_sentence_text: str
    type: str = "Sentence"
    subjects: List[str] = field(default_factory=list)
    objects: List[str] = field(default_factory=list)
    verbs: List[str] = field(default_factory=list)
    verb_tokens: List[ParsedToken] = field(default_factory=list)
    subject_tokens: List[ParsedToken] = field(default_factory=list)
    object_tokens: List[ParsedToken] = field(default_factory=list)
    subject_modifiers: List[list] = field(default_factory=list)
    object_modifiers: List[list] = field(default_factory=list)

    def __repr__(self):
        return (f"<{self.type}: subjects={self.subjects} verbs={self.verbs} objects={self.objects} "
                f"subject_modifiers={self.subject_modifiers} object_modifiers={self.object_modifiers} "
                f"text={self.nl_sentence_text!r}>")


# ----------------------------------------------------------------------- tokens

def _tag(word: str, position: int, quoted: bool, is_date_or_number: bool) -> ParsedToken:
    lower = word.lower()
    if quoted:
        return ParsedToken(word, "PROPN", lemma_=word, quoted=True)
    if is_date_or_number:
        return ParsedToken(word, "NUM", lemma_=word)
    if lower in _DETERMINERS:
        return ParsedToken(word, "DET", lemma_=lower)
    if lower in _WH:
        return ParsedToken(word, "PRON" if lower in {"who", "whom", "what"} else "DET", lemma_=lower)
    if lower in _PRONOUNS:
        return ParsedToken(word, "PRON", lemma_=lower)
    if lower in _DIRECTIONS:
        return ParsedToken(word, "ADV", lemma_=lower)
    if lower in _CONJUNCTIONS:
        return ParsedToken(word, "CCONJ", lemma_=lower)
    if lower in _GROUP_WORDS:
        return ParsedToken(word, "ADP", lemma_=lower)
    if lower in _COMPARISONS or lower in _COMPARISON_WORDS_IN_SEQUENCE:
        return ParsedToken(word, "ADJ" if lower not in {"than", "to"} else "ADP", lemma_=lower)
    if lower in _PREPOSITIONS:
        return ParsedToken(word, "ADP", lemma_=lower)
    if lower in _LIMIT_WORDS or lower in _ADJECTIVES:
        return ParsedToken(word, "ADJ", lemma_=lower)
    if lower in _VERBS and (position == 0 or lower not in _REQUEST_VERBS or lower in {"sorted", "grouped"}):
        return ParsedToken(word, "AUX" if lower in _AUX else "VERB", lemma_=_VERBS[lower])
    if word[:1].isupper() and position > 0:
        return ParsedToken(word, "PROPN", lemma_=word)
    return ParsedToken(word, "NOUN", lemma_=lower[:-1] if lower.endswith("s") and len(lower) > 3 else lower)


def tokenize(text: str) -> List[ParsedToken]:
    tokens: List[ParsedToken] = []
    for match in _TOKEN_RE.finditer(text):
        dq, sq, date, number, word, punct = match.groups()
        if punct is not None:
            tokens.append(ParsedToken(punct, "PUNCT", lemma_=punct))
            continue
        if dq is not None or sq is not None:
            # Inside single quotes a doubled quote stands for one, as in SQL.
            token = _tag(dq if dq is not None else sq.replace("''", "'"), len(tokens), True, False)
        elif date is not None or number is not None:
            token = _tag(date or number, len(tokens), False, True)
        else:
            token = _tag(word, len(tokens), False, False)
        tokens.append(token)
    for i, token in enumerate(tokens):
        token.i = i
    return tokens


def split_sentences(text: str) -> List[str]:
    """Sentences of a text, split after ". ", "? ", "! " and ";" outside quoted values (decimals stay whole)."""
    sentences, current, quote = [], [], None
    text = (text or "").strip()
    for i, ch in enumerate(text):
        current.append(ch)
        if quote is not None:
            if ch == quote:
                quote = None
            continue
        if ch in "\"'" and (i == 0 or not text[i - 1].isalnum()):
            quote = ch
            continue
        ends = ch == ";" or (ch in ".?!" and (i + 1 == len(text) or text[i + 1].isspace()))
        if ends:
            sentences.append("".join(current))
            current = []
    sentences.append("".join(current))
    cleaned = [s.strip().rstrip(".?!;").strip() for s in sentences]
    return [s for s in cleaned if s]


# ----------------------------------------------------------------------- clauses

class _Clause:
    def __init__(self, tokens, kind, antecedent=None):
        self.tokens = tokens
        self.kind = kind
        self.antecedent = antecedent  # (term, token) a relative clause refers to


def _split_relative_clauses(tokens):
    """The main clause and the relative clauses ("... customers who placed orders")."""
    clauses, current, antecedent = [], [], None
    for position, token in enumerate(tokens):
        lower = token.text.lower()
        previous = current[-1] if current else None
        if (lower in _RELATIVE and position > 0 and previous is not None
                and previous.pos_ in {"NOUN", "PROPN"}):
            clauses.append(_Clause(current, "main" if not clauses else "sub", antecedent))
            antecedent = previous
            current = []
            continue
        current.append(token)
    clauses.append(_Clause(current, "main" if not clauses else "sub", antecedent))
    return clauses


_ORDER_VERB_LEMMAS = {"order", "sort", "rank"}
_SUPERLATIVE_WORDS = {"most", "least"}
_AGGREGATE_VERBS = {"count": "count", "sum": "sum", "total": "sum", "average": "average"}


def _is_singular(word):
    return singular(word.lower()) == word.lower()


def _noun_phrases(tokens, lexicon=None):
    """(term, head token, modifier groups, kind) of each noun phrase, in order.

    kind is "term", or "group" / "order" for the phrase after "by" or "per"
    ("order" when an ordering verb comes right before it).
    """
    phrases = []
    pending_modifiers: List[str] = []
    i = 0
    n = len(tokens)
    while i < n:
        token = tokens[i]
        lower = token.text.lower()
        if token.pos_ in {"PUNCT", "CCONJ", "DET", "AUX"} and not token.quoted:
            i += 1
            continue
        if token.pos_ == "VERB":
            pending_modifiers = []
            i += 1
            continue
        if lower in _GROUP_WORDS and i + 1 < n:
            # "by customer", "per city": the grouping word is kept with the term.
            j = i + 1
            while j < n and tokens[j].pos_ == "DET":
                j += 1
            words, head = [], None
            while j < n and tokens[j].pos_ in {"NOUN", "PROPN"} and not tokens[j].quoted:
                words.append(tokens[j].text)
                head = tokens[j]
                j += 1
            if head is not None:
                previous = tokens[i - 1] if i > 0 else None
                kind = ("order" if previous is not None and previous.pos_ == "VERB" and previous.lemma_ in _ORDER_VERB_LEMMAS
                        else "group")
                groups = []
                if j < n and tokens[j].text.lower() in {"desc", "descending", "asc", "ascending"}:
                    groups.append([tokens[j].text.lower()])
                    j += 1
                phrases.append((" ".join(words), head, groups, kind))
                i = j
                continue
            i += 1
            continue
        if token.pos_ in {"ADJ", "NUM"} and not _starts_comparison(tokens, i):
            pending_modifiers.append(token.text)
            i += 1
            continue
        if token.pos_ == "ADP":
            # A value after "in", "from", "named" ... is a term of its own.
            if lower in _VALUE_PREPOSITIONS and i + 1 < n and _is_value(tokens[i + 1]):
                j = i + 1
                words = []
                while j < n and _is_value(tokens[j]) and (not words or not tokens[j].quoted):
                    words.append(tokens[j].text)
                    j += 1
                    if tokens[j - 1].quoted:
                        break
                head = tokens[j - 1]
                head.whole_entity_text = " ".join(words)
                phrases.append((" ".join(words), head, [], "term"))
                i = j
                continue
            i += 1
            continue
        if token.pos_ in {"NOUN", "PROPN", "PRON"} or token.quoted:
            words = [token.text]
            head = token
            j = i + 1
            if not token.quoted and token.pos_ != "PRON":
                while (j < n and tokens[j].pos_ == token.pos_ and not tokens[j].quoted and not token.standalone
                       and not tokens[j].standalone):
                    words.append(tokens[j].text)
                    head = tokens[j]
                    j += 1
            groups = []
            # "most expensive": the quality becomes a term of its own after the
            # noun ("products", "expensive" with "most"), so it can name a column to order by.
            superlatives = []
            modifiers = []
            k = 0
            while k < len(pending_modifiers):
                word = pending_modifiers[k]
                if word.lower() in _SUPERLATIVE_WORDS and k + 1 < len(pending_modifiers):
                    superlatives.append((pending_modifiers[k + 1], word.lower()))
                    k += 2
                    continue
                if lexicon is not None and word.lower() in SUPERLATIVES:
                    # "longest": the quality "long", ordered from the most.
                    superlatives.append(SUPERLATIVES[word.lower()])
                    k += 1
                    continue
                modifiers.append(word)
                k += 1
            if lexicon is not None and superlatives and not modifiers and _is_singular(head.written_text or head.text):
                # "the biggest city" asks for one.
                modifiers = ["top", "1"]
            degree = None
            if (lexicon is not None and len(superlatives) == 1 and len(words) == 1
                    and words[0].lower() in lexicon.attribute_words and words[0].lower() not in lexicon.entity_words):
                # "the largest area": the degree belongs to the column named.
                degree = [superlatives[0][1]]
                superlatives = []
            if modifiers:
                if modifiers[0].isdigit() and not any(m.lower() in _LIMIT_WORDS for m in modifiers):
                    modifiers.insert(0, "top")
                groups.append(modifiers)
            if degree:
                groups.append(degree)
            pending_modifiers = []
            # A comparison right after the term restricts it: "price above 100".
            if j < n and _starts_comparison(tokens, j):
                comparison, j = _comparison_group(tokens, j)
                groups.append(comparison)
                # "between" two bounds: "more equal 2018-01-01 and less 2019-01-01".
                while j + 1 < n and tokens[j].text.lower() == "and" and _starts_comparison(tokens, j + 1):
                    comparison, j = _comparison_group(tokens, j + 1)
                    groups.append(["and"] + comparison)
            elif (lexicon is not None and j < n and tokens[j].pos_ == "NUM"
                  and words[-1].lower() in lexicon.attribute_words):
                # "quantity 2": a column followed by a number equals it.
                groups.append(["equal", tokens[j].text])
                j += 1
            head.whole_entity_text = " ".join(words)
            phrases.append((" ".join(words), head, groups, "term"))
            for quality, degree in superlatives:
                phrases.append((quality, ParsedToken(quality, "ADJ", lemma_=quality.lower()), [[degree]], "term"))
            i = j
            continue
        i += 1
    return _expand_values(phrases) if lexicon is not None else phrases


def _expand_values(phrases):
    """A value the databases store becomes the column holding it, compared for
    equality, after its entity type unless the sentence names that already
    ("cities in texas" -> "city", "state", "state_name" equal "Texas")."""
    expanded = []
    for term, head, groups, kind in phrases:
        place = head.value_place
        if place is None or kind != "term":
            expanded.append((term, head, groups, kind))
            continue
        entity_type, attribute, value, named = place
        if not named:
            expanded.append((entity_type, ParsedToken(entity_type, "NOUN", dep_=head.dep_, lemma_=entity_type,
                                                      whole_entity_text=entity_type), [], "term"))
        column = ParsedToken(attribute, "NOUN", dep_=head.dep_, lemma_=attribute, whole_entity_text=attribute)
        expanded.append((attribute, column, [["equal", value]] + [g for g in groups if g], "term"))
    return expanded


def _is_value(token):
    return token.quoted or token.pos_ in {"PROPN", "NUM"}


def _starts_comparison(tokens, i):
    lower = tokens[i].text.lower()
    if lower not in _COMPARISONS:
        return False
    j = i + 1
    while j < len(tokens) and tokens[j].text.lower() in _COMPARISONS | _COMPARISON_WORDS_IN_SEQUENCE:
        j += 1
    return j < len(tokens) and (_is_value(tokens[j]) or tokens[j].pos_ == "NOUN")


def _comparison_group(tokens, j):
    group = []
    while j < len(tokens) and tokens[j].text.lower() in _COMPARISONS | _COMPARISON_WORDS_IN_SEQUENCE:
        if tokens[j].text.lower() not in _COMPARISON_WORDS_IN_SEQUENCE:
            group.append(tokens[j].text)
        j += 1
    words = []
    while j < len(tokens) and (_is_value(tokens[j]) or (not words and tokens[j].pos_ == "NOUN")):
        words.append(tokens[j].text)
        j += 1
        if tokens[j - 1].quoted:
            break
    group.append(" ".join(words))
    return group, j


def _limit_on_the_rows(structure, lexicon):
    """"which product has the highest price", "the employee with the highest salary": the rows
    asked for are limited, the column only orders them; "what is the lowest price", with no rows
    named, asks for the column's least value."""
    def is_entity(term):
        lower = str(term).lower()
        return lower in lexicon.entity_words or singular(lower) in lexicon.entity_words

    terms = list(zip(structure.subject_modifiers, structure.subjects)) + list(
        zip(structure.object_modifiers, structure.objects))
    for groups, term in terms:
        degree = next((g for g in groups if g in (["most"], ["least"])), None)
        limit = next((g for g in groups if len(g) == 2 and g[0] == "top"), None)
        if degree is None or limit is None or is_entity(term):
            continue
        rows = next((g for g, t in terms if is_entity(t)), None)
        if rows is not None:
            groups.remove(limit)
            if not any(g and g[0] == "top" for g in rows):
                rows.append(limit)
        elif limit[1] == "1":
            groups.remove(limit)
            groups.remove(degree)
            groups.append(["max" if degree == ["most"] else "min"])


def _clause_structures(clause: _Clause, sentence_text: str, sub_number: int, lexicon=None):
    """The structure of one clause, then one per "by X" phrase of it (a group or order request)."""
    tokens = clause.tokens
    structure = SVOSubSentence(nl_sentence_text=sentence_text,
                               type="Sentence" if clause.kind == "main" else f"Sub Sent {sub_number}")
    aggregate = None
    # "how many orders ..." asks for a count.
    if len(tokens) > 1 and tokens[0].text.lower() == "how" and tokens[1].text.lower() == "many":
        count = ParsedToken("count", "VERB", dep_="ROOT", lemma_="count")
        structure.verbs.append("count")
        structure.verb_tokens.append(count)
        tokens = tokens[2:]
        aggregate = "count"
    verb_positions = [i for i, t in enumerate(tokens) if t.pos_ in {"VERB", "AUX"}]
    main_verb = None
    for i in verb_positions:
        if tokens[i].pos_ == "VERB":
            main_verb = i
            break
    if main_verb is None and verb_positions:
        main_verb = verb_positions[0]
    if main_verb is not None:
        tokens[main_verb].dep_ = "ROOT"
        structure.verbs.append(tokens[main_verb].text)
        structure.verb_tokens.append(tokens[main_verb])
        if main_verb == 0 and aggregate is None:
            aggregate = _AGGREGATE_VERBS.get(tokens[0].text.lower())
        before, after = tokens[:main_verb], tokens[main_verb + 1:]
        # Further verbs of the clause ("sorted", "grouped") are verbs too.
        for t in after:
            if t.pos_ == "VERB":
                structure.verbs.append(t.text)
                structure.verb_tokens.append(t)
    else:
        before, after = [], tokens
    requests = []
    for term, head, groups, kind in _noun_phrases(before, lexicon):
        if kind != "term":
            requests.append((term, head, groups, kind))
            continue
        head.dep_ = "nsubj"
        structure.subjects.append(term)
        structure.subject_tokens.append(head)
        structure.subject_modifiers.append(groups)
    if clause.antecedent is not None and not structure.subjects:
        head = clause.antecedent
        structure.subjects.append(head.whole_entity_text or head.text)
        structure.subject_tokens.append(head)
        structure.subject_modifiers.append([])
    # "states sorted by population": the phrase right after an ordering verb orders the rows.
    orders = main_verb is not None and tokens[main_verb].lemma_ in _ORDER_VERB_LEMMAS
    for term, head, groups, kind in _noun_phrases(after, lexicon):
        if kind != "term":
            if orders and kind == "group" and after and after[0].text.lower() in _GROUP_WORDS:
                kind = "order"
            orders = False
            requests.append((term, head, groups, kind))
            continue
        head.dep_ = head.dep_ or "dobj"
        structure.objects.append(term)
        structure.object_tokens.append(head)
        structure.object_modifiers.append(groups)
    # A question without a main verb ("which customers in Paris"): the nouns are what is asked for.
    if main_verb is None and structure.subjects and not structure.objects:
        structure.objects, structure.subjects = structure.subjects, []
        structure.object_tokens, structure.subject_tokens = structure.subject_tokens, []
        structure.object_modifiers, structure.subject_modifiers = structure.subject_modifiers, []
    if lexicon is not None:
        _limit_on_the_rows(structure, lexicon)
    # "count orders": the summary applies to the first thing asked about.
    if aggregate is not None:
        if structure.subjects and clause.antecedent is None:
            structure.subject_modifiers[0].insert(0, [aggregate])
        elif structure.objects:
            structure.object_modifiers[0].insert(0, [aggregate])
    structures = [structure]
    for term, head, groups, kind in requests:
        # "by customer" groups (or, after "sorted", orders) the rows by what it names.
        verb = ParsedToken(kind, "VERB", dep_="ROOT", lemma_=kind)
        head.dep_ = "pobj"
        structures.append(SVOSubSentence(nl_sentence_text=sentence_text, type="", verbs=[kind], verb_tokens=[verb],
                                         objects=[term], object_tokens=[head], object_modifiers=[groups]))
    return structures


_NOT_VALUE_POS = {"DET", "ADP", "VERB", "AUX", "PRON", "CCONJ", "PUNCT", "ADV"}


def _join_lexicon_phrases(tokens, lexicon):
    """Words that together name one thing of the database, made one token.

    - "best paid", "lowest paid": one degree word;
    - "last names", "billing country": the column named in several words;
    - "product names": the column of the table named before it ("name of product");
    - "released": the column its verb names ("ReleaseYear"), as a term of its own.
    """
    out: List[ParsedToken] = []
    i, n = 0, len(tokens)
    while i < n:
        token = tokens[i]
        lower = token.text.lower()
        pair = f"{lower} {tokens[i + 1].text.lower()}" if i + 1 < n else ""
        if pair in SUPERLATIVES:
            out.append(ParsedToken(pair, "ADJ", lemma_=pair))
            i += 2
            continue
        joined = None
        for length in (3, 2):
            span = tokens[i:i + length]
            if len(span) < length or any(t.quoted or t.pos_ in {"PUNCT", "NUM"} for t in span):
                continue
            name = lexicon.attribute_phrases.get(" ".join(t.text.lower() for t in span))
            if name:
                joined = (length, name)
                break
        if joined:
            length, name = joined
            out.append(ParsedToken(name, "NOUN", lemma_=name, whole_entity_text=name, standalone=True))
            i += length
            continue
        if (token.pos_ == "NOUN" and not token.quoted and i + 1 < n and tokens[i + 1].pos_ == "NOUN"
                and not tokens[i + 1].quoted and singular(lower) in lexicon.entity_words
                and singular(tokens[i + 1].text.lower()) in lexicon.attribute_words
                and singular(tokens[i + 1].text.lower()) not in lexicon.entity_words
                and (i + 2 == n or tokens[i + 2].pos_ != "NOUN")):
            column = singular(tokens[i + 1].text.lower())
            out.append(ParsedToken(column, "NOUN", lemma_=column, standalone=True))
            out.append(ParsedToken("of", "ADP", lemma_="of"))
            out.append(ParsedToken(token.text, "NOUN", lemma_=singular(lower), standalone=True))
            i += 2
            continue
        if token.pos_ == "NOUN" and not token.quoted and lower not in lexicon.names and lower.endswith("ed"):
            verb = verb_lemma(lower)
            columns = [name for phrase, name in lexicon.attribute_phrases.items() if phrase.split()[0] == verb]
            if columns:
                out.append(ParsedToken("with", "ADP", lemma_="with"))
                out.append(ParsedToken(columns[0], "NOUN", lemma_=columns[0], whole_entity_text=columns[0],
                                       standalone=True))
                i += 1
                continue
        out.append(token)
        i += 1
    return out


def _apply_lexicon(tokens, lexicon):
    """Tokens with the databases' own words recognised.

    A run of words that spells a stored value, in any case, becomes one value
    token ("new mexico", "Rock And Roll"); a single lower-case word that also
    names a table or column stays a word. "longer than" becomes the quality
    compared ("long", "larger than"), so it can name the column it measures.
    """
    tokens = _join_lexicon_phrases(tokens, lexicon)
    nouns = {singular(t.text.lower()) for t in tokens if t.pos_ in {"NOUN", "PROPN"} and not t.quoted}
    out: List[ParsedToken] = []
    i, n = 0, len(tokens)
    while i < n:
        token = tokens[i]
        lower = token.text.lower()
        if token.standalone:
            out.append(token)
            i += 1
            continue
        if lower in COMPARATIVES and i + 1 < n and tokens[i + 1].text.lower() == "than":
            quality, comparison = COMPARATIVES[lower]
            out.append(ParsedToken("with", "ADP", lemma_="with"))
            out.append(ParsedToken(quality, "NOUN", lemma_=quality, standalone=True))
            out.append(ParsedToken(comparison, "ADJ", lemma_=comparison))
            i += 1
            continue
        if (token.pos_ == "ADJ" and lower in lexicon.attribute_words and lower not in SUPERLATIVES
                and (i + 1 == n or tokens[i + 1].text.lower() in _COMPARISONS or tokens[i + 1].pos_ == "PUNCT"
                     or (i > 0 and tokens[i - 1].pos_ == "NOUN"))):
            # A column named like a summary word ("Total"): "invoices with total above 7".
            token.pos_ = "NOUN"
        if token.pos_ == "NOUN" and not token.quoted:
            # "cities" -> "city": the schema's own label matches, and is scored.
            lemma = singular(lower)
            if lemma != lower and lemma in lexicon.names and lower not in lexicon.values:
                token.written_text = token.text
                token.text = lemma
                lower = lemma
        match = None
        if token.pos_ not in _NOT_VALUE_POS or token.quoted:
            for length in range(min(lexicon.longest_value, n - i), 0, -1):
                span = tokens[i:i + length]
                if length > 1 and any(t.quoted or t.pos_ == "PUNCT" for t in span):
                    continue
                if span[-1].pos_ in _NOT_VALUE_POS and not span[-1].quoted:
                    continue
                text = " ".join(t.text for t in span).lower()
                places = lexicon.values.get(text)
                if not places and not span[-1].quoted and span[-1].pos_ == "NOUN":
                    # "managers": the plural of a stored "Manager".
                    lemma = singular(text.rsplit(" ", 1)[-1])
                    if lemma not in lexicon.names:
                        places = lexicon.values.get(" ".join(text.split()[:-1] + [lemma]))
                if not places:
                    continue
                if (length == 1 and not token.quoted and not token.text[:1].isupper()
                        and (text in lexicon.names or singular(text) in lexicon.names)):
                    continue
                match = (length, places)
                break
        if match is None:
            out.append(token)
            i += 1
            continue
        length, places = match
        span_nouns = {singular(t.text.lower()) for t in tokens[i:i + length]}
        others = nouns - span_nouns

        def named(place):
            return bool(set(phrase_forms(name_words(place[0]))) & (others | {plural(w) for w in others}))

        place = next((p for p in places if named(p)), places[0])
        value = place[2]
        out.append(ParsedToken(value, "PROPN", lemma_=value, whole_entity_text=value, quoted=True,
                               value_place=(place[0], place[1], value, named(place))))
        i += length
    for position, token in enumerate(out):
        token.i = position
    return out


def _insert_request_clauses(tokens):
    """The main clause of an insert request, then one clause per entity it is linked to.

    Each linked entity is looked up on its own: its clause gets a "find" verb
    and the words after the link word, up to the next link word or "and".
    """
    segments = [[]]
    for token in tokens:
        lower = token.text.lower()
        starts_link = not token.quoted and token.pos_ in {"ADP", "CCONJ"} and (
            lower in _LINK_WORDS or (lower in {"and", ","} and len(segments) > 1))
        if starts_link:
            previous = segments[-1]
            while previous and previous[-1].text.lower() in _LINK_PARTICIPLES and not previous[-1].quoted:
                previous.pop()
            segments.append([])
            continue
        if token.pos_ == "PUNCT" and token.text == "," and len(segments) > 1:
            segments.append([])
            continue
        segments[-1].append(token)
    clauses = [_Clause(segments[0], "main")]
    for segment in segments[1:]:
        if not any(t.pos_ in {"NOUN", "PROPN", "NUM"} or t.quoted for t in segment):
            continue
        find = ParsedToken("find", "VERB", lemma_="find")
        for clause in _split_relative_clauses([find] + segment):
            clause.kind = "sub"
            clauses.append(clause)
    return clauses


def _is_insert_request(tokens):
    return bool(tokens) and tokens[0].pos_ == "VERB" and tokens[0].lemma_ in _INSERT_VERB_LEMMAS


# ----------------------------------------------------------------------- everyday forms

_MONTHS = {m: i for i, m in enumerate(["january", "february", "march", "april", "may", "june", "july", "august",
                                       "september", "october", "november", "december"], start=1)}
# Words before a date that compare with it.
_DATE_COMPARISONS = {"on": ["equal"], "before": ["less"], "after": ["more"], "since": ["more", "equal"],
                     "until": ["less", "equal"], "in": None, "from": None, "during": None, "of": None}
# Words that end a place question ("where does Anna Martin live").
_PLACE_VERBS = {"live", "lives", "work", "works", "come", "comes", "located", "based", "situated"}


def _word(text, pos="NOUN", **kwargs):
    return ParsedToken(text, pos, lemma_=text.lower(), **kwargs)


def _known_word(lower):
    from lemminflect import getAllLemmas

    return bool(getAllLemmas(lower)) or lower in _VERBS or lower in _MONTHS


# id(lexicon) -> (lexicon, its words a misspelt word may stand for): an ask's lexicon is
# shared while its databases are unchanged, so its words are sorted once.
_respelling_words: dict = {}


def _respelling_vocabulary(lexicon):
    """(the words, {first letter: its words in order})."""
    made = _respelling_words.get(id(lexicon))
    if made is not None and made[0] is lexicon:
        return made[1]
    words = sorted(w for w in lexicon.vocabulary() if w.isalpha() and len(w) >= 3)
    by_first_letter = {}
    for word in words:
        by_first_letter.setdefault(word[0], []).append(word)
    if len(_respelling_words) >= 64:
        _respelling_words.clear()
    _respelling_words[id(lexicon)] = (lexicon, (frozenset(words), by_first_letter))
    return _respelling_words[id(lexicon)][1]


def _respelt(tokens, lexicon):
    """Words no dictionary knows, read as the database word one typing slip away
    ("custmers", "Berln", "employes"): the same first letter, one letter left out,
    added, changed or two swapped (two for long words), and only one such word."""
    from rapidfuzz.distance import OSA

    vocabulary = None
    out = []
    for token in tokens:
        lower = token.text.lower()
        if (token.quoted or token.pos_ not in {"NOUN", "PROPN"} or not lower.isalpha() or len(lower) < 4
                or _known_word(lower)):
            out.append(token)
            continue
        if vocabulary is None:
            vocabulary = _respelling_vocabulary(lexicon)
        words, by_first_letter = vocabulary
        if lower in words:
            out.append(token)
            continue
        limit = 2 if len(lower) >= 8 else 1
        close = {w for w in by_first_letter.get(lower[0], ()) if abs(len(w) - len(lower)) <= limit
                 and OSA.distance(lower, w) <= limit}
        # Singular and plural of one word are one choice.
        if len({singular(w) for w in close}) != 1:
            out.append(token)
            continue
        best = min(close, key=lambda w: (OSA.distance(lower, w), len(w)))
        word = best.capitalize() if token.text[:1].isupper() else best
        respelt = _tag(word, token.i, False, False)
        respelt.written_text = token.text
        out.append(respelt)
    for i, token in enumerate(out):
        token.i = i
    return out


def _date_value(tokens, i):
    """(first day, day after the last, tokens read) of a date, month or year at ``i``; None when none."""
    import datetime as dt

    token = tokens[i]
    text = token.text
    if token.pos_ == "NUM" and re.fullmatch(r"\d{4}-\d{2}-\d{2}|\d{1,2}/\d{1,2}/\d{4}", text):
        from dateutil import parser as date_parser

        try:
            day = date_parser.parse(text).date()
        except (ValueError, OverflowError):
            return None
        return day, day + dt.timedelta(days=1), 1
    lower = text.lower()
    if lower in _MONTHS and i + 1 < len(tokens) and re.fullmatch(r"(19|20)\d\d", tokens[i + 1].text):
        year, month = int(tokens[i + 1].text), _MONTHS[lower]
        first = dt.date(year, month, 1)
        last = dt.date(year + (month == 12), month % 12 + 1, 1)
        return first, last, 2
    if token.pos_ == "NUM" and re.fullmatch(r"(19|20)\d\d", text):
        year = int(text)
        return dt.date(year, 1, 1), dt.date(year + 1, 1, 1), 1
    return None


def _date_column(tokens, lexicon):
    """The date column of the first table ``tokens`` name that has one."""
    for token in tokens:
        lower = token.text.lower()
        for entity_type, columns in lexicon.date_columns.items():
            if not columns:
                continue
            forms = set(phrase_forms(name_words(entity_type)))
            if lower in forms or singular(lower) in forms:
                return columns[0]
    return None


def _date_condition(word, first, after):
    """Comparison words and values of "on / before / after / since / until / in" a day, month or year
    (``first`` its first day, ``after`` the day after its last)."""
    one_day = (after - first).days == 1
    if word == "before":
        return [_word("less", "ADJ"), _word(first.isoformat(), "NUM")]
    if word == "after":
        return ([_word("more", "ADJ"), _word(first.isoformat(), "NUM")] if one_day
                else [_word("more", "ADJ"), _word("equal", "ADJ"), _word(after.isoformat(), "NUM")])
    if word == "since":
        return [_word("more", "ADJ"), _word("equal", "ADJ"), _word(first.isoformat(), "NUM")]
    if word == "until":
        return [_word("less", "ADJ"), _word(after.isoformat(), "NUM")]
    if one_day:
        return [_word("equal", "ADJ"), _word(first.isoformat(), "NUM")]
    return [_word("more", "ADJ"), _word("equal", "ADJ"), _word(first.isoformat(), "NUM"),
            _word("and", "CCONJ"), _word("less", "ADJ"), _word(after.isoformat(), "NUM")]


def _dates_as_comparisons(tokens, lexicon):
    """"placed on 2024-10-13", "hired before 2016-01-01", "in 2018", "in March 2024": the
    date column of the table asked about compared with the day, or within the year or month."""
    out, i, n = [], 0, len(tokens)
    while i < n:
        token = tokens[i]
        lower = token.text.lower()
        found = None
        if lower in _DATE_COMPARISONS and i + 1 < n and not token.quoted:
            found = _date_value(tokens, i + 1)
        if found is None:
            out.append(token)
            i += 1
            continue
        # The nearest table named before the date ("customers who placed orders after ...": the
        # orders' date), else the first named after it.
        column = _date_column(tokens[:i][::-1] + tokens[i:], lexicon)
        if column is None:
            out.append(token)
            i += 1
            continue
        first, after, length = found
        # The verb that introduced the date ("placed", "hired", "dated", "signed up") is said by the column.
        while out and not out[-1].quoted and (out[-1].pos_ == "VERB" or out[-1].text.lower() in {"up", "who", "that"}
                                              or out[-1].text.lower().endswith("ed")):
            out.pop()
        if out and out[-1].text.lower() not in {"with"}:
            out.append(_word("with", "ADP"))
        out.append(_word(column, standalone=True, whole_entity_text=column))
        out += _date_condition(lower, first, after)
        i += 1 + length
    for position, token in enumerate(out):
        token.i = position
    return out


def _everyday_forms(tokens, lexicon):
    """Everyday wordings turned into the forms the clause reader knows.

    - "at least 20" / "at most 20" compare with "or equal"; "N in stock" puts the column first;
    - "costing more than 50", "earning over 90000": the quality the verb names, compared;
    - "with a total of more than 10": the column compared ("of" dropped);
    - "the number of X" counts X; "X sold" is the total of X;
    - "which X is the longest" / "the X with the highest Y": the superlative before the noun;
    - "where does NAME live" asks where NAME is; "in which X does NAME live", "which X is NAME from"
      ask for the X of NAME.
    """
    words = [t.text.lower() for t in tokens]
    # "how many employees do we have", "how many cities are there": nothing more is asked.
    for tail in (["do", "we", "have"], ["do", "you", "have"], ["are", "there"], ["is", "there"],
                 ["do", "we", "have", "in", "total"], ["are", "there", "in", "total"], ["in", "total"],
                 ["exist"], ["there", "are"]):
        if len(words) > len(tail) and words[-len(tail):] == tail:
            tokens, words = tokens[:-len(tail)], words[:-len(tail)]
            break
    out = []
    i, n = 0, len(tokens)
    while i < n:
        token = tokens[i]
        lower = words[i]
        following = words[i + 1] if i + 1 < n else ""
        if token.quoted:
            out.append(token)
            i += 1
            continue
        if lower == "at" and following in {"least", "most"}:
            out += [_word("more" if following == "least" else "less", "ADJ"), _word("equal", "ADJ")]
            i += 2
            # "at least 400 in stock": the column before its comparison.
            if (i + 2 < n and tokens[i].pos_ == "NUM" and words[i + 1] == "in"
                    and words[i + 2] in lexicon.attribute_words):
                column = tokens[i + 2]
                out = out[:-2] + [_word(column.text, standalone=True)] + out[-2:] + [tokens[i]]
                i += 3
            continue
        if token.pos_ in {"NOUN", "VERB"} and following in _COMPARISONS | {"than"} and (
                token.pos_ == "VERB" or lower not in lexicon.names):
            lemma = verb_lemma(lower)
            if lemma in QUALITIES and lemma in {"cost", "earn"}:
                # "tracks that cost more than 1": a restriction of the tracks, not a clause of its own.
                while out and out[-1].text.lower() in _RELATIVE | _AUX and not out[-1].quoted:
                    out.pop()
                if out and out[-1].text.lower() not in {"with"}:
                    out.append(_word("with", "ADP"))
                out.append(_word(lemma, standalone=True))
                i += 1
                continue
        if (lower == "of" and out and out[-1].text.lower() in lexicon.attribute_words
                and (following in _COMPARISONS or following == "at")):
            i += 1
            continue
        if lower == "number" and following == "of":
            # "the number of customers", "number of orders per country".
            while out and out[-1].pos_ == "DET":
                out.pop()
            out.append(_word("count", "VERB"))
            i += 2
            continue
        if lower in {"sold", "ordered", "bought"} and out and out[-1].text.lower() in lexicon.attribute_words:
            column = out.pop()
            out += [_word("total", "ADJ"), column]
            i += 1
            continue
        out.append(token)
        i += 1
    tokens = out
    words = [t.text.lower() for t in tokens]
    n = len(tokens)
    # "which river is the longest", "which track is the longest one".
    if (n >= 4 and words[0] in {"which", "what"} and words[2] in {"is", "are", "was"} and words[3] == "the"
            and n >= 5 and (words[4] in SUPERLATIVES or words[4] in {"most", "least"})):
        tokens = [tokens[3]] + tokens[4:] + [tokens[1]]
        tokens = [t for t in tokens if t.text.lower() not in {"one", "ones"}]
    # "the employee with the highest salary": as "which employee has the highest salary".
    words = [t.text.lower() for t in tokens]
    for k in range(len(tokens) - 2):
        if words[k] == "with" and words[k + 1] == "the" and (
                words[k + 2] in SUPERLATIVES or words[k + 2] in {"most", "least", "highest", "lowest"}):
            tokens = tokens[:k] + [_word("has", "AUX")] + tokens[k + 1:]
            break
    words = [t.text.lower() for t in tokens]
    # "where does Anna Martin live" -> "where is Anna Martin".
    if len(tokens) > 3 and words[0] == "where" and words[1] in {"does", "do", "did"} and words[-1] in _PLACE_VERBS:
        tokens = [tokens[0], _word("is", "AUX")] + tokens[2:-1]
    words = [t.text.lower() for t in tokens]
    # "in which city does Anna Martin live" / "which country is Velvet Harbor from" -> "city of Anna Martin".
    start = 1 if words[:1] == ["in"] else 0
    if (len(tokens) > start + 3 and words[start] in {"which", "what"} and words[start + 2] in _AUX
            and (words[-1] in _PLACE_VERBS or words[-1] in {"from", "in"})):
        tokens = [tokens[start + 1], _word("of", "ADP")] + tokens[start + 3:-1]
    for position, token in enumerate(tokens):
        token.i = position
    return tokens


def parse_sentence(sentence_text: str, lexicon=None) -> List[SVOSubSentence]:
    """The sub-sentence structures of one sentence: the main clause first.

    ``lexicon`` (names and stored values of the databases asked, see
    schema_lexicon) lets values and names typed in lower case be read as such.
    """
    tokens = tokenize(sentence_text)
    located = []
    if lexicon is not None:
        tokens = _respelt(tokens, lexicon)
        tokens = _dates_as_comparisons(tokens, lexicon)
        tokens = _everyday_forms(tokens, lexicon)
        tokens = _apply_lexicon(tokens, lexicon)
        # "where is Eagle Peak": the value, and the tables its table refers to
        # (the state a mountain lies in).
        if len(tokens) > 2 and tokens[0].text.lower() == "where" and tokens[1].text.lower() in {"is", "are"}:
            tokens = tokens[2:]
            place = next((t.value_place for t in tokens if t.value_place is not None), None)
            if place is not None:
                located = (list(lexicon.references.get(place[0], []))
                           or [c for c in lexicon.place_columns.get(place[0], []) if c != place[1]])
    # Question words that only introduce the request carry no term.
    while tokens and tokens[0].text.lower() in {"which", "what", "who"} and len(tokens) > 1:
        if tokens[0].text.lower() == "what" and len(tokens) > 1 and tokens[1].pos_ == "AUX":
            tokens = tokens[2:]
            continue
        tokens = tokens[1:]
        break
    structures = []
    clauses = _insert_request_clauses(tokens) if _is_insert_request(tokens) else _split_relative_clauses(tokens)
    for clause in clauses:
        for structure in _clause_structures(clause, sentence_text, len(structures), lexicon):
            if structure.type != "Sentence":
                structure.type = f"Sub Sent {len(structures)}"
            structures.append(structure)
    if located and structures:
        main = structures[0]
        for entity_type in located:
            main.objects.append(entity_type)
            main.object_tokens.append(ParsedToken(entity_type, "NOUN", dep_="dobj", lemma_=entity_type,
                                                  whole_entity_text=entity_type))
            main.object_modifiers.append([])
    return structures


# ----------------------------------------------------------------------- coverage

# Words that shape a request and name nothing of their own.
_REQUEST_SHAPE_WORDS = (_DETERMINERS | _WH | _PRONOUNS | _PREPOSITIONS | _CONJUNCTIONS | _AUX | _GROUP_WORDS
                        | _DIRECTIONS | _COMPARISON_WORDS_IN_SEQUENCE | _REQUEST_VERBS
                        | {"please", "there", "many", "much", "can", "could", "would", "will", "should", "want",
                           "need", "see", "let", "s", "one", "ones", "number", "up", "each", "every", "have",
                           "has", "having", "least", "most", "also", "only", "just", "so", "far", "currently",
                           "now", "exist", "exists", "existing", "available", "stored", "known", "recorded",
                           "value", "values", "data", "table", "tables", "row", "rows", "record", "records",
                           "info", "information", "details", "everything", "anything", "something", "it", "is"})
# Words the parser reads as comparisons, degrees, summaries, dates or relations.
_UNDERSTOOD_WORDS = (_COMPARISONS | _LIMIT_WORDS | _ADJECTIVES | set(COMPARATIVES) | set(QUALITIES)
                     | set(_AGGREGATE_VERBS) | _PLACE_VERBS | set(_MONTHS) | set(_VERBS)
                     | {w for phrase in SUPERLATIVES for w in phrase.split()}
                     | {"sold", "dated", "released", "costing", "earning", "signed", "ordered", "hired", "placed"})


# Words that ask for something other than rows: their sentences are answered
# by the actions they name, whatever their other words name.
ACTION_WORDS = {"connect", "disconnect", "import", "export", "explain", "learn", "include", "delimit", "edit",
                "decompose", "perform", "play", "tivrane", "card", "chart", "plot", "graph", "draw", "insert",
                "add", "create", "register", "prepare", "summarize", "summarise", "summary", "dashboard"}


@dataclass
class Coverage:
    """How much of a sentence the databases' words account for."""

    # Words that name a table, column, synonym or stored value ("customers", "Paris").
    naming: List[str] = field(default_factory=list)
    # Of those, the words of stored values ("Paris").
    naming_values: List[str] = field(default_factory=list)
    # Words the parser reads as comparisons, degrees, summaries, dates or relation verbs.
    understood: List[str] = field(default_factory=list)
    # Every other word of subject matter: what the answer cannot have used.
    naming_nothing: List[str] = field(default_factory=list)

    # A word that asks for another action than a query ("chart it", "connect to music").
    names_an_action: bool = False
    # Numbers and stored values of the sentence: a command that uses the sentence whole has them.
    literals: List[str] = field(default_factory=list)
    # Summaries the sentence asks for ("count", "sum", "avg", "max or order"): the command has them.
    summaries: List[str] = field(default_factory=list)
    # Tables the sentence names, by their names or their values, and per word of a column it
    # names, the tables that have such a column.
    tables_named: List[str] = field(default_factory=list)
    column_tables: dict = field(default_factory=dict)

    @property
    def names_nothing(self) -> bool:
        """Words of subject matter, none naming anything of the databases, or none naming a table or
        column and more of them naming nothing than naming values ("what time is it in Tokyo"):
        nothing to answer from."""
        if self.names_an_action or not self.naming_nothing:
            return False
        names_schema = len(self.naming) > len(self.naming_values)
        return not names_schema and len(self.naming_nothing) >= len(self.naming_values)

    @property
    def share_used(self) -> float:
        content = len(self.naming) + len(self.understood) + len(self.naming_nothing)
        return 1.0 if content == 0 else (len(self.naming) + len(self.understood)) / content


def question_coverage(sentence_text: str, lexicon, schema_words=()) -> Coverage:
    """Which words of a sentence name something of the databases asked, which the parser
    understands as grammar of a request, and which name nothing (``schema_words``: the
    lower-case words of the synonyms that name tables and columns)."""
    tokens = _respelt(tokenize(sentence_text), lexicon)
    value_words = set()
    coverage_literals = [t.text for t in tokens if t.pos_ == "NUM" and not t.quoted]
    value_tables = set()
    for token in _apply_lexicon([ParsedToken(t.text, t.pos_, lemma_=t.lemma_, quoted=t.quoted) for t in tokens],
                                lexicon):
        if token.value_place is not None:
            value_words.update(str(token.value_place[2]).lower().split())
            coverage_literals.append(str(token.value_place[2]))
            value_tables.add(str(token.value_place[0]))
    names = set(lexicon.names) | set(schema_words)
    coverage = Coverage(literals=coverage_literals)
    for token in tokens:
        if token.pos_ in {"PUNCT", "NUM"}:
            continue
        words = str(token.text).lower().split() if token.quoted else [token.text.lower()]
        for lower in words:
            if not any(ch.isalpha() for ch in lower):
                continue
            if "'" in lower and lower.split("'")[0] in _REQUEST_SHAPE_WORDS:
                continue  # "what's", "where's"
            if lower in ACTION_WORDS and not token.quoted:
                coverage.names_an_action = True
            written = (token.written_text or token.text) if not token.quoted else lower
            verb = verb_lemma(lower)
            if lower in value_words or singular(lower) in value_words:
                coverage.naming.append(written)
                coverage.naming_values.append(written)
            elif lower in names or singular(lower) in names or verb in names:
                coverage.naming.append(written)
            elif lower in _REQUEST_SHAPE_WORDS:
                continue
            elif lower in _UNDERSTOOD_WORDS or verb in _UNDERSTOOD_WORDS:
                coverage.understood.append(written)
            else:
                coverage.naming_nothing.append(written)
            if not token.quoted:
                for form in {lower, singular(lower)}:
                    if form in lexicon.entity_tables:
                        value_tables.update(lexicon.entity_tables[form])
                    if form in lexicon.attribute_tables:
                        coverage.column_tables[form] = sorted(lexicon.attribute_tables[form])
    coverage.tables_named = sorted(value_tables)
    lowers = [t.text.lower() for t in tokens]
    text = " ".join(lowers)
    if "how many" in text or "number of" in text or (lowers and lowers[0] == "count"):
        coverage.summaries.append("count(")
    if {"average", "mean"} & set(lowers):
        coverage.summaries.append("avg(")
    return coverage


@lru_cache(maxsize=8192)
def verb_lemma(lower: str) -> str:
    """The verb lemma of a lower-case word (the word itself when it has none); a word met
    again, in this question or a later one, is not lemmatised again."""
    from lemminflect import getLemma

    return (getLemma(lower, upos="VERB") or [lower])[0]


DEFAULT_MAX_QUESTION_LENGTH = 2000


class QuestionTooLongError(ValueError):
    """A question longer than the configured limit ([nlp] max_question_length characters)."""


def max_question_length() -> int:
    from ..platform.data_mgmt_utils import vq_obtain_config

    return vq_obtain_config().getint("nlp", "max_question_length", fallback=DEFAULT_MAX_QUESTION_LENGTH)


def parse_text_into_SVO_sub_sentences_structures(text: str, lexicon=None) -> List[List[SVOSubSentence]]:
    """For each sentence of ``text``, its sub-sentence structures.

    A question longer than the configured limit is refused before it is read:
    the work of answering grows with its length, and one worker must not be
    held by a text nobody would type as a question.
    """
    limit = max_question_length()
    if len(text) > limit:
        raise QuestionTooLongError(
            f"The question is too long to answer: {len(text)} characters, at most {limit} are read. "
            "Please ask a shorter question.")
    return [parse_sentence(sentence, lexicon=lexicon) for sentence in split_sentences(text)]
