"""Answer-confidence policy and per-sentence answer bookkeeping (placeholder)."""

METHOD_NATIVE_SVO_SRO = "native_svo_sro"
METHOD_DATASET_SET_OPERATION = "dataset_set_operation"
METHOD_TYPE_DETERMINISTIC = "deterministic"

_retries = 0


def get_too_low_answering_confidence_threshold():
    return 0.5


def get_too_low_answering_confidence_retries():
    return 1


def nlsentence_has_nlanswers(eid):
    return False


def get_best_confidence_for_nlsentence(eid):
    return None


def get_nlanswer_eids_for_nlsentence(eid):
    return []


def clear_nlanswers_for_nlsentence(eid, keep_nlanswer_eids=None):
    return None


def set_current_answer_retries(n):
    global _retries
    _retries = n


def get_current_answer_retries():
    return _retries


def log_answering_method_attempt(method, sentence_text):
    return None


def compute_native_svo_sro_confidence(match_probability, per_entity_probabilities=None):
    return float(match_probability or 0) / 100.0


def stamp_nlanswer_confidence(nlanswer_eid, answer_confidence=None, answering_method_type=None, answering_method=None):
    return None
