"""Direct answers of the chat model: structured answer and its retries, fallback, recording and reuse."""
import json

import pandas as pd
import pytest
from langchain_core.language_models.fake_chat_models import GenericFakeChatModel
from langchain_core.messages import AIMessage

from zorvane.modules.nlp.nlp_agentic_logic import confidence_reporting, plan_savings

from ..scripted_models import scripted, text, tool_call


def structured(answer, has_answer, tokens=(10, 2)):
    return tool_call("RichAgentAnswer", {"answer": answer, "has_answer": has_answer}, tokens)


@pytest.fixture(autouse=True)
def no_documents(ar, monkeypatch):
    monkeypatch.setattr(ar, "documents_capability_is_available", lambda: False)


@pytest.mark.parametrize("retries, reports, calls, retry_lines", [
    (2, [False, False, False], 3, ["(attempt 1/2)", "(attempt 2/2)"]),
    (0, [False], 1, []),
    (2, [True], 1, []),
    (1, [False, True], 2, ["(attempt 1/1)"]),
])
def test_the_model_is_asked_again_while_it_reports_no_answer(ar, log, chat_model, monkeypatch, retries, reports,
                                                             calls, retry_lines):
    monkeypatch.setattr(confidence_reporting, "get_too_low_answering_confidence_retries", lambda: retries)
    model = chat_model(scripted(*[structured(f"answer {i}", r) for i, r in enumerate(reports)]))
    answer = ar.parse_and_answer_NL_asks_for_an_ask_via_llm(None, "what is a\r\nmargin?")
    assert len(model.seen) == calls
    assert f"answer {calls - 1}" in answer["answer_view_content"]
    lines = [t for t in log.texts(1) if "self-reported no answer" in t]
    assert [line[line.index("(attempt"):line.index(")") + 1] for line in lines] == retry_lines
    # The ask reaches the model as one line, its breaks simply removed.
    system, human = model.seen[0]
    assert system.content.startswith("You are answering a natural-language question inside a data analytics chat.")
    assert human.content == "what is amargin?"
    # Every call of the road is counted in one token capture.
    assert (answer["consumed_input_tokens"], answer["consumed_output_tokens"]) == (10 * calls, 2 * calls)
    assert list(answer) == ["answer_view_content", "steps_view_content", "answer_confidence", "saved_input_tokens",
                            "saved_output_tokens", "consumed_input_tokens", "consumed_output_tokens"]


def test_a_model_without_structured_output_is_asked_in_plain_text(ar, log, chat_model):
    chat_model(GenericFakeChatModel(messages=iter([AIMessage(content="A margin is a difference.")])))
    answer = ar.parse_and_answer_NL_asks_for_an_ask_via_llm(None, "what is a margin?")
    assert "<p>A margin is a difference.</p>" in answer["answer_view_content"]
    assert any(t.startswith("direct_llm structured output unavailable, falling back to plain text: ")
               for t in log.texts(1))


class _Failing(GenericFakeChatModel):
    def _generate(self, *args, **kwargs):
        raise RuntimeError("endpoint down")


def test_a_failed_call_is_shown_but_not_recorded(ar, log, chat_model, store):
    chat_model(_Failing(messages=iter([])))
    sentence = store.sentence("why did the call fail?")
    answer = ar.parse_and_answer_NL_asks_for_an_ask_via_llm(None, "why did the call fail?", entity=sentence)
    assert ("Unfortunately, I could not answer your asks, because of the following error:endpoint down"
            in answer["answer_view_content"])
    assert not [row for row in store.answers() if row["nl_sentence"] == "why did the call fail?"]


@pytest.mark.parametrize("retries, reports, recorded", [
    (0, [False], False),
    (1, [False, False], False),
    (1, [False, True], True),
])
def test_an_answer_the_model_marks_as_no_answer_is_shown_but_not_recorded(ar, log, chat_model, store, monkeypatch,
                                                                         retries, reports, recorded):
    monkeypatch.setattr(confidence_reporting, "get_too_low_answering_confidence_retries", lambda: retries)
    chat_model(scripted(*[structured(f"attempt {i}", r) for i, r in enumerate(reports)]))
    ask = f"is there an answer? {reports}"
    answer = ar.parse_and_answer_NL_asks_for_an_ask_via_llm(None, ask, entity=store.sentence(ask))
    assert f"attempt {len(reports) - 1}" in answer["answer_view_content"]
    assert bool([row for row in store.answers() if row["nl_sentence"] == ask]) == recorded


def test_without_a_model_the_no_model_text_is_shown_and_nothing_is_recorded(ar, chat_model, store):
    chat_model(None)
    sentence = store.sentence("is a model configured?")
    answer = ar.parse_and_answer_NL_asks_for_an_ask_via_llm(None, "is a model configured?", entity=sentence)
    assert ar.NLP_NO_LLM_CONFIGURED_FALLBACK in answer["answer_view_content"]
    assert answer["consumed_input_tokens"] == 0
    assert not [row for row in store.answers() if row["nl_sentence"] == "is a model configured?"]


