"""Native-syntax rephrasing suggestions of the host (stand-in).

When nothing answered a sentence, the user is shown how a question the native
engine understands is usually phrased: an action verb, then the data asked
for, named as the database names it.
"""
import html

_EXAMPLE_VERBS = ("show", "list", "count")


def _entity_type_names(schema_entity_types):
    try:
        return [str(n) for n in schema_entity_types["ENTITY_TYPE_NAME_LOCALE"].tolist()]
    except (KeyError, TypeError, AttributeError):
        return []


def generate_native_syntax_alternative(sentence_text, SVO_sub_sentences_structures_in_a_sentence,
                                       schema_entity_types, locale="en"):
    """A plain rephrasing hint for the sentence, or None when there is nothing to suggest."""
    if not any(ch.isalnum() for ch in str(sentence_text or "")):
        return None
    words = {w.strip(".,;:!?").lower() for w in str(sentence_text).split()}
    names = _entity_type_names(schema_entity_types)
    mentioned = [n for n in names if n.lower() in words or n.lower().rstrip("s") in words
                 or n.lower() + "s" in words]
    target = mentioned[0] if mentioned else (names[0] if names else None)
    if target is None:
        return None
    return f"show the {target}"


def render_native_syntax_alternative_html(nlsentence_eid, native_syntax_alternative):
    """HTML of a suggestion: the rephrasing the user may try, as text."""
    return ("<div class=\"vq-suggestion\">Try asking it this way: <i>"
            f"{html.escape(str(native_syntax_alternative))}</i></div>")
