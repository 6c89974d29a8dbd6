"""Agent tool classes of the host: LangChain tools over the answering core's own functions.

Each tool keeps what it was built with (the calling object, the chat's data
lake, the schema tables) and, when the agent calls it, forwards the agent's
arguments to the core function that does the work, with itself as the calling
object.  The core functions are
looked up on the core module when a tool runs, so an application (or a test)
that replaces one is heard.  A tool hands the agent text.
"""
from __future__ import annotations

import json
from typing import Any, List, Optional

from langchain_core.tools import BaseTool
from pydantic import BaseModel, ConfigDict, Field


def _core():
    from . import ask_responder

    return ask_responder


def _text_of_view(view) -> str:
    """The text of an answer view (HTML, or a list of HTML parts), one line per block."""
    from .question_answering import view_text

    if isinstance(view, (list, tuple)):
        return "\n".join(_text_of_view(part) for part in view)
    if not isinstance(view, str):
        return "" if view is None else str(view)
    return "\n".join(view_text(view))


class _HostTool(BaseTool):
    """A tool acting on behalf of ``calling_class`` (the object the core was asked for)."""

    model_config = ConfigDict(arbitrary_types_allowed=True)

    calling_class: Any = Field(default=None, exclude=True, repr=False)

    def __init__(self, calling_class=None, **fields):
        super().__init__(calling_class=calling_class, **fields)

    def related(self, rtype, role="subject"):
        """A tool is the calling object of the core functions it forwards to, which ask it what
        every host entity answers; it is related to nothing in the store."""
        from ..platform.entity_store import ResultSet

        return ResultSet([])


# --------------------------------------------------------------------------- direct LLM

class _AskInput(BaseModel):
    nl_asks_sentence: str = Field(description="The question to answer, in the user's words.")


class parse_and_answer_NL_asks_for_an_ask_via_llm_tool(_HostTool):
    name: str = "parse_and_answer_NL_asks_for_an_ask_via_llm_tool"
    description: str = (
        "Answers a general question directly with the language model, without looking at any database: "
        "definitions, explanations, methods, general knowledge. Never use it for figures or records of our data.")
    args_schema: type = _AskInput
    shown_by_default: bool = True
    render_vq_commands_results: bool = False
    LLM_SmartDataLake: Any = Field(default=None, exclude=True, repr=False)

    def __init__(self, calling_class=None, shown_by_default=True, render_vq_commands_results=False,
                 LLM_SmartDataLake=None):
        super().__init__(calling_class, shown_by_default=shown_by_default,
                         render_vq_commands_results=render_vq_commands_results, LLM_SmartDataLake=LLM_SmartDataLake)

    def _run(self, nl_asks_sentence: str, **kwargs) -> str:
        answer = _core().parse_and_answer_NL_asks_for_an_ask_via_llm(
            self, nl_asks_sentence, shown_by_default=self.shown_by_default,
            render_vq_commands_results=self.render_vq_commands_results, entity=None,
            LLM_SmartDataLake=self.LLM_SmartDataLake)
        return _text_of_view((answer or {}).get("answer_view_content", ""))


# --------------------------------------------------------------------------- database names

class _NoInput(BaseModel):
    pass


class get_all_database_names_tool(_HostTool):
    name: str = "get_all_database_names_tool"
    description: str = ("Lists the names of the databases that can answer requests, the application's own "
                        "database first. Use one of these names wherever a tool asks for a database_name.")
    args_schema: type = _NoInput

    def _run(self, **kwargs) -> str:
        return json.dumps(list(_core().get_all_database_names(self)))


class get_current_database_name_tool(_HostTool):
    name: str = "get_current_database_name_tool"
    description: str = "Gives the name of the application's own database, the one the chat works on."
    args_schema: type = _NoInput

    def _run(self, **kwargs) -> str:
        name = _core().get_current_database_name(self)
        return "" if name is None else str(name)


# --------------------------------------------------------------------------- database ask

class _DatabaseAskInput(BaseModel):
    database_asks: str = Field(description="The request for data, in plain words (for example "
                                           "'list the customers in Paris').")
    database_name: str = Field(description="The database to ask: one of the names get_all_database_names_tool "
                                           "gives.")


class ask_to_answer_query_requests_via_llm_tool(_HostTool):
    name: str = "ask_to_answer_query_requests_via_llm_tool"
    description: str = (
        "Answers a request for data (records, lists, counts, totals, figures) from one of our databases and "
        "gives the result to the user as it is.")
    args_schema: type = _DatabaseAskInput
    # Its answer goes to the user as it stands: the last point where it could be
    # corrected is the core function it forwards to.
    return_direct: bool = True

    def _run(self, database_asks: str, database_name: str = None, **kwargs) -> str:
        return _core().run_ask_to_answer_query_requests_via_llm_tool_impl(self, database_asks, database_name)


# --------------------------------------------------------------------------- schema information

class _EntityTypeInput(BaseModel):
    entity_type_name: str = Field(description="The kind of thing to describe, as the user names it "
                                              "(for example 'customers').")


