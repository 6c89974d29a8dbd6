"""Answer a question from the sample database (or any configured database).

    python3 dev.py ask "list the customers in Paris"
    python3 dev.py ask --verbose "show the 5 most expensive products"
    python3 dev.py ask --connect geo "cities in texas"

Prints, per sentence, the connector chosen, the composed SQL and the result
table. A question that cannot be mapped onto the database is said so.
"""
from __future__ import annotations

import argparse
import logging
import sys
import warnings


def _connect_url(name):
    from zorvane.modules.nlp.platform import data_mgmt_utils as dm
    from zorvane.modules.nlp.platform import sample_geo_db, sample_music_db

    builders = {"music": sample_music_db.build_music_database, "geo": sample_geo_db.build_geo_database}
    if name not in builders:
        return name
    path = dm.zorvane_home() / f"{name}.db"
    if not path.exists():
        builders[name](f"sqlite:///{path}")
    return f"sqlite:///{path}"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("question", nargs="+", help="the question, in English")
    parser.add_argument("--database", help="SQLAlchemy URL of the data to ask (default: the bundled sample database)")
    parser.add_argument("--connect", metavar="URL",
                        help="ask a database through a connector of its own, as a user who connected it does: a "
                             "SQLAlchemy URL, or music / geo for the other bundled databases")
    parser.add_argument("--verbose", "-v", action="count", default=0, help="show the core's log (-vv for detail)")
    parser.add_argument("--max-rows", type=int, default=20, help="rows of each result to print")
    parser.add_argument("--html", metavar="FILE", help="also write the rendered answer views to FILE")
    args = parser.parse_args(argv)

    if args.database:
        import os

        os.environ["ZORVANE_DATABASE_URL"] = args.database
    logging.basicConfig(level=logging.ERROR, format="%(message)s")
    if not args.verbose:
        # Library deprecation notes are of no use to someone asking a question.
        warnings.filterwarnings("ignore")
    if args.verbose:
        logging.getLogger("zorvane.nlp").setLevel(logging.INFO if args.verbose == 1 else logging.DEBUG)

    from zorvane.modules.nlp.nlp_chat_logic.question_answering import answer_question, connector_name

    question = " ".join(args.question)
    if not args.connect:
        return whole_ask(question, args)
    entity = connector = None
    if args.connect:
        from types import SimpleNamespace

        from zorvane.modules.nlp.nlp_chat_logic.question_answering import AskEntity

        url = _connect_url(args.connect)
        connector = SimpleNamespace(eid=-1, name=args.connect, database_url=url, database_alias=args.connect,
                                    database_name=args.connect)
        # The chat's scope is that database alone.
        entity = AskEntity(nl_sentence_text=question, db_connector_eids=[-1], modules=[])
    try:
        answers = answer_question(question, entity, DbConnector_entity=connector)
    except Exception as exc:  # whatever failed, say it plainly instead of a traceback
        print(f"Sorry, the question could not be answered: {type(exc).__name__}: {exc}")
        return 1
    if not answers:
        print("Sorry, there is no question to answer in that text.")
        return 1
    status = 0
    for answer in answers:
        print(f"Q: {answer.sentence_text}")
        if answer.command:
            print(f"   database: {connector_name(answer.connector)}"
                  f" (match {answer.match_probability:.0f}%, {answer.command_type})")
            print("   SQL:")
            for line in answer.command.splitlines():
                if line.strip():
                    print(f"     {line.strip()}")
        if answer.answered:
            df = answer.result
            print(f"   {len(df)} row(s)" + (f" (cut at the row cap of {answer.rows_cut_at})" if answer.rows_cut_at else ""))
            if len(df):
                print("\n".join("     " + line for line in df.head(args.max_rows).to_string(index=False).splitlines()))
                if len(df) > args.max_rows:
                    print(f"     ... {len(df) - args.max_rows} more")
        else:
            status = 1
            print(f"   Sorry, I could not answer this: {answer.error}.")
            if answer.unmatched_terms:
                print(f"   Words that name nothing in the database: {', '.join(answer.unmatched_terms)}")
        print()
    return status


def whole_ask(question, args):
    """The ask answered by the core's entry point: its recorded answers, then its result."""
    import os
    from pathlib import Path

    from zorvane.modules.nlp.nlp_chat_logic.question_answering import ask_question, view_text
    from zorvane.modules.nlp.platform.data_mgmt_utils import zorvane_home

    html_path = Path(args.html).resolve() if args.html else None
    # The result tables of every ask are kept as files (the knowledge data lake) in the host's home.
    os.chdir(zorvane_home())
    try:
        outcome = ask_question(question)
    except Exception as exc:  # whatever failed, say it plainly instead of a traceback
        print(f"Sorry, the question could not be answered: {type(exc).__name__}: {exc}")
        return 1
    if html_path is not None:
        html_path.write_text(f"<!DOCTYPE html>\n<html><meta charset=\"utf-8\"><body>\n{outcome.view_content}\n"
                             "</body></html>\n", encoding="utf-8")
    print(f"Q: {question}")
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
    for df in outcome.tables:
        print(f"   {len(df)} row(s)")
        if len(df):
            print("\n".join("     " + line for line in df.head(args.max_rows).to_string(index=False).splitlines()))
            if len(df) > args.max_rows:
                print(f"     ... {len(df) - args.max_rows} more")
    if not outcome.tables:
        for line in view_text(outcome.view_content):
            print(f"   {line}")
    if html_path is not None:
        print(f"   views written to {html_path}")
    if not outcome.answers and not outcome.tables:
        print("   Sorry, I could not answer this.")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