def test_an_answer_is_recorded_stamped_and_then_reused(ar, log, chat_model, store):
    model = chat_model(scripted(structured("Revenue minus cost.", True, tokens=(30, 7))))
    sentence = store.sentence("what is profit?")
    first = ar.parse_and_answer_NL_asks_for_an_ask_via_llm(None, " what is profit? ", entity=sentence)
    [row] = [row for row in store.answers() if row["nl_sentence"] == "what is profit?"]
    assert json.loads(row["nl_answer_content_json"]) == first
    assert (row["answering_method"], row["answering_method_type"]) == ("direct_llm", "probabilistic")
    assert row["answer_confidence"] == confidence_reporting.get_llm_default_confidence() == first["answer_confidence"]
    assert (row["consumed_input_tokens"], row["consumed_output_tokens"], row["saved_input_tokens"]) == (30, 7, 0)

    again = ar.parse_and_answer_NL_asks_for_an_ask_via_llm(None, "what is profit?", entity=sentence)
    assert len(model.seen) == 1
    assert again == first
    assert log.has(f"Reusing the stored NLAnswer {row['eid']} for: what is profit?")


def test_tables_of_the_answer_are_published_and_named_on_the_record(ar, chat_model, store, monkeypatch):
    from zorvane.modules.nlp.nlp_chat_logic.named_dataset_registry import NamedDatasetRegistry, nlanswer_datasets

    def reformat(content, collected_tables=None):
        if collected_tables is not None:
            collected_tables.extend([pd.DataFrame({"a": [1]}), pd.DataFrame({"b": [2]})])
        return f"<p>{content}</p>"

    monkeypatch.setattr(ar, "vq_reformat_content_as_html", reformat)
    chat_model(scripted(structured("| a |\n|---|\n| 1 |", True)))
    registry = NamedDatasetRegistry()
    registry.append(pd.DataFrame({"x": [0]}))
    sentence = store.sentence("tabulate it")
    ar.parse_and_answer_NL_asks_for_an_ask_via_llm(None, "tabulate it", entity=sentence, LLM_SmartDataLake=registry)
    assert registry.names() == ["dataset_1", "dataset_2", "dataset_3"]
    assert registry.metadata("dataset_2")["source_method"] == "direct_llm"
    [row] = [row for row in store.answers() if row["nl_sentence"] == "tabulate it"]
    assert nlanswer_datasets(row["eid"]) == {"published": ["dataset_2", "dataset_3"], "consumed": ["dataset_1"]}


def test_a_rendered_answer_in_parts_opens_short_parts_only(ar, chat_model, monkeypatch):
    parts = ["x" * 60, "y" * 60, "z" * 10]
    monkeypatch.setattr(ar, "vq_reformat_content_as_html", lambda content, **kw: parts if content == "many" else "t")
    shown = []
    monkeypatch.setattr(ar, "render_results_details_header",
                        lambda self, shown_by_default=True, render_vq_commands_results=True:
                        shown.append(shown_by_default) or "<details>")
    chat_model(scripted(structured("many", True)))
    view = ar.parse_and_answer_NL_asks_for_an_ask_via_llm(None, "list them")["answer_view_content"]
    assert shown == [True, True, False, True]
    assert view.count("There is more: (60) rows") == 2 and "There is more: (10) rows" in view


@pytest.mark.parametrize("retrieved, grounded", [
    ("Refunds take five days.", True),
    ("Sorry, I couldn't find a relevant answer in the documents.", False),
    ("Sorry, an error occurred and the document database could not be loaded or created.", False),
    ("Sorry, the document database has not been built: sending the local documents to the embedding service is "
     "not allowed in the settings ([documents] allow_external_embeddings).", False),
    (RuntimeError("store unreadable"), False),
])
def test_only_document_text_is_put_in_front_of_the_question(ar, log, chat_model, monkeypatch, retrieved, grounded):
    def retrieve(llm_request, source_urls_filter=None, k=5):
        if isinstance(retrieved, Exception):
            raise retrieved
        return retrieved

    monkeypatch.setattr(ar, "documents_capability_is_available", lambda: True)
    monkeypatch.setattr(ar, "_retrieve_document_chunks", retrieve)
    model = chat_model(scripted(structured("five days", True)))
    ar.parse_and_answer_NL_asks_for_an_ask_via_llm(None, "how long do refunds take?")
    _, human = model.seen[0]
    if grounded:
        assert human.content == "Refunds take five days.\n\nhow long do refunds take?"
    else:
        assert human.content == "how long do refunds take?"
        [line] = [t for t in log.texts(1) if t.startswith("Could not ground direct_llm prompt in documents: ")]
        assert line.endswith(str(retrieved))
