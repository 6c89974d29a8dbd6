"""Answer-confidence policy and per-sentence answer bookkeeping of the host (stand-in).

The threshold and the retry limit come from the ``[nlp]`` section of the
configuration (``too_low_answering_confidence_threshold``,
``too_low_answering_confidence_retries``) and are read at each call. Answers
and their confidences live in the host store: a sentence's answers are the
``NLAnswer`` rows its ``is_interpreted_as`` links point at.
"""
from __future__ import annotations

import collections
import contextvars
import datetime as _dt
import math
import numbers
import threading

import sqlalchemy as sa

from ..nlp_chat_logic._standin import not_provided
from ..platform.data_mgmt_utils import host_store_engine, vq_log, vq_obtain_config

# Answering methods, recorded on each answer and shown in its rows.
METHOD_NATIVE_SVO_SRO = "native_svo_sro"
METHOD_DATASET_SET_OPERATION = "dataset_set_operation"
METHOD_DIRECT_LLM = "direct_llm"
METHOD_PANDASAI = "pandasai"
METHOD_WORKFLOW_AGENT = "workflow_agent"
METHOD_AGENTIC_PLAN_DETERMINISTIC_EXEC = "agentic_plan_deterministic_exec"
METHOD_DETERMINISTIC_PLAN = "deterministic_plan"

METHOD_TYPE_DETERMINISTIC = "deterministic"
METHOD_TYPE_PROBABILISTIC = "probabilistic"

DEFAULT_TOO_LOW_ANSWERING_CONFIDENCE_THRESHOLD = 0.5
DEFAULT_TOO_LOW_ANSWERING_CONFIDENCE_RETRIES = 1


# --------------------------------------------------------------------------- policy

def _nlp_setting(key, kind, default):
    """An [nlp] number of the configuration; ``default`` when absent or not a number."""
    text = vq_obtain_config().get("nlp", key, fallback=None)
    if text is None or not text.strip():
        return default
    try:
        value = kind(text.strip())
    except ValueError:
        vq_log(1, f"[nlp] {key} is not a number; using {default}")
        return default
    if not math.isfinite(value):
        vq_log(1, f"[nlp] {key} is not a finite number; using {default}")
        return default
    return value


def get_too_low_answering_confidence_threshold():
    """Answers below this confidence make the whole ask run again (while retries remain)."""
    return _nlp_setting("too_low_answering_confidence_threshold", float,
                        DEFAULT_TOO_LOW_ANSWERING_CONFIDENCE_THRESHOLD)


def get_too_low_answering_confidence_retries():
    """Most retries of a whole ask, and of the relation candidates of one sentence (never negative)."""
    return max(_nlp_setting("too_low_answering_confidence_retries", int,
                            DEFAULT_TOO_LOW_ANSWERING_CONFIDENCE_RETRIES), 0)


# The retry count of the answer in progress belongs to the request that runs it.
_current_answer_retries = contextvars.ContextVar("zorvane_current_answer_retries", default=0)


def set_current_answer_retries(n):
    _current_answer_retries.set(int(n))


def get_current_answer_retries():
    return _current_answer_retries.get()


# --------------------------------------------------------------------------- confidences

def _fraction(probability):
    """A match probability in percent as a confidence from 0.0 to 1.0 (0.0 when not a number)."""
    if isinstance(probability, bool) or not isinstance(probability, numbers.Real):
        return 0.0
    value = float(probability)
    if not math.isfinite(value):
        return 0.0
    return min(max(value / 100.0, 0.0), 1.0)


def _probabilities(per_entity_probabilities):
    if per_entity_probabilities is None:
        return []
    if isinstance(per_entity_probabilities, collections.abc.Mapping):
        values = per_entity_probabilities.values()
    elif isinstance(per_entity_probabilities, (str, bytes)):
        return []
    else:
        try:
            values = list(per_entity_probabilities)
        except TypeError:
            values = [per_entity_probabilities]
    return [_fraction(v) for v in values
            if isinstance(v, numbers.Real) and not isinstance(v, bool) and math.isfinite(float(v))]


# How much of each recently parsed sentence its databases' words account for:
# sentence text -> (share of its words of subject matter that name something
# or are understood, the words that name nothing). Noted by the parser.
_coverage_lock = threading.Lock()
_coverage: "collections.OrderedDict[str, tuple]" = collections.OrderedDict()
# The sentence whose answering method is being tried on this request.
_current_sentence = contextvars.ContextVar("zorvane_current_sentence", default=None)


def current_sentence():
    """The text of the sentence whose answering method was tried last on this request (or None)."""
    return _current_sentence.get()


def note_sentence_coverage(sentence_text, share_used, words_naming_nothing=(), literals=(), summaries=(),
                           tables_named=(), column_tables=None):
    """Note how much of a sentence its databases' words account for; what a command must contain to
    use the sentence whole (its numbers and stored values, the summaries it asks for); the tables it
    names, and per word of a column it names, the tables that have such a column."""
    with _coverage_lock:
        _coverage[str(sentence_text)] = (float(share_used), list(words_naming_nothing), list(literals),
                                         list(summaries), list(tables_named), dict(column_tables or {}))
        _coverage.move_to_end(str(sentence_text))
        while len(_coverage) > 1000:
            _coverage.popitem(last=False)


