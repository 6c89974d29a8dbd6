"""Runs the answering core's commands and renders their results (stand-in executors).

Queries run on the connector each sentence schema was composed for (the
application's own database when it names none), through the same single-SELECT
guard as the rest of the stand-in.  Results are published to the chat's data
lake (a ``NamedDatasetRegistry`` or a plain list) and added to the view.
"""
from __future__ import annotations

import html
import json
import re

import pandas as pd

from ..platform import data_mgmt_utils as dm
from ..platform.views_utils import vq_append_view_content, vq_log, vq_pretty_df
from .named_dataset_registry import NamedDatasetRegistry
from .query_execution import vq_execute_sentence_schema_command


# --------------------------------------------------------------------------- rendering helpers

def compose_view_content_for_nl_sentence(text):
    """HTML restating the sentence an entry answers."""
    return f"<div class=\"vq-nl-sentence\">{html.escape(str(text or ''))}</div>"


def _markdown_tables(text):
    """The pipe tables of a markdown text, as DataFrames (header row, separator row, data rows)."""
    tables, block = [], []
    for line in str(text).splitlines() + [""]:
        if line.strip().startswith("|"):
            block.append([cell.strip() for cell in line.strip().strip("|").split("|")])
            continue
        if len(block) >= 2 and all(set(cell) <= set(":- ") for cell in block[1]):
            header, rows = block[0], [r for r in block[2:] if len(r) == len(block[0])]
            tables.append(pd.DataFrame(rows, columns=header))
        block = []
    return tables


def vq_reformat_content_as_html(content, collected_tables=None):
    """HTML of a text, or a two-column table of a label-to-value mapping.

    With ``collected_tables`` (a list), the markdown tables of a text are
    appended to it as DataFrames.
    """
    if collected_tables is not None and isinstance(content, str):
        collected_tables.extend(_markdown_tables(content))
    if isinstance(content, dict):
        rows = "".join(f"<tr><th>{html.escape(str(k))}</th><td>{html.escape(str(v))}</td></tr>"
                       for k, v in content.items())
        return f"<table class=\"vq-details\">{rows}</table>"
    return f"<p>{html.escape(str(content if content is not None else ''))}</p>"


def render_results_header(self, entity, sentence_text):
    """The stand-in's views carry the sentence in each entry; no separate header is written."""
    return None


# --------------------------------------------------------------------------- data lake

_ENTITY_KEY_SUFFIX = "__eid"


def _entity_columns_named_by_type(df):
    """The result with each entity's key column ("customers__eid") named after its entity type ("customers")."""
    renamed = {c: c[:-len(_ENTITY_KEY_SUFFIX)] for c in df.columns
               if isinstance(c, str) and c.endswith(_ENTITY_KEY_SUFFIX) and len(c) > len(_ENTITY_KEY_SUFFIX)
               and c[:-len(_ENTITY_KEY_SUFFIX)] not in df.columns}
    return df.rename(columns=renamed) if renamed else df


def _publish(LLM_SmartDataLake, DF_DataLake, df, entity, action):
    if isinstance(LLM_SmartDataLake, NamedDatasetRegistry):
        LLM_SmartDataLake.append(df, source_method=action, source_sentence_eid=getattr(entity, "eid", None))
    elif isinstance(LLM_SmartDataLake, list):
        LLM_SmartDataLake.append(df)
    if isinstance(DF_DataLake, list):
        # One (result set, frame) pair per query: the insert of a later
        # sentence finds the entities it relates to in the frame's columns
        # named after their entity types, which hold eids.
        DF_DataLake.append((df, _entity_columns_named_by_type(df)))


def _connector_of(schema, DbConnector_entity):
    """The connector a schema's command was composed for: its first connector eid, else the given one."""
    eids = getattr(schema, "sentence_db_connector_entities", None) or []
    eid = eids[0] if eids else None
    if eid is None:
        return DbConnector_entity
    if DbConnector_entity is not None and getattr(DbConnector_entity, "eid", None) == eid:
        return DbConnector_entity
    connector, _ = dm.vq_obtain_db_connector_by_eid(eid)
    return connector or DbConnector_entity


# --------------------------------------------------------------------------- executors

