"""Answer a question from the sample database (or any database) as the application answers an ask.

    python3 dev.py ask "list the customers in Paris"
    python3 dev.py ask --verbose "show the 5 most expensive products"
    python3 dev.py ask --connect geo "cities in texas"
    python3 dev.py ask --database sqlite:///path/to/other.db "list the tables' rows"

Every question goes through the whole ask: it is stored as a sentence and
answered by the core's entry point, which records its answers. Prints the
answers (confidence, answering method, command) and the result table; a
question that names nothing in the database is said so.
"""
from __future__ import annotations

import argparse
import difflib
import logging
import sys
import warnings

BUNDLED = ("music", "geo")


class UserError(Exception):
    """A problem with what was typed, said to the user as it is."""


def _bundled_url(name):
    from zorvane.modules.nlp.platform import data_mgmt_utils as dm
    from zorvane.modules.nlp.platform import sample_geo_db, sample_music_db

    builders = {"music": sample_music_db.build_music_database, "geo": sample_geo_db.build_geo_database}
    path = dm.zorvane_home() / f"{name}.db"
    if not path.exists():
        builders[name](f"sqlite:///{path}")
    return f"sqlite:///{path}"


def checked_url(text, option):
    """The SQLAlchemy URL of a database to ask; refuses what would not reach one (a URL that does not
    parse, a SQLite file that is not there: opening it would create an empty database)."""
    import sqlalchemy as sa

    try:
        url = sa.engine.make_url(text)
    except Exception:  # whatever the parser says, the text is no URL
        raise UserError(f"{option} {text!r} is not a database URL (for example sqlite:///path/to/file.db)")
    if url.get_backend_name() == "sqlite":
        from pathlib import Path

        database = url.database or ""
        if database in ("", ":memory:") or database.startswith("file:"):
            return text
        if not Path(database).is_file():
            raise UserError(f"there is no SQLite database at {database} ({option} {text})")
    return text


def connect_url(name):
    """The URL --connect asks: a bundled database by its name, or a URL."""
    if name in BUNDLED:
        return _bundled_url(name)
    if "://" not in name:
        close = difflib.get_close_matches(name.lower(), BUNDLED, n=1)
        hint = f"did you mean {close[0]!r}? " if close else ""
        raise UserError(f"no bundled database is called {name!r}: {hint}--connect takes "
                        f"{' or '.join(BUNDLED)}, or a database URL")
    return checked_url(name, "--connect")


def main(argv=None):
    parser = argparse.ArgumentParser(prog="dev.py ask", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("question", nargs="+", help="the question, in English")
    parser.add_argument("--database", metavar="URL",
                        help="SQLAlchemy URL of the data to ask as the application's own (default: the bundled "
                             "sample database)")
    parser.add_argument("--connect", metavar="URL",
                        help="ask a database through a connector of its own, as a user who connected it does: a "
                             "SQLAlchemy URL, or music / geo for the other bundled databases")
    parser.add_argument("--verbose", "-v", action="count", default=0, help="show the core's log (-vv for detail)")
    parser.add_argument("--max-rows", type=int, default=20, help="rows of each result to print")
    parser.add_argument("--html", metavar="FILE", help="also write the rendered answer views to FILE, as a web page")
    args = parser.parse_args(argv)

    logging.basicConfig(level=logging.ERROR, format="%(message)s")
    if not args.verbose:
        # Library deprecation notes are of no use to someone asking a question.
        warnings.filterwarnings("ignore")
    if args.verbose:
        logging.getLogger("zorvane.nlp").setLevel(logging.INFO if args.verbose == 1 else logging.DEBUG)
    try:
        if args.database:
            import os

            os.environ["ZORVANE_DATABASE_URL"] = checked_url(args.database, "--database")
        connector = None
        if args.connect:
            from zorvane.modules.nlp.nlp_chat_logic.question_answering import connected_database

            connector = connected_database(args.connect, connect_url(args.connect))
    except UserError as exc:
        print(f"Sorry, {exc}.")
        return 2
    return whole_ask(" ".join(args.question), args, connector)


def _distinct(tables):
    """The result tables, each once: a table published twice in one ask (a summary and its rows,
    two sentences answered by one query) is printed once."""
    kept = []
    for df in tables:
        if any(df is other or (list(df.columns) == list(other.columns) and df.equals(other)) for other in kept):
            continue
        kept.append(df)
    return kept


def _page(question, fragment):
    import html

    return (f"<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            f"<title>{html.escape(question)}</title>\n</head>\n<body>\n<h1>{html.escape(question)}</h1>\n"
            f"{fragment}\n</body>\n</html>\n")


def whole_ask(question, args, connector=None):
    """The ask answered by the core's entry point: its recorded answers, then its result."""
    import contextlib
    import os
    from pathlib import Path

    from zorvane.modules.nlp.nlp_chat_logic.module_scope import chat_scope
    from zorvane.modules.nlp.nlp_chat_logic.question_answering import (
        ask_question, databases_asked, readable_table, view_text)
    from zorvane.modules.nlp.platform.data_mgmt_utils import zorvane_home

    html_path = Path(args.html).resolve() if args.html else None
    # The result tables of every ask are kept as files (the knowledge data lake) in the host's home.
    os.chdir(zorvane_home())
    # A connected database is the chat's only one, as for a user who connected it.
    scope = chat_scope([connector.eid], modules=[]) if connector is not None else contextlib.nullcontext()
    try:
        with scope:
            outcome = ask_question(question, DbConnector_entity=connector)
            urls = databases_asked(None, connector)
    except Exception as exc:  # whatever failed, say it plainly instead of a traceback
        print(f"Sorry, the question could not be answered: {exc}")
        return 1
    if html_path is not None:
        html_path.write_text(_page(question, outcome.view_content), encoding="utf-8")
    print(f"Q: {question}")
    if connector is not None:
        print(f"   database: {connector.name}")
    for answer in outcome.answers:
        confidence = "none" if answer.answer_confidence is None else f"{answer.answer_confidence:.2f}"
        method = answer.answering_method or "unknown method"
        if answer.answering_method_type:
            method += f", {answer.answering_method_type}"
        about = f" for \"{answer.nl_sentence}\"" if answer.nl_sentence and answer.nl_sentence != question else ""
        print(f"   answer {answer.eid}{about}: confidence {confidence} ({method})")
        if answer.db_query_string:
            print(f"   {answer.db_query_dialect or 'command'}:")
            for line in answer.db_query_string.splitlines():
                if line.strip():
                    print(f"     {line.strip()}")
    tables = _distinct(outcome.tables)
    sentences = [a.nl_sentence for a in outcome.answers if a.nl_sentence]
    for df in tables:
        df = readable_table(df, urls, sentences[0] if len(set(sentences)) == 1 else None)
        print(f"   {len(df)} row(s)")
        if len(df):
            print("\n".join("     " + line for line in df.head(args.max_rows).to_string(index=False).splitlines()))
            if len(df) > args.max_rows:
                print(f"     ... {len(df) - args.max_rows} more")
    if not tables:
        for line in view_text(outcome.view_content):
            print(f"   {line}")
    if html_path is not None:
        print(f"   views written to {html_path}")
    if not outcome.answers and not tables:
        if not view_text(outcome.view_content):
            print("   Sorry, I could not answer this.")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
