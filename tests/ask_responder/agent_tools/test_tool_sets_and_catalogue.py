"""The tool sets the catalogue is built from, the catalogue's order, and the clarification exchange."""
import sys
import types
from types import SimpleNamespace

import pandas as pd
import pytest

from zorvane.modules.nlp.nlp_chat_logic.named_dataset_registry import NamedDatasetRegistry

HOST_TOOL_CLASSES = ["parse_and_answer_NL_asks_for_an_ask_via_llm_tool", "get_all_database_names_tool",
                     "ask_to_answer_query_requests_via_llm_tool", "provide_information_about_an_entity_type_tool",
                     "answer_asks_via_pandasai_tool", "query_dataset_tool"]
PRODUCTS = ["vorbel", "nuxa", "talrik", "ferondo", "gliswane", "morrath", "quendle", "ostrav", "drumvik", "yarrowin",
            "zembric", "hoskel", "tivrane"]


class HostTool:
    def __init__(self, kind, *args, **kwargs):
        self.kind, self.args, self.kwargs = kind, args, kwargs
        self.name, self.description = kind, f"the {kind}"

    def __repr__(self):
        return self.kind


@pytest.fixture
def host_tools(ar, monkeypatch):
    for name in HOST_TOOL_CLASSES:
        monkeypatch.setattr(ar, name, lambda *a, _name=name, **k: HostTool(_name, *a, **k))
    built = []
    for product in PRODUCTS:
        monkeypatch.setattr(ar, f"create_{product}_tools",
                            lambda caller, _p=product: built.append(_p) or [HostTool(_p)])
    seen = {}

    def available_requests(tools):
        seen["list"] = tools
        return [HostTool("available_requests_tool", tools)]

    monkeypatch.setattr(ar, "create_available_requests_tools", available_requests)
    return SimpleNamespace(built=built, seen=seen)


def _kinds(tools):
    return [getattr(t, "kind", None) or t.name for t in tools]


def test_nlp_tools_and_the_document_scope(ar, host_tools):
    tools = ar.create_nlp_tools("me")
    assert _kinds(tools) == ["parse_and_answer_NL_asks_for_an_ask_via_llm_tool", "get_all_database_names_tool",
                             "ask_to_answer_query_requests_via_llm_tool", "ask_asks_about_documents_to_llm",
                             "get_date_of_today_tool"]
    assert tools[0].args == ("me",) and tools[0].kwargs == {
        "shown_by_default": True, "render_vq_commands_results": False, "LLM_SmartDataLake": None}
    assert tools[3] is ar.ask_asks_about_documents_to_llm and tools[4] is ar.get_date_of_today_tool
    assert ar._document_scope_urls_var.get() is None
    ar.create_nlp_tools("me", entity=SimpleNamespace(document_urls=["https://docs/a"]))
    assert ar._document_scope_urls_var.get() == ["https://docs/a"]


def test_schema_datalake_and_dataset_tool_sets(ar, host_tools):
    frame = pd.DataFrame()
    assert ar.create_schema_related_nlp_tools("me", frame, frame, None, None, "SQL") == []
    [tool] = ar.create_schema_related_nlp_tools("me", frame, frame, frame, "syn", "SQL")
    assert tool.args == ("me", "", None, frame, frame, frame, "syn")
    assert tool.kwargs == {"sentence_executable_command_type": "SQL"}
    assert ar.create_smart_datalake_related_nlp_tools("me", None) == []
    registry = NamedDatasetRegistry()
    assert _kinds(ar.create_smart_datalake_related_nlp_tools("me", registry)) == ["answer_asks_via_pandasai_tool"]
    for value in ([], frame, None):
        assert ar.create_dataset_query_tool_list("me", value) == []
    [query_tool] = ar.create_dataset_query_tool_list("me", registry)
    assert query_tool.args == ("me", registry)


@pytest.mark.parametrize("search, expected", [
    (("",), "Tool Error: A specific search query is required."),
    (("MiSsInG",), "Tool Error: A specific search query is required."),
    (("unknown", "x"), "Tool Error: A specific search query is required."),
    (("orders",), "SUCCESS: Found 3 records matching 'orders' with filters: None"),
    (("orders", "year=2024"), "SUCCESS: Found 3 records matching 'orders' with filters: year=2024"),
])
def test_search_database(ar, search, expected):
    arguments = dict(zip(["query", "filters"], search))
    assert ar.search_database.invoke(arguments) == expected


class Executor:
    def __init__(self, steps, output="done"):
        self.steps, self.output, self.inputs = steps, output, []

    def invoke(self, request):
        self.inputs.append(request)
        return {"input": request["input"], "output": self.output, "intermediate_steps": self.steps}


