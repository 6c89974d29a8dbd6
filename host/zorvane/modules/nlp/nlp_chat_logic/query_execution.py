"""Runs the commands the answering core composed (stand-in executor).

Only single read statements are run: the core composes SELECT texts, and a
command that is anything else is refused rather than sent to a database.
"""
from __future__ import annotations

import re

import pandas as pd

from ..platform.data_mgmt_utils import _is_local_connector, vq_execute_orm, vq_execute_sql
from ..platform.views_utils import vq_log

_SELECT_RE = re.compile(r"^\s*SELECT\s", re.IGNORECASE)


class CommandRefused(ValueError):
    pass


def _single_select(command: str) -> str:
    text = (command or "").strip()
    if not _SELECT_RE.match(text):
        raise CommandRefused("only SELECT commands are run")
    # A ";" outside quoted literals would start a second statement.
    outside_literals = re.sub(r"'(?:[^']|'')*'", "''", text)
    if ";" in outside_literals.rstrip().rstrip(";"):
        raise CommandRefused("only one statement is run")
    return text.rstrip().rstrip(";")


_CLAUSE_END = r"(?:\bWHERE\b|\bGROUP\s+BY\b|\bORDER\s+BY\b|\bLIMIT\b|\bHAVING\b|$)"
_JOIN_RE = re.compile(r'("?[\w]+"?)\s*\.\s*"?[\w]+"?\s*=\s*("?[\w]+"?)\s*\.\s*"?[\w]+"?')


def _name(text):
    return text.strip().strip('"`[]').lower()


def tables_not_joined(command):
    """The tables of a composed command's FROM list that no join condition ties to the largest group
    of joined ones: listed side by side, they would pair every row with every row of the others."""
    text = " ".join(str(command or "").split())
    outside_literals = re.sub(r"'(?:[^']|'')*'", "''", text)
    match = re.search(r"\bFROM\b(.*?)" + _CLAUSE_END, outside_literals, re.IGNORECASE)
    if not match or "," not in match.group(1) or re.search(r"\bJOIN\b", match.group(1), re.IGNORECASE):
        return []
    tables = [_name(part.split()[0]) for part in match.group(1).split(",") if part.split()]
    if len(set(tables)) < 2:
        return []
    group_of = {t: {t} for t in tables}
    for left, right in _JOIN_RE.findall(outside_literals):
        left, right = _name(left), _name(right)
        if left in group_of and right in group_of and group_of[left] is not group_of[right]:
            merged = group_of[left] | group_of[right]
            for t in merged:
                group_of[t] = merged
    groups = list({id(g): g for g in group_of.values()}.values())
    if len(groups) < 2:
        return []
    largest = max(groups, key=len)
    return [t for t in dict.fromkeys(tables) if t not in largest]


def vq_execute_sentence_schema_command(entity, sentence_executable_command, sentence_executable_command_type,
                                       DbConnector_entity=None):
    """(DataFrame of the result, error text or None) of a composed SQL / ORM SQL command."""
    if sentence_executable_command_type not in ("SQL", "ORM SQL"):
        return pd.DataFrame(), f"{sentence_executable_command_type} commands are not run by this host"
    try:
        command = _single_select(sentence_executable_command)
    except CommandRefused as exc:
        vq_log(1, "Command refused:", str(exc))
        return pd.DataFrame(), str(exc)
    apart = tables_not_joined(command)
    if apart:
        # No relation ties these tables to the others: run as composed, it would pair every row
        # with every row (a time-out on a few tables), and its rows would answer nothing.
        error = (f"no relation joins {', '.join(apart)} to the other tables of the question, "
                 "so it was not answered")
        vq_log(1, "Command refused:", error)
        return pd.DataFrame(), error
    if sentence_executable_command_type == "ORM SQL" and _is_local_connector(DbConnector_entity):
        _, df, _, error, _ = vq_execute_orm(None, entity, command, DbConnector_entity=DbConnector_entity)
    else:
        _, df, _, error, _ = vq_execute_sql(None, entity, command, DbConnector_entity=DbConnector_entity)
    if df is not None:
        # What the result's columns are made of (an "<entity>__eid" column may be a count of keys).
        df.attrs["command"] = command
    return df, error
