"""The classes and tool objects the body creates: final-answer protocol, small tools, adapters."""
import datetime as dt

import pytest
from langchain_core.language_models.fake_chat_models import FakeListChatModel
from langchain_core.tools import BaseTool


def _citations(ar, value):
    return [(c.source_id, c.quote) for c in ar.RichAgentAnswer(answer="a", citations=value).citations]


@pytest.mark.parametrize("value, expected", [
    (None, []),
    (({"source_id": 1, "quote": "q"},), []),
    ({"source_id": 1, "quote": "q"}, []),
    (["T", "", None, 7, {"source": "S", "source_id": "2"}, {"source_id": "x", "quote": "Q"}, {}],
     [(0, "T"), (2, "S"), (0, "Q"), (0, "")]),
    ([{"source_id": 0, "quote": "", "source": "S"}, {"source_id": 3.9, "quote": "q"}], [(0, "S"), (3, "q")]),
])
def test_citations_are_coerced_before_validation(ar, value, expected):
    assert _citations(ar, value) == expected


def test_a_citation_object_is_kept_as_it_is(ar):
    citation = ar.Citation(source_id=4, quote="kept")
    assert ar.RichAgentAnswer.coerce_citations_to_list_of_citations([citation])[0] is citation


@pytest.mark.parametrize("value, expected", [("next?", ["next?"]), ("", []), (["a", "b"], ["a", "b"])])
def test_follow_ups_are_coerced_to_a_list(ar, value, expected):
    assert ar.RichAgentAnswer(answer="a", follow_ups=value).follow_ups == expected


def test_rich_agent_answer_fields_and_defaults(ar):
    answer = ar.RichAgentAnswer(answer="a")
    assert list(ar.RichAgentAnswer.model_fields) == ["answer", "has_answer", "citations", "confidence", "follow_ups"]
    assert (answer.has_answer, answer.citations, answer.confidence, answer.follow_ups) == (False, [], 0.0, [])
    assert ar.RichAgentAnswer(answer="b").citations is not answer.citations
    assert ar.RichAgentAnswer.model_fields["answer"].description == "The final answer to the user."
    assert list(ar.Citation.model_fields) == ["source_id", "quote"]
    with pytest.raises(ValueError):
        ar.RichAgentAnswer()
    with pytest.raises(ValueError):
        ar.RichAgentAnswer(answer="a", confidence="high")


def test_submit_final_answer_tool(ar):
    tool = ar.submit_final_answer
    assert isinstance(tool, BaseTool) and tool.name == "submit_final_answer"
    assert tool.description == "ALWAYS call this tool to return the final answer."
    assert tool.args_schema is ar.RichAgentAnswer
    assert tool.invoke({"answer": "only"}) == {
        "answer": "only", "has_answer": False, "citations": [], "confidence": 0.0, "follow_ups": []}
    result = tool.invoke({"answer": "a", "has_answer": True, "citations": [{"source_id": 1, "quote": "q"}, "t"],
                          "confidence": 0.8, "follow_ups": "more"})
    assert result == {"answer": "a", "has_answer": True,
                      "citations": [{"source_id": 1, "quote": "q"}, {"source_id": 0, "quote": "t"}],
                      "confidence": 0.8, "follow_ups": ["more"]}
    assert list(result) == ["answer", "has_answer", "citations", "confidence", "follow_ups"]


def test_submit_final_answer_implementation_shares_its_list_defaults(ar):
    first = ar.submit_final_answer_implementation("a")
    second = ar.submit_final_answer_implementation("b")
    assert first["follow_ups"] is second["follow_ups"] == []
    assert first["citations"] is not second["citations"]
    assert ar.submit_final_answer_implementation.__doc__ == "ALWAYS call this tool to return the final answer."


def test_small_tools(ar):
    assert ar.Ask_Human_Clarification.args_schema is ar.AskHumanInput
    assert ar.Ask_Human_Clarification.invoke({"ask": "Which year?"}) == "**Awaiting Human Input:** Which year?"
    assert ar.AskHumanInput.__doc__ == "Input for the Ask_Human_Clarification tool."
    assert ar.get_date_of_today_tool.invoke({}) == dt.date.today()
    assert ar.get_date_of_today_tool.description == "Provides the date corresponding to today.\n\n:return: today_date"
    schema = ar.search_database.args_schema.model_json_schema()
    assert schema["required"] == ["query"] and schema["properties"]["filters"]["default"] == "None"
    assert ar._GenericLLMToolInput().input_str == ""
    assert ar.ToolsCreator.__bases__ == (object,)


def test_the_document_tool_restricts_retrieval_to_the_chat_scope(ar, monkeypatch):
    calls = []
    monkeypatch.setattr(ar, "_retrieve_document_chunks",
                        lambda request, source_urls_filter=None: calls.append((request, source_urls_filter)) or "chunks")
    assert ar.ask_asks_about_documents_to_llm.invoke({"llm_request": "refunds?"}) == "chunks"
    token = ar._document_scope_urls_var.set({"https://docs.example/a"})
    try:
        ar.ask_asks_about_documents_to_llm.invoke({"llm_request": "again"})
    finally:
        ar._document_scope_urls_var.reset(token)
    assert calls == [("refunds?", None), ("again", {"https://docs.example/a"})]
    assert ar.ask_asks_about_documents_to_llm.description.startswith(
        "Provides functionality to ask asks about documents to a large language model (LLM).")


def test_no_llm_configured_error(ar):
    assert issubclass(ar._NoLLMConfiguredError, Exception)
    assert str(ar._NoLLMConfiguredError("No LLM API key/provider configured.")) == "No LLM API key/provider configured."


class _Predictor:
    def predict(self, text):
        return ("predicted", text)


@pytest.mark.parametrize("context, suffix, prompt", [
    (None, None, "question"), ("ctx", None, "question\nctx"), ("ctx", "end", "question\nctx\nend"), ("", "end", "question\nend"),
])
def test_langchain_adapter(ar, context, suffix, prompt):
    model = FakeListChatModel(responses=["the answer"])
    adapter = ar.LangChainAdapter(model)
    assert adapter.type == "langchain" and adapter._langchain_llm is model
    assert adapter.call("question", context, suffix) == "the answer"
    assert ar.LangChainAdapter(_Predictor()).call("question", context, suffix) == ("predicted", prompt)