class provide_information_about_an_entity_type_tool(_HostTool):
    name: str = "provide_information_about_an_entity_type_tool"
    description: str = ("Describes a kind of thing our database keeps (a table): its attributes and how it "
                        "relates to the other kinds of things.")
    args_schema: type = _EntityTypeInput
    entity_type_name: str = ""
    entity: Any = Field(default=None, exclude=True, repr=False)
    schema_entity_types: Any = Field(default=None, exclude=True, repr=False)
    schema_entity_attributes: Any = Field(default=None, exclude=True, repr=False)
    schema_relations: Any = Field(default=None, exclude=True, repr=False)
    synonyms_df: Any = Field(default=None, exclude=True, repr=False)
    sentence_executable_command_type: Optional[str] = None

    def __init__(self, calling_class=None, entity_type_name="", entity=None, schema_entity_types=None,
                 schema_entity_attributes=None, schema_relations=None, synonyms_df=None,
                 sentence_executable_command_type=None):
        super().__init__(calling_class, entity_type_name=entity_type_name or "", entity=entity,
                         schema_entity_types=schema_entity_types, schema_entity_attributes=schema_entity_attributes,
                         schema_relations=schema_relations, synonyms_df=synonyms_df,
                         sentence_executable_command_type=sentence_executable_command_type)

    def _run(self, entity_type_name: str = "", **kwargs) -> str:
        from .NLSentence_actions_execution import execute_info_type_commands

        wanted = (entity_type_name or self.entity_type_name or "").strip()
        info = execute_info_type_commands(
            self, self.entity, f"explain {wanted}", [], [wanted], self.schema_entity_types, self.schema_relations,
            self.schema_entity_attributes, synonyms_df=self.synonyms_df,
            sentence_executable_command_type=self.sentence_executable_command_type)
        if info:
            return info
        known = [] if self.schema_entity_types is None else list(self.schema_entity_types["ENTITY_TYPE_NAME"])
        return f"No entity type named '{wanted}'. The entity types are: {', '.join(map(str, known))}."


# --------------------------------------------------------------------------- result tables

class _DataQuestionInput(BaseModel):
    request: str = Field(description="The question about the result tables of this chat.")


def _dataframe_answer(tool, lake, request):
    answer, answered = _core().parse_and_answer_NL_asks_via_pandasai(tool, None, lake, request)
    text = _text_of_view((answer or {}).get("answer_view_content", ""))
    return text if answered else (text or "The question could not be answered from the result tables.")


class answer_asks_via_pandasai_tool(_HostTool):
    name: str = "answer_asks_via_pandasai_tool"
    description: str = ("Answers a question about the result tables this chat has produced so far (computations, "
                        "filters, rankings over those results), by code run apart from the application.")
    args_schema: type = _DataQuestionInput
    LLM_SmartDataLake: Any = Field(default=None, exclude=True, repr=False)

    def __init__(self, calling_class=None, LLM_SmartDataLake=None):
        super().__init__(calling_class, LLM_SmartDataLake=LLM_SmartDataLake)

    def _run(self, request: str, **kwargs) -> str:
        return _dataframe_answer(self, self.LLM_SmartDataLake, request)


class _DatasetQueryInput(BaseModel):
    dataset_name: str = Field(description="The name of a published dataset of this chat.")
    request: str = Field(description="The question about that dataset.")


class query_dataset_tool(_HostTool):
    name: str = "query_dataset_tool"
    description: str = ("Answers a question about one published dataset of this chat, named by the dataset's "
                        "name, by code run apart from the application.")
    args_schema: type = _DatasetQueryInput
    LLM_SmartDataLake: Any = Field(default=None, exclude=True, repr=False)

    def __init__(self, calling_class=None, LLM_SmartDataLake=None):
        super().__init__(calling_class, LLM_SmartDataLake=LLM_SmartDataLake)

    def _run(self, dataset_name: str, request: str, **kwargs) -> str:
        registry = self.LLM_SmartDataLake
        names = list(registry.names()) if registry is not None else []
        if dataset_name not in names:
            return (f"No dataset named '{dataset_name}'. Published datasets: "
                    f"{', '.join(names) if names else 'none yet'}.")
        return _dataframe_answer(self, [registry.get(dataset_name)], request)


# --------------------------------------------------------------------------- available requests

class _TopicInput(BaseModel):
    topic: str = Field(description="A word or two naming what the user wants to do.")


class available_requests_tool(BaseTool):
    name: str = "available_requests_tool"
    description: str = "Lists the kinds of requests the available tools can answer about a topic."
    args_schema: type = _TopicInput
    model_config = ConfigDict(arbitrary_types_allowed=True)
    # The catalogue list itself, not a copy: it keeps growing after this tool
    # is made, and the listing must show it whole.
    available_tools: Any = Field(default=None, exclude=True, repr=False)

    def __init__(self, available_tools=None):
        super().__init__(available_tools=available_tools)

    def _run(self, topic: str, **kwargs) -> str:
        return _core().run_available_requests_tool_impl(self.available_tools, topic)


def create_available_requests_tools(tools) -> List[BaseTool]:
    return [available_requests_tool(tools)]