def execute_query_type_commands(self, entity, action_to_execute, SRO_sentence_schemas, sentence_text,
                                sentence_doc_as_html, DbConnector_entity=None, SRO_to_SVO_match_probability=0,
                                action_specifics=None, execute_vq_commands=True, LLM_SmartDataLake=None,
                                DF_DataLake=None, SVO_structure_sequence=0, vq_render_views_content=None,
                                view_type="table", schema_relations=None, render_vq_commands_results=True):
    """(document HTML, LLM_SmartDataLake, DF_DataLake, view content, rows returned or None when nothing ran)."""
    row_count = None
    for schema in SRO_sentence_schemas or []:
        command = (getattr(schema, "sentence_executable_command", "") or "").strip()
        if not command or not execute_vq_commands:
            continue
        connector = _connector_of(schema, DbConnector_entity)
        df, error = vq_execute_sentence_schema_command(
            entity, command, getattr(schema, "sentence_executable_command_type", "SQL"), connector)
        if error is not None:
            vq_log(1, "Query failed:", error)
            content = vq_reformat_content_as_html(f"The query could not be run: {error}")
        else:
            row_count = (row_count or 0) + len(df)
            _publish(LLM_SmartDataLake, DF_DataLake, df, entity, action_to_execute)
            content = vq_pretty_df(df)
        sentence_doc_as_html = (sentence_doc_as_html or "") + content
        if vq_render_views_content is not None:
            vq_append_view_content(vq_render_views_content, sentence_ask_text=sentence_text,
                                   element_to_render_as_view=content, view_type=view_type)
    return sentence_doc_as_html, LLM_SmartDataLake, DF_DataLake, vq_render_views_content, row_count


def execute_connect_to_db_type_commands(self, entity, action_to_execute, SVO_sub_sentences_structures,
                                        sentence_doc_as_html, sentence_text, locale, action_specifics=None,
                                        execute_vq_commands=True):
    """(connector or False, its entity types, attributes, relations, document HTML)."""
    from .initialize_SRO_schema import initialize_SRO_schema_data_model_from_db

    words = [str(w) for w in (action_specifics or [])]
    for structure in SVO_sub_sentences_structures or []:
        words.extend(str(o) for o in (getattr(structure, "objects", None) or []))
    connector = next((c for c in (dm.vq_obtain_db_connector(entity, database_name=w)[0] for w in words) if c is not None), None)
    if connector is None or not execute_vq_commands:
        message = "No database of that name is configured." if connector is None else ""
        return False, None, None, None, (sentence_doc_as_html or "") + vq_reformat_content_as_html(message)
    types, attributes, relations = initialize_SRO_schema_data_model_from_db(connector, locale=locale or "en")
    note = vq_reformat_content_as_html(f"Connected to {getattr(connector, 'name', '')}.")
    return connector, types, attributes, relations, (sentence_doc_as_html or "") + note


def execute_info_type_commands(self, entity, info_request, action_specifics, objects, schema_entity_types,
                               schema_relations, schema_entity_attributes, synonyms_df=None, execute_vq_commands=True,
                               sentence_executable_command_type=None, sentence_text=None):
    """The relations and attributes of the entity types the objects name, as text; "" when none is named.

    ``info_request`` is the sentence ("explain orders") or a command ("play orders"); the objects say what
    it is about.
    """
    if not execute_vq_commands or schema_entity_types is None:
        return ""
    names = {str(n).lower(): n for n in schema_entity_types["ENTITY_TYPE_NAME"]}
    lines = []
    for obj in objects or []:
        name = names.get(str(obj).lower()) or names.get(str(obj).lower().rstrip("s"))
        if name is None:
            continue
        attrs = schema_entity_attributes[schema_entity_attributes["ENTITY_TYPE_NAME"] == name]["ENTITY_ATTR_NAME"]
        rels = schema_relations[(schema_relations["SUBJECT_ENTITY_TYPE_NAME"] == name)
                                | (schema_relations["OBJECT_ENTITY_TYPE_NAME"] == name)]
        lines.append(f"{name}: attributes {', '.join(map(str, attrs))}")
        for row in rels.itertuples(index=False):
            lines.append(f"{row.SUBJECT_ENTITY_TYPE_NAME} {row.ENTITY_RELATION_NAME} {row.OBJECT_ENTITY_TYPE_NAME}")
    return "\n".join(lines)


