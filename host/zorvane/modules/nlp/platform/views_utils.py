"""Logging and view helpers of the host (stand-in)."""
import logging

_logger = logging.getLogger("zorvane.nlp")

# Numeric host levels: 1 is the summary level, 1.5 and above are detail.
_LEVELS = {1: logging.INFO}


def vq_log(level, *parts, text_color=None):
    """Write one log line made of ``parts`` (kept as given, joined by blanks)."""
    py_level = _LEVELS.get(level, logging.DEBUG)
    if not _logger.isEnabledFor(py_level):
        return
    _logger.log(py_level, " ".join(str(p) for p in parts), extra={"vq_level": level, "vq_parts": parts, "text_color": text_color})


def add_nodes_to_cause_effect_elements(nodes_df, graph, *args, orientation="top to bottom", **kwargs):
    """Put every entity type of the node table into ``graph`` and join each row's pair.

    The first column of the node table holds the subject entity type, the
    column holding "OBJECT" in its name the object; other columns are ignored.
    """
    columns = list(nodes_df.columns)
    subject_col = next((c for c in columns if "SUBJECT" in str(c).upper()), columns[0])
    object_col = next((c for c in columns if "OBJECT" in str(c).upper()), columns[-1])
    for subject, obj in zip(nodes_df[subject_col].tolist(), nodes_df[object_col].tolist()):
        graph.add_node(subject)
        graph.add_node(obj)
        graph.add_edge(subject, obj)
    return graph
