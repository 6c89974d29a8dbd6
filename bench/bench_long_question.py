"""A question as long as the host lets a user type (2,000 characters) whose words
name nothing in the database, "alpha beta alpha beta ...", asked as a whole ask
on the sample database, beside a question of a tenth of its length. Each word
must cost about the same whatever the question's length.

    python3 dev.py bench -k long_question

Target: the 2,000-character question under 2 s.
"""

import pytest

from zorvane.modules.nlp.nlp_chat_logic import question_answering as qa

LIMIT = 2000


def repeated_words(characters, prefix=""):
    words = []
    while len(prefix + " ".join(words + ["alpha"])) <= characters:
        words.append("beta" if len(words) % 2 else "alpha")
    return prefix + " ".join(words)


@pytest.fixture(autouse=True)
def in_tmp(tmp_path, monkeypatch):
    # The knowledge data lake of each ask is written under the working folder.
    monkeypatch.chdir(tmp_path)


# Without a word of the database the ask is told plainly that nothing matches;
# after one ("list the customers ...") every word goes through the conversion.
@pytest.mark.parametrize("prefix", ["", "list the customers "], ids=["names nothing", "after a table"])
@pytest.mark.parametrize("characters", [LIMIT // 10, LIMIT])
def test_long_question(benchmark, characters, prefix):
    question = repeated_words(characters, prefix)
    qa.ask_question(question, reuse_existing_db_query_sentences=False)
    benchmark.group = "long question"
    benchmark.extra_info["characters"] = len(question)
    benchmark.pedantic(lambda: qa.ask_question(question, reuse_existing_db_query_sentences=False), rounds=3,
                       iterations=1)