def execute_perform_type_commands(self, entity, action_to_execute, SRO_sentence_schemas, sentence_text,
                                  sentence_doc_as_html, schema_entity_types=None, schema_entity_attributes=None,
                                  schema_relations=None, synonyms_df=None, sentence_executable_command_type=None,
                                  locale="en", action_specifics=None, execute_vq_commands=True,
                                  LLM_SmartDataLake=None, DF_DataLake=None, SVO_structure_sequence=0,
                                  vq_render_views_content=None, always_fall_back_to_agentic_action=False):
    """The stand-in has no deterministic performers: nothing is answered here and the sentence goes on as an
    agentic action (the agents, the chat model or the no-tools notice of the fallback order)."""
    return ({}, False, "agentic_action", sentence_doc_as_html, LLM_SmartDataLake, DF_DataLake,
            vq_render_views_content)


class _InsertResult:
    def __init__(self, rowcount):
        self.rowcount = rowcount


def execute_insert_type_commands(self, entity, executable_insert_command, sentence_text, sentence_doc_as_html,
                                 execute_insert_command=True, vq_render_views_content=None):
    """The insert's result set; a prepared (not executed) insert has a row count of 0.

    A store that refuses the insert (a mandatory value left out) answers an
    empty result set; the reason is logged.
    """
    if not execute_insert_command:
        return _InsertResult(0)
    rset, error = dm.vq_execute_rql(self, entity, executable_insert_command, {}, "insert_entity_rset")
    if error is not None:
        vq_log(1, "The insert was not run:", error)
    return rset


# --------------------------------------------------------------------------- import

_IMPORTABLE_RE = re.compile(r"""["']?([^\s"'/\\]+\.(?:csv|xlsx|xls))["']?(?=[\s,;.!?]|$)""", re.IGNORECASE)


def import_dir():
    """The folder files are imported from ([host] import_dir; empty: ``imports`` in the host's home)."""
    import os

    configured = dm.vq_obtain_config().get("host", "import_dir", fallback="").strip()
    return os.path.abspath(os.path.expanduser(configured)) if configured else str(dm.zorvane_home() / "imports")


def _file_named_in(sentence_text, action_specifics):
    for text in [sentence_text, *[str(s) for s in action_specifics or []]]:
        match = _IMPORTABLE_RE.search(str(text or ""))
        if match:
            return match.group(1)
    return None


def _read_imported_file(file_name, max_rows):
    """The table of ``file_name`` in the import folder.

    The user names the file, so the kernel, not a path check, keeps the read
    inside the folder: the name has no separator, it is opened relative to the
    folder's descriptor, and a symbolic link is not followed.
    """
    import os

    folder = os.open(import_dir(), os.O_RDONLY | os.O_DIRECTORY)
    try:
        fd = os.open(file_name, os.O_RDONLY | os.O_NOFOLLOW | getattr(os, "O_CLOEXEC", 0), dir_fd=folder)
    finally:
        os.close(folder)
    with os.fdopen(fd, "rb") as handle:
        if file_name.lower().endswith(".csv"):
            return pd.read_csv(handle, nrows=max_rows)
        return pd.read_excel(handle, nrows=max_rows)


def execute_import_type_commands(self, entity, action_to_execute, sentence_text, sentence_doc_as_html,
                                 action_specifics=None, execute_vq_commands=True, results_row_limit=None,
                                 LLM_SmartDataLake=None, DF_DataLake=None):
    """(document HTML, LLM_SmartDataLake, DF_DataLake): the CSV or Excel file the sentence names, read from the
    import folder into the data lake like a query's result."""
    doc = sentence_doc_as_html or ""
    file_name = _file_named_in(sentence_text, action_specifics)
    if file_name is None:
        note = "Name the CSV or Excel file to import (for example \"import sales.csv\")."
        return doc + vq_reformat_content_as_html(note), LLM_SmartDataLake, DF_DataLake
    if not execute_vq_commands:
        return doc, LLM_SmartDataLake, DF_DataLake
    limits = [n for n in (results_row_limit, dm.max_result_rows()) if n]
    try:
        df = _read_imported_file(file_name, min(limits) if limits else None)
    except (OSError, ValueError, ImportError) as exc:
        vq_log(1, f"The file {file_name} could not be imported:", f"{type(exc).__name__}: {exc}")
        reason = "it is not in the import folder" if isinstance(exc, FileNotFoundError) else "it could not be read"
        return (doc + vq_reformat_content_as_html(f"The file {file_name} was not imported: {reason}."),
                LLM_SmartDataLake, DF_DataLake)
    _publish(LLM_SmartDataLake, DF_DataLake, df, entity, action_to_execute)
    return doc + vq_pretty_df(df), LLM_SmartDataLake, DF_DataLake


# --------------------------------------------------------------------------- tivrane

