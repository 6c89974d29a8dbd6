"""Colloquial phrasing helpers of the host (stand-in)."""
import contextvars
import threading

from ..platform.views_utils import vq_log

# Delimit texts of the chat that could not be applied to a later sentence,
# newest last; the chat view shows them to the user as "not applied".
_unapplied_delimit_texts: list = []
_unapplied_lock = threading.Lock()

# Colloquial interpretations of terms of the sentence being answered.
_colloquial_SVO_structures = contextvars.ContextVar("zorvane_colloquial_SVO_structures", default=None)


def text_for_llm(text):
    return text


def note_unapplied_delimit_texts(texts):
    """Take note of delimit texts that could not be combined with a sentence."""
    texts = [str(t) for t in (texts or []) if str(t).strip()]
    if not texts:
        return
    with _unapplied_lock:
        for text in texts:
            if text not in _unapplied_delimit_texts:
                _unapplied_delimit_texts.append(text)
    vq_log(1, "Delimits not applied to this sentence:", texts)


def unapplied_delimit_texts():
    """The delimit texts noted so far (a copy)."""
    with _unapplied_lock:
        return list(_unapplied_delimit_texts)


def clear_unapplied_delimit_texts():
    with _unapplied_lock:
        _unapplied_delimit_texts.clear()


def current_colloquial_SVO_structures():
    """Sub-sentence structures of the colloquial terms of the current sentence (none known here)."""
    return list(_colloquial_SVO_structures.get() or [])


def set_sentence_context(structures):
    return _colloquial_SVO_structures.set(structures)


def reset_sentence_context(token):
    _colloquial_SVO_structures.reset(token)
