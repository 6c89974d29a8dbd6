"""Quoting of identifiers that collide with SQL reserved words."""
import sqlite3

import pytest


@pytest.mark.parametrize(
    "identifier, expected",
    [
        ("order", '"order"'),
        ("Order", '"Order"'),
        ("ORDER", '"ORDER"'),
        ("user", '"user"'),
        ("transaction", '"transaction"'),
        ("window", '"window"'),
        ("orders", "orders"),
        ("user_id", "user_id"),
        (" order", " order"),
        ("order ", "order "),
        ("", ""),
        ("customers", "customers"),
    ],
)
def test_reserved_identifiers_are_double_quoted_case_kept(sm, identifier, expected):
    assert sm._quote_sql_identifier_if_reserved(identifier) == expected


def test_unreserved_identifier_comes_back_as_the_same_object(sm):
    name = "".join(["cust", "omers"])
    assert sm._quote_sql_identifier_if_reserved(name) is name


@pytest.mark.parametrize("value", [None, 3, 2.5, ("order",), ["order"], b"order"])
def test_non_text_comes_back_unchanged(sm, value):
    assert sm._quote_sql_identifier_if_reserved(value) is value


def test_keyword_argument_name(sm):
    assert sm._quote_sql_identifier_if_reserved(identifier_name="select") == '"select"'


def test_every_reserved_word_is_quoted(sm):
    assert len(sm._SQL_RESERVED_WORDS) == 91
    for word in sm._SQL_RESERVED_WORDS:
        assert sm._quote_sql_identifier_if_reserved(word.lower()) == f'"{word.lower()}"'


def test_quoted_reserved_names_run_in_sqlite(sm):
    """Tables and columns named like keywords are usable once quoted."""
    db = sqlite3.connect(":memory:")
    q = sm._quote_sql_identifier_if_reserved
    db.execute(f"CREATE TABLE {q('order')} ({q('group')} INTEGER, {q('user_id')} INTEGER)")
    db.execute(f"INSERT INTO {q('order')} VALUES (1, 2)")
    rows = db.execute(f"SELECT {q('order')}.{q('group')}, {q('order')}.{q('user_id')} FROM {q('order')}").fetchall()
    assert rows == [(1, 2)]