@pytest.mark.parametrize("steps, status, message", [
    ([("thinking", "CLARIFICATION_NEEDED: tool output")], "success", "done"),
    ([("a", "o"), ("text CLARIFICATION_NEEDED:  Which year? ", "o")], "clarification_required", "Which year?"),
    ([("CLARIFICATION_NEEDED: first CLARIFICATION_NEEDED: again", "o")], "clarification_required",
     "first CLARIFICATION_NEEDED: again"),
    ([("CLARIFICATION_NEEDED: one", "o"), ("CLARIFICATION_NEEDED: two", "o")], "clarification_required", "two"),
])
def test_clarifications(ar, steps, status, message):
    executor = Executor(steps)
    result = ar.handle_agent_request_with_user_clarifications(executor, "my ask")
    assert executor.inputs == [{"input": "my ask"}]
    assert (result["status"], result["message"]) == (status, message)
    if status == "success":
        assert list(result) == ["status", "input", "output", "intermediate_steps", "message"]
    else:
        assert list(result) == ["status", "message", "context", "input", "output", "intermediate_steps"]
        assert result["context"] == "my ask"


def test_clarification_in_an_agent_action_log(ar):
    from langchain_core.agents import AgentAction

    action = AgentAction(tool="Ask_Human_Clarification", tool_input={"ask": "?"},
                         log="I lack the year. CLARIFICATION_NEEDED: Which year?")
    result = ar.handle_agent_request_with_user_clarifications(Executor([(action, "**Awaiting Human Input:** ?")]), "x")
    assert (result["status"], result["message"]) == ("clarification_required", "Which year?")


def test_clarification_result_needs_the_executor_keys(ar):
    class Partial:
        def invoke(self, request):
            return {"intermediate_steps": []}

    with pytest.raises(KeyError):
        ar.handle_agent_request_with_user_clarifications(Partial(), "x")


LISTED = ["vorbel", "nuxa", "drumvik", "talrik", "ostrav", "morrath", "ferondo", "gliswane", "tivrane", "zembric",
          "yarrowin", "hoskel", "quendle"]
NLP = ["parse_and_answer_NL_asks_for_an_ask_via_llm_tool", "get_all_database_names_tool",
       "ask_to_answer_query_requests_via_llm_tool", "ask_asks_about_documents_to_llm", "get_date_of_today_tool"]


def _switches(config_file, schema=False, pandasai=False, registry=None):
    nlp = {"answer_asks_about_results_with_LLM_engine": str(schema),
           "answer_asks_via_pandasai_when_used_as_agent_tool": str(pandasai)}
    if registry is not None:
        nlp["named_dataset_registry_enabled"] = str(registry)
    config_file({"nlp": nlp})


def test_the_catalogue_order(ar, host_tools, config_file):
    _switches(config_file, registry=False)
    tools = ar.create_agent_tools("me")
    assert host_tools.built == PRODUCTS
    assert _kinds(tools) == LISTED + NLP + ["available_requests_tool", "submit_final_answer"]
    assert tools[-1] is ar.submit_final_answer
    # The available-requests tool keeps the list that became the catalogue.
    assert host_tools.seen["list"] is tools


def test_switched_tools(ar, host_tools, config_file):
    registry = NamedDatasetRegistry()
    frame = pd.DataFrame()
    _switches(config_file, schema=True, pandasai=True)
    kinds = _kinds(ar.create_agent_tools("me", frame, frame, frame, None, "SQL", registry))
    assert kinds[13:] == NLP + ["provide_information_about_an_entity_type_tool", "available_requests_tool",
                                "answer_asks_via_pandasai_tool", "query_dataset_tool", "submit_final_answer"]
    kinds = _kinds(ar.create_agent_tools("me", LLM_SmartDataLake=None))
    assert kinds[13:] == NLP + ["available_requests_tool", "submit_final_answer"]


def test_a_missing_switch_fails_the_catalogue(ar, host_tools, config_file):
    config_file({"nlp": {"answer_asks_about_results_with_LLM_engine": "false"}})
    with pytest.raises(Exception):
        ar.create_agent_tools("me")


@pytest.fixture
def discovery(monkeypatch):
    def install(create_api_tools):
        module = types.ModuleType("zorvane.modules.nlp.nlp_agentic_logic.api_tool_discovery")
        module.create_api_tools = create_api_tools
        monkeypatch.setitem(sys.modules, module.__name__, module)

    return install


API = [SimpleNamespace(name="crm_api", description="CRM", vq_tool_module="CRM Module"),
       SimpleNamespace(name="loose_api", description="no module"),
       SimpleNamespace(name="hr_api", description="HR", vq_tool_module="hr")]


@pytest.mark.parametrize("modules, kept", [
    (None, ["crm_api", "loose_api", "hr_api"]),
    ([], []),
    (["crm_module"], ["crm_api"]),
    (["", "hr"], ["loose_api", "hr_api"]),
])
def test_api_tools_in_the_chat_scope(ar, host_tools, config_file, discovery, modules, kept):
    _switches(config_file, registry=False)
    discovery(lambda: list(API))
    tools = ar.create_agent_tools("me", entity=SimpleNamespace(modules=modules))
    assert [t.name for t in tools[18:-2]] == kept


def test_a_failing_discovery_is_logged(ar, host_tools, config_file, discovery, log):
    _switches(config_file, registry=False)

    def fail():
        raise RuntimeError("registry offline")

    discovery(fail)
    assert len(ar.create_agent_tools("me")) == 13 + 5 + 2
    assert log.texts(1) == ["create_agent_tools: failed to load API tools: registry offline"]