def sentence_coverage(sentence_text):
    """(share used, words naming nothing, literals) noted for a sentence, or None."""
    with _coverage_lock:
        return _coverage.get(str(sentence_text))


def compute_native_svo_sro_confidence(match_probability, per_entity_probabilities=None):
    """Confidence of a native answer from its sentence match probability (percent).

    A sentence is mapped only as well as its weakest term: when the matched
    entities' own probabilities (percent, a list or a mapping of them) are
    given, the result is the mean of the sentence's and the weakest entity's.
    How much of its sentence the answer used is judged when the confidence
    is stamped on the recorded answer (``stamp_nlanswer_confidence``).
    """
    confidence = _fraction(match_probability)
    entities = _probabilities(per_entity_probabilities)
    if entities:
        confidence = (confidence + min(entities)) / 2.0
    return round(confidence, 4)


# --------------------------------------------------------------------------- attempts

_attempts_lock = threading.Lock()
_attempts = collections.deque(maxlen=1000)


def log_answering_method_attempt(method, sentence_text):
    """Note that ``method`` is about to be tried on ``sentence_text``."""
    _current_sentence.set(sentence_text)
    with _attempts_lock:
        _attempts.append((method, sentence_text, _dt.datetime.now(_dt.timezone.utc)))
    vq_log(2, "Answering method attempt:", method, sentence_text)


def answering_method_attempts():
    """The latest attempts, oldest first: (method, sentence text, UTC time)."""
    with _attempts_lock:
        return list(_attempts)


# --------------------------------------------------------------------------- per-sentence answers

def _tables():
    from .. import models

    return (models.NLAnswer.__table__, models.is_interpreted_as.__table__,
            models.connects_via_db_connection.__table__)


def get_nlanswer_eids_for_nlsentence(eid):
    """The eids of the sentence's answers, in the order they were recorded."""
    _, link, _ = _tables()
    with host_store_engine().connect() as conn:
        rows = conn.execute(sa.select(link.c.eid_to).where(link.c.eid_from == eid).order_by(link.c.eid_to))
        return [row[0] for row in rows]


def nlsentence_has_nlanswers(eid):
    return bool(get_nlanswer_eids_for_nlsentence(eid))


def get_best_confidence_for_nlsentence(eid):
    """The highest confidence among the sentence's answers; None when none has one."""
    answer, link, _ = _tables()
    statement = (sa.select(sa.func.max(answer.c.answer_confidence))
                 .join(link, link.c.eid_to == answer.c.eid).where(link.c.eid_from == eid))
    with host_store_engine().connect() as conn:
        return conn.execute(statement).scalar()


def clear_nlanswers_for_nlsentence(eid, keep_nlanswer_eids=None):
    """Delete the sentence's answers except the kept ones; answers the number deleted.

    An answer another sentence also points at loses only this sentence's link.
    """
    answer, link, connector_link = _tables()
    keep = list(keep_nlanswer_eids or [])
    with host_store_engine().begin() as conn:
        mine = sa.select(link.c.eid_to).where(link.c.eid_from == eid)
        if keep:
            mine = mine.where(link.c.eid_to.not_in(keep))
        eids = [row[0] for row in conn.execute(mine)]
        if not eids:
            return 0
        conn.execute(sa.delete(link).where(link.c.eid_from == eid, link.c.eid_to.in_(eids)))
        still_linked = {row[0] for row in conn.execute(sa.select(link.c.eid_to).where(link.c.eid_to.in_(eids)))}
        orphans = [e for e in eids if e not in still_linked]
        if orphans:
            conn.execute(sa.delete(connector_link).where(connector_link.c.eid_from.in_(orphans)))
            conn.execute(sa.delete(answer).where(answer.c.eid.in_(orphans)))
        return len(orphans)


def _literal_in(literal, command):
    text = str(literal).lower()
    if text.replace(".", "", 1).isdigit():
        # A number is used when the command compares or limits with it ("100", "100.0", "2018-01-01").
        import re

        return re.search(r"(?<![\d.])" + re.escape(text) + r"(?![\d])", command) is not None
    return text in command