TIVRANE_NOT_AVAILABLE_TEXT = "Tivrane commands are not available in this application."


def execute_tivrane_type_commands(self, entity, action_to_execute, SVO_sub_sentences_structures_in_a_sentence,
                                  SRO_sentence_schemas, sentence_text, sentence_doc_as_html, schema_entity_types=None,
                                  schema_entity_attributes=None, schema_relations=None, synonyms_df=None,
                                  SVO_sub_sentences_structures_to_append_to_sentences=None, DbConnector_entity=None,
                                  sentence_action_specifics=None, execute_vq_commands=True, LLM_SmartDataLake=None,
                                  DF_DataLake=None, SVO_structure_sequence=0):
    """The stand-in has no tivrane module: the sentence is told so, and nothing else changes."""
    return ((sentence_doc_as_html or "") + vq_reformat_content_as_html(TIVRANE_NOT_AVAILABLE_TEXT),
            LLM_SmartDataLake, DF_DataLake, [])


# --------------------------------------------------------------------------- native answer judgement

def _extract_per_entity_probabilities(SRO_sentence_schemas):
    """Match probability of every subject and object entity type of the schemas, in order."""
    probabilities = []
    for schema in SRO_sentence_schemas or []:
        for field in ("sentence_schema_subjects", "sentence_schema_objects"):
            for inner in getattr(schema, field, None) or []:
                for element in inner or []:
                    p = getattr(element, "match_probability", None)
                    if p is not None:
                        probabilities.append(p)
    return probabilities


# A query that found no rows still answers the sentence when every term was matched this well.
TRUSTWORTHY_ZERO_ROW_MATCH_PROBABILITY = 90


def native_zero_row_result_is_trustworthy(SRO_to_SVO_match_probability, executed_SRO_sentence_schemas):
    if (SRO_to_SVO_match_probability or 0) < TRUSTWORTHY_ZERO_ROW_MATCH_PROBABILITY:
        return False
    return not any(any(inner for inner in (getattr(s, "sentence_schema_unmatched_svo_terms", None) or []))
                   for s in executed_SRO_sentence_schemas or [])


def extract_answer_from_NLAnswer(answer):
    """(answer-content dict, success flag) of a stored answer."""
    if answer is None:
        return {}, False
    try:
        content = json.loads(getattr(answer, "nl_answer_content_json", None)
                             or getattr(answer, "nl_answer_content", None) or "")
    except (TypeError, ValueError):
        return {}, False
    return (content, True) if isinstance(content, dict) else ({}, False)


# --------------------------------------------------------------------------- agent results

_FAILED_OUTPUT_RE = re.compile(r"^\s*(tool error|error|exception|traceback|no results were found)", re.IGNORECASE)


def _looks_like_failed_tool_or_query_output(text):
    return bool(_FAILED_OUTPUT_RE.match(str(text or "")))


def get_agent_intermediate_steps(messages):
    """(tool name, tool output) of every tool message of a graph run, in order."""
    steps = []
    for message in messages or []:
        if getattr(message, "type", None) == "tool":
            steps.append((getattr(message, "name", ""), getattr(message, "content", "")))
    return steps


def parse_agent_results_steps_as_html(steps):
    items = []
    for step in steps or []:
        name, output = (step if isinstance(step, (tuple, list)) and len(step) == 2 else ("", step))
        items.append(f"<li><b>{html.escape(str(name))}</b>: {html.escape(str(output))}</li>")
    return f"<ol class=\"vq-agent-steps\">{''.join(items)}</ol>" if items else ""


def obtain_final_step_result_from_agent_results(steps):
    if not steps:
        return ""
    last = steps[-1]
    return last[1] if isinstance(last, (tuple, list)) and len(last) == 2 else last


def _as_list(value):
    """Models give a single citation or follow-up as a bare value."""
    if not value:
        return []
    return list(value) if isinstance(value, (list, tuple)) else [value]


