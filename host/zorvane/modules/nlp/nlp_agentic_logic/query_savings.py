"""Token savings of native answers (stand-in).

A native answer costs no model tokens; the host notes which answers could be
reused instead of asking a model, per action.  The stand-in keeps the notes in
memory.
"""
import threading

# Actions whose recorded native answer can stand in for a model's answer later.
SAVINGS_ELIGIBLE_ACTIONS = frozenset({"query", "learn", "chart", "summarize", "decompose", "edit", "export"})

_stamps: dict = {}
_lock = threading.Lock()


def stamp_native_query_savings(nlanswer_eid, action_to_execute=None):
    if nlanswer_eid is None:
        return None
    with _lock:
        _stamps[nlanswer_eid] = action_to_execute
    return True


def native_query_savings(nlanswer_eid):
    with _lock:
        return _stamps.get(nlanswer_eid)
