"""Semantic schema matcher of the host (stand-in): off unless configured.

When switched on (``[nlp] semantic_matching = true``) it compares word stems,
so plural and singular forms, word order and the schema's "_" spelling do
not matter; it is deterministic and needs no model.
"""
from difflib import SequenceMatcher

from ..platform.data_mgmt_utils import vq_obtain_config

# Below this similarity (0-100) a candidate is not offered at all.
MINIMUM_PROBABILITY = 60


def semantic_matching_is_enabled():
    return vq_obtain_config().getboolean("nlp", "semantic_matching", fallback=False)


def _stem(word):
    """The singular of a regular English plural ("categories", "boxes", "dates")."""
    if len(word) <= 3 or not word.endswith("s") or word.endswith("ss"):
        return word
    if word.endswith("ies"):
        return word[:-3] + "y"
    if word.endswith(("sses", "xes", "zes", "ches", "shes")):
        return word[:-2]
    return word[:-1]


def _stems(text):
    return [_stem(w) for w in str(text).replace("_", " ").lower().split()]


def _normalized(text):
    return " ".join(_stems(text))


def _similarity(term, text):
    """0-100: shared stems weigh most, character similarity breaks the rest."""
    a, b = _stems(term), _stems(text)
    if not a or not b:
        return 0
    shared = len(set(a) & set(b)) / len(set(a) | set(b))
    chars = SequenceMatcher(None, " ".join(sorted(a)), " ".join(sorted(b))).ratio()
    return round(100 * max(shared, chars))


def term_names_a_schema_attribute(term, attributes_table):
    """True when the term spells an attribute's name or label (stems compared)."""
    if attributes_table is None or len(attributes_table) == 0 or not isinstance(term, str):
        return False
    wanted = _normalized(term)
    for column in ("ENTITY_ATTR_NAME", "ENTITY_ATTR_NAME_LOCALE"):
        if column in attributes_table.columns and any(
                isinstance(v, str) and _normalized(v) == wanted for v in attributes_table[column]):
            return True
    return False


def find_semantic_entity_type_matches(term, entity_types_table, synonyms_table):
    """[(entity type name, label, probability 0-100)], best first."""
    if entity_types_table is None or len(entity_types_table) == 0:
        return []
    texts_by_name = {}
    for name, label in zip(entity_types_table["ENTITY_TYPE_NAME"], entity_types_table["ENTITY_TYPE_NAME_LOCALE"]):
        texts_by_name.setdefault(name, [label, [name, label]])
    if synonyms_table is not None and len(synonyms_table):
        typed = synonyms_table[synonyms_table["keyword_type"].isin(["entity_type", ""])]
        for name, synonym in zip(typed["term"], typed["synonym"]):
            if name in texts_by_name:
                texts_by_name[name][1].append(synonym)
    matches = []
    for name, (label, texts) in texts_by_name.items():
        probability = max(_similarity(term, t) for t in texts if isinstance(t, str))
        if probability >= MINIMUM_PROBABILITY:
            matches.append((name, label, probability))
    matches.sort(key=lambda m: -m[2])  # stable: table order among equals
    return matches


def find_semantic_attribute_matches(term, candidate_attribute_rows, synonyms_table):
    """[(row label, probability 0-100)], best first."""
    if candidate_attribute_rows is None or len(candidate_attribute_rows) == 0:
        return []
    matches = []
    for row_label, row in candidate_attribute_rows.iterrows():
        texts = [row.get("ENTITY_ATTR_NAME"), row.get("ENTITY_ATTR_NAME_LOCALE")]
        probability = max((_similarity(term, t) for t in texts if isinstance(t, str)), default=0)
        if probability >= MINIMUM_PROBABILITY:
            matches.append((row_label, probability))
    matches.sort(key=lambda m: -m[1])
    return matches
