"""The stand-in parser refuses questions longer than the configured limit."""
import pytest

from zorvane.modules.nlp.nlp_chat_logic import rule_based_parser
from zorvane.modules.nlp.nlp_chat_logic.question_answering import answer_question


def test_default_limit_reads_ordinary_questions():
    assert rule_based_parser.max_question_length() == rule_based_parser.DEFAULT_MAX_QUESTION_LENGTH
    assert rule_based_parser.parse_text_into_SVO_sub_sentences_structures("list the customers in Paris")


@pytest.mark.parametrize("length, refused", [(40, False), (41, True)])
def test_questions_over_the_configured_length_are_refused(config_file, length, refused):
    config_file({"nlp": {"max_question_length": "40"}})
    question = ("list the customers " * 10)[:length]
    if refused:
        with pytest.raises(rule_based_parser.QuestionTooLongError, match=f"{length} characters, at most 40"):
            rule_based_parser.parse_text_into_SVO_sub_sentences_structures(question)
    else:
        rule_based_parser.parse_text_into_SVO_sub_sentences_structures(question)


def test_a_refused_question_is_answered_with_the_reason(config_file):
    config_file({"nlp": {"max_question_length": "20"}})
    answers = answer_question("list the customers in Paris and London")
    assert len(answers) == 1
    assert not answers[0].answered
    assert answers[0].error.startswith("The question is too long to answer: 38 characters, at most 20 are read.")
