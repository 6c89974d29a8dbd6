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


# --------------------------------------------------------------------------- views

def _with_entity_labels(df):
    """The table as a reader is shown it (see ``readable_table``); the table itself when that
    cannot be made."""
    try:
        from ..nlp_agentic_logic.confidence_reporting import current_sentence
        from ..nlp_chat_logic.initialize_SRO_schema import current_connector
        from ..nlp_chat_logic.question_answering import databases_asked, readable_table

        return readable_table(df, databases_asked(None, current_connector.get()), current_sentence())
    except Exception as exc:  # a view without labels is still a view
        vq_log(2, "Entity labels could not be added:", exc)
        return df


def vq_pretty_df(table):
    """HTML table of a DataFrame (text of anything else)."""
    import html

    if hasattr(table, "to_html"):
        return _with_entity_labels(table).to_html(index=False, border=0, classes="vq-table")
    return f"<p>{html.escape(str(table))}</p>"


def vq_initialize_views_content():
    """A new, empty view: the list of entries rendered at the end of an ask."""
    return []


def vq_append_view_content(vq_render_views_content, sentence_ask_text="", element_to_render_as_view="",
                           element_support_content="", maximum_columns_per_row=1, **extra):
    """Adds one entry (the sentence and what answers it) to a view; returns the view."""
    entry = {"sentence_ask_text": sentence_ask_text, "element_to_render_as_view": element_to_render_as_view,
             "element_support_content": element_support_content, "maximum_columns_per_row": maximum_columns_per_row}
    entry.update(extra)
    vq_render_views_content.append(entry)
    return vq_render_views_content


def vq_render_views(self, entity, vq_render_views_content=None, render_using_function=None,
                    render_using_flipping_cards=True):
    """HTML of a view: each entry's sentence (through ``render_using_function``) and its content."""
    import html

    parts = []
    for entry in vq_render_views_content or []:
        text = entry.get("sentence_ask_text", "")
        header = render_using_function(text) if render_using_function else f"<h4>{html.escape(str(text))}</h4>"
        parts.append(f"<section class=\"vq-view\">{header}{entry.get('element_to_render_as_view', '')}"
                     f"{entry.get('element_support_content', '')}</section>")
    return "\n".join(parts)


def render_results_details_header(self, details_bar_text="", background_color="", shown_by_default=True,
                                  render_vq_commands_results=True):
    """Opening of a collapsible details section (empty when results are not rendered)."""
    import html

    if not render_vq_commands_results:
        return ""
    opened = " open" if shown_by_default else ""
    style = f" style=\"background-color: {html.escape(str(background_color))}\"" if background_color else ""
    return f"<details{opened}{style}><summary>{html.escape(str(details_bar_text))}</summary>"


def render_results_details_footer(self, render_vq_commands_results=True):
    return "</details>" if render_vq_commands_results else ""
