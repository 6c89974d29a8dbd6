"""Answer a question from the sample database (or any configured database).

    python3 dev.py ask "list the customers in Paris"
    python3 dev.py ask --verbose "show the 5 most expensive products"

Prints, per sentence, the connector chosen, the composed SQL and the result
table. A question that cannot be mapped onto the database is said so.
"""
from __future__ import annotations

import argparse
import logging
import sys
import warnings


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("question", nargs="+", help="the question, in English")
    parser.add_argument("--database", help="SQLAlchemy URL of the data to ask (default: the bundled sample database)")
    parser.add_argument("--verbose", "-v", action="count", default=0, help="show the core's log (-vv for detail)")
    parser.add_argument("--max-rows", type=int, default=20, help="rows of each result to print")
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
    try:
        answers = answer_question(question)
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


if __name__ == "__main__":
    sys.exit(main())
