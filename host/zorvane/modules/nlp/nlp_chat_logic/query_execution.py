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
    if sentence_executable_command_type == "ORM SQL" and _is_local_connector(DbConnector_entity):
        _, df, _, error, _ = vq_execute_orm(None, entity, command, DbConnector_entity=DbConnector_entity)
    else:
        _, df, _, error, _ = vq_execute_sql(None, entity, command, DbConnector_entity=DbConnector_entity)
    if df is not None:
        # What the result's columns are made of (an "<entity>__eid" column may be a count of keys).
        df.attrs["command"] = command
    return df, error
