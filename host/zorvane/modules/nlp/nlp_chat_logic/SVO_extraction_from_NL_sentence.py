"""Parser helpers of the host (stand-in)."""

# Part-of-speech tags that may name a subject or an object.
SUBJECTS_POS = frozenset({"NOUN", "PROPN", "PRON", "NUM", "ADJ", "X"})


def obtain_whole_entity(token):
    """(token, text of the whole named thing the token belongs to)."""
    return token, getattr(token, "whole_entity_text", None) or token.text