def _confidence_of_command(nlanswer_eid, answer_confidence):
    """The confidence of a native answer from the share of its sentence it used.

    An answer is only as good as the share of the question it used: when words of its sentence
    named nothing the answer could use, or its command leaves out a number or a stored value of the
    sentence (a comparison or a filter dropped), a summary it asked for, sums keys, reads a table
    nothing asked for or pairs tables no relation joins, the confidence is scaled by the share used
    and kept below the retry threshold, so a partial answer is never shown as a confident one."""
    answer, _, _ = _tables()
    with host_store_engine().connect() as conn:
        row = conn.execute(sa.select(answer.c.nl_sentence, answer.c.db_query_string)
                           .where(answer.c.eid == nlanswer_eid)).first()
    if row is None or not (row.db_query_string or "").strip():
        return answer_confidence
    noted = sentence_coverage(row.nl_sentence)
    if noted is None or len(noted) < 6:
        return answer_confidence
    share_used, _, literals, summaries, tables_named, column_tables = noted
    command = " ".join(str(row.db_query_string).split()).lower()
    missing = [literal for literal in literals if not _literal_in(literal, command)]
    missing += [summary for summary in summaries if summary not in command]
    from ..nlp_chat_logic.query_execution import tables_not_joined

    missing += _keys_summed(command) + _tables_not_asked_for(command, tables_named, column_tables)
    missing += tables_not_joined(command)
    if not missing and share_used >= 1.0:
        return answer_confidence
    used = share_used * (1.0 - len(missing) / (len(literals) + len(summaries) + len(missing) + 1.0))
    return round(min(float(answer_confidence) * used, get_too_low_answering_confidence_threshold() * 0.9), 4)


def _keys_summed(command):
    """Sums and averages of key columns ("sum(invoice.invoiceid)"): numbers that mean nothing."""
    import re

    return [m.group(0) for m in re.finditer(r"\b(?:sum|avg)\(\s*[\w\".]*?(?:id|_id|eid)\"?\s*\)", command)]


def _tables_not_asked_for(command, tables_named, column_tables):
    """Tables of the command's FROM list that nothing of the sentence asked for: not named by a
    word or a value, nor the only one of the named ones with a column the sentence names."""
    import re

    match = re.search(r"\bfrom\b(.*?)(?:\bwhere\b|\bgroup\s+by\b|\border\s+by\b|\blimit\b|$)", command)
    if not match:
        return []
    named = {t.lower() for t in tables_named}
    if not named:
        return []
    found = []
    for part in match.group(1).split(","):
        words = part.strip().split()
        if not words:
            continue
        table = words[0].strip('"`[]').lower()
        if table in named:
            continue
        justified = any(table in {t.lower() for t in tables} and not named & {t.lower() for t in tables}
                        for tables in column_tables.values())
        if not justified:
            found.append(table)
    return found


def stamp_nlanswer_confidence(nlanswer_eid, answer_confidence=None, answering_method_type=None,
                              answering_method=None):
    """Store the confidence and the answering method on an answer; True when it exists."""
    answer, _, _ = _tables()
    if answer_confidence is not None and answering_method == METHOD_NATIVE_SVO_SRO:
        answer_confidence = _confidence_of_command(nlanswer_eid, answer_confidence)
    values = {
        "answer_confidence": None if answer_confidence is None else float(answer_confidence),
        "answering_method_type": answering_method_type,
        "answering_method": answering_method,
    }
    with host_store_engine().begin() as conn:
        done = conn.execute(sa.update(answer).where(answer.c.eid == nlanswer_eid).values(**values))
        return done.rowcount > 0


# --------------------------------------------------------------------------- agent accounting

def _unit_setting(key, default):
    return min(max(_nlp_setting(key, float, default), 0.0), 1.0)


def get_llm_default_confidence():
    """Confidence of an answer the chat model gave without tools ([nlp] llm_default_confidence)."""
    return _unit_setting("llm_default_confidence", 0.6)


def _is_empty_answer(answer):
    if answer is None:
        return True
    if isinstance(answer, str):
        return not answer.strip()
    if hasattr(answer, "empty") and isinstance(getattr(answer, "empty"), bool):
        return answer.empty
    if isinstance(answer, (list, tuple, set, dict)):
        return not answer
    return False


def compute_pandasai_confidence(answer, answer_dict):
    """A dataframe answer's confidence: the configured level, 0.0 for an empty or error-like answer."""
    if _is_empty_answer(answer):
        return 0.0
    if isinstance(answer, str) and "because of the following error:" in answer:
        return 0.0
    return _unit_setting("pandasai_default_confidence", 0.7)


def compute_combined_confidence(plan_conf, exec_conf):
    """A plan is only as good as its execution: the product, kept within 0.0 to 1.0."""
    def unit(value):
        try:
            value = float(value)
        except (TypeError, ValueError):
            return 0.0
        return min(max(value, 0.0), 1.0) if math.isfinite(value) else 0.0

    return round(unit(plan_conf) * unit(exec_conf), 4)


# The user serving the current request (set by the host's request handling).
_current_request_user = contextvars.ContextVar("zorvane_current_request_user", default=None)
_sentence_users_lock = threading.Lock()
_sentence_users: dict = {}


def stamp_nlsentence_user(nlsentence_eid=None, username=None):
    """Remembers which user asked a sentence (kept in memory by the stand-in)."""
    if nlsentence_eid is None or not username:
        return
    with _sentence_users_lock:
        _sentence_users[nlsentence_eid] = str(username)


def nlsentence_user(nlsentence_eid):
    with _sentence_users_lock:
        return _sentence_users.get(nlsentence_eid)