def extract_results_from_langgraph_agent_messages(messages, final_step_result):
    """(answer, success, citations, confidence, follow-ups, final step result, has-answer flag).

    A run that ended on a tool's output (a tool whose answer goes to the user
    as it is) answers with that output: the database-ask tool's JSON object as
    a mapping ("llm_response" its text), any other output as text.  Otherwise
    the answer is the arguments of the last "submit_final_answer" call when
    there is one, else the text of the last AI message.
    """
    messages = list(messages or [])
    if (messages and getattr(messages[-1], "type", None) == "tool"
            and getattr(messages[-1], "name", None) != "submit_final_answer"):
        return _direct_tool_answer(messages[-1].content, final_step_result)
    for message in reversed(list(messages or [])):
        for call in getattr(message, "tool_calls", None) or []:
            if call.get("name") == "submit_final_answer":
                args = call.get("args") or {}
                has_answer = bool(args.get("has_answer", False))
                return (args.get("answer", ""), True, _as_list(args.get("citations")),
                        float(args.get("confidence", 0.0) or 0.0), _as_list(args.get("follow_ups")),
                        final_step_result, has_answer)
    for message in reversed(list(messages or [])):
        if getattr(message, "type", None) == "ai" and getattr(message, "content", ""):
            return message.content, True, [], 0.0, [], final_step_result, True
    return "", False, [], 0.0, [], final_step_result, False


def _direct_tool_answer(content, final_step_result):
    """The model states no confidence for a tool's output it passed on: the host's
    confidence of a model's answer stands in for it."""
    from ..nlp_agentic_logic.confidence_reporting import get_llm_default_confidence

    text = content if isinstance(content, str) else str(content or "")
    try:
        answer = json.loads(text)
    except ValueError:
        answer = None
    if isinstance(answer, dict) and "llm_response" in answer:
        has_answer = bool(answer.get("has_answer", True)) and bool(str(answer["llm_response"]).strip())
    else:
        answer = text
        has_answer = bool(text.strip()) and not _looks_like_failed_tool_or_query_output(text)
    confidence = get_llm_default_confidence() if has_answer else 0.0
    return answer, bool(has_answer or isinstance(answer, dict)), [], confidence, [], final_step_result, has_answer


def render_enriched_agent_answer(self, entity, answer_view_content, final_step_result):
    return answer_view_content


# --------------------------------------------------------------------------- chat model

# A chat model set by the application (tests set a langchain-core fake chat
# model); when none is set, the [LLM] configuration decides.
_chat_llm = {"llm": None, "type": None}


def set_chat_llm(llm, llm_type="fake"):
    _chat_llm["llm"], _chat_llm["type"] = llm, (llm_type if llm is not None else None)


def _configured_chat_llm():
    """(chat model, provider type) of an OpenAI-compatible endpoint named in [LLM], else (None, None).

    The key is never written in the configuration: ``api_key_env`` names the
    environment variable that holds it (none is needed by most local servers).
    """
    config = dm.vq_obtain_config()
    base_url = config.get("LLM", "openai_compatible_base_url", fallback="").strip()
    model = config.get("LLM", "model", fallback="").strip()
    if not base_url or not model:
        return None, None
    from langchain_openai import ChatOpenAI

    timeout = config.getfloat("LLM", "request_timeout_seconds", fallback=120.0)
    llm = ChatOpenAI(base_url=base_url, model=model, api_key=_endpoint_key(config), temperature=0, timeout=timeout)
    return llm, "openai_compatible"


def _endpoint_key(config):
    import os

    key_variable = config.get("LLM", "api_key_env", fallback="OPENAI_API_KEY").strip() or "OPENAI_API_KEY"
    return os.environ.get(key_variable) or "not-needed"


def obtain_embeddings():
    """The embedding function of the OpenAI-compatible endpoint named in [LLM], or None when none is named.

    The model is ``embedding_model`` (empty: the library's default model).  The
    texts are sent as they are: counting their tokens first would make the
    library fetch a tokenizer from the internet, and such a server takes text.
    """
    config = dm.vq_obtain_config()
    base_url = config.get("LLM", "openai_compatible_base_url", fallback="").strip()
    if not base_url:
        return None
    from langchain_openai import OpenAIEmbeddings

    model = config.get("LLM", "embedding_model", fallback="").strip()
    timeout = config.getfloat("LLM", "request_timeout_seconds", fallback=120.0)
    return OpenAIEmbeddings(base_url=base_url, api_key=_endpoint_key(config), check_embedding_ctx_length=False,
                            timeout=timeout, **({"model": model} if model else {}))


def obtain_chat_llm():
    """(chat model, whether one is configured, provider type); (None, False, None) when none is."""
    if _chat_llm["llm"] is not None:
        return _chat_llm["llm"], True, _chat_llm["type"]
    llm, llm_type = _configured_chat_llm()
    return llm, llm is not None, llm_type


def obtain_pandasai_llm():
    """(chat model for the dataframe-question library, whether one is configured)."""
    llm, configured, _ = obtain_chat_llm()
    return llm, configured
