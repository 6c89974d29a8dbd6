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
from dataclasses import dataclass, field
from typing import List, Optional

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
               "oldest", "newest", "many", "much", "distinct", "different", "unique", "active"}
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


def _noun_phrases(tokens):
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
                while j < n and tokens[j].pos_ == token.pos_ and not tokens[j].quoted:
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
                modifiers.append(word)
                k += 1
            if modifiers:
                if modifiers[0].isdigit() and not any(m.lower() in _LIMIT_WORDS for m in modifiers):
                    modifiers.insert(0, "top")
                groups.append(modifiers)
            pending_modifiers = []
            # A comparison right after the term restricts it: "price above 100".
            if j < n and _starts_comparison(tokens, j):
                comparison, j = _comparison_group(tokens, j)
                groups.append(comparison)
            head.whole_entity_text = " ".join(words)
            phrases.append((" ".join(words), head, groups, "term"))
            for quality, degree in superlatives:
                phrases.append((quality, ParsedToken(quality, "ADJ", lemma_=quality.lower()), [[degree]], "term"))
            i = j
            continue
        i += 1
    return phrases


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


def _clause_structures(clause: _Clause, sentence_text: str, sub_number: int):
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
    for term, head, groups, kind in _noun_phrases(before):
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
    for term, head, groups, kind in _noun_phrases(after):
        if kind != "term":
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


def parse_sentence(sentence_text: str) -> List[SVOSubSentence]:
    """The sub-sentence structures of one sentence: the main clause first."""
    tokens = tokenize(sentence_text)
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
        for structure in _clause_structures(clause, sentence_text, len(structures)):
            if structure.type != "Sentence":
                structure.type = f"Sub Sent {len(structures)}"
            structures.append(structure)
    return structures


def parse_text_into_SVO_sub_sentences_structures(text: str) -> List[List[SVOSubSentence]]:
    """For each sentence of ``text``, its sub-sentence structures."""
    return [parse_sentence(sentence) for sentence in split_sentences(text)]
