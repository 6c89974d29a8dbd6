"""Tools described in "nl_tools.csv", each run by the chat model acting as that tool."""
import os

import pytest
from langchain_core.language_models.fake_chat_models import FakeListChatModel
from langchain_core.messages import AIMessage
from langchain_core.runnables import RunnableLambda


@pytest.fixture
def tools_file(tmp_path, config_file):
    """Write an nl_tools.csv and configure its path: tools_file("name,description\\n...")."""

    def write(text, configure=True):
        path = tmp_path / "tools" / "nl_tools.csv"
        path.parent.mkdir(exist_ok=True)
        path.write_text(text, encoding="utf-8")
        config_file({"nlp": {"user_defined_tools_csv": str(path)}} if configure else {"nlp": {}})
        return path

    return write


def _package_candidate(ar):
    return os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(ar.__file__))), "config", "nl_tools",
                        "nl_tools.csv")


def test_no_file_anywhere(ar, log, config_file, tmp_path, monkeypatch):
    config_file({"nlp": {}})
    # A file next to the working folder is not read: it would depend on where the process started.
    (tmp_path / "config" / "nl_tools").mkdir(parents=True)
    (tmp_path / "config" / "nl_tools" / "nl_tools.csv").write_text("name,description\nrogue,Rogue tool\n")
    monkeypatch.chdir(tmp_path)
    assert ar.ToolsCreator().get_user_defined_tools_definitions() == []
    assert log.lines == [(2, ("No nl_tools.csv found in any of:", [_package_candidate(ar)]))]


def test_definitions_in_file_order(ar, tools_file):
    tools_file('tool,what\nweather,"Tells the weather, briefly"\nempty,\nweather,NA\n')
    assert ar.ToolsCreator().get_user_defined_tools_definitions() == [
        {"name": "weather", "description": "Tells the weather, briefly"}, {"name": "empty", "description": ""},
        {"name": "weather", "description": "NA"}]


def test_an_absolute_assets_folder_is_read(ar, tools_file, tmp_path):
    tools_file("name,description\nfrom_assets,A\n", configure=False)
    assert ar.ToolsCreator().get_user_defined_tools_definitions("tools", str(tmp_path)) == [
        {"name": "from_assets", "description": "A"}]
    assert ar.ToolsCreator().get_user_defined_tools_definitions("tools", "../config/") == []


@pytest.mark.parametrize("text", ["name,description,extra\na,b,c\n", "only\na\n", 'name,description\n"a,b\n'])
def test_a_malformed_file_gives_no_tools(ar, tools_file, log, text):
    path = tools_file(text)
    creator = ar.ToolsCreator()
    assert creator.get_user_defined_tools_definitions() == []
    assert creator.create_user_defined_tools() == []
    texts = log.texts(1)
    assert texts[0] == "An error has occurred in get_user_defined_tools_definitions."
    assert texts[1].startswith(f"Could not read nl_tools.csv at: {path}")


def test_a_folder_in_place_of_the_file(ar, tmp_path, config_file, log):
    (tmp_path / "nl_tools.csv").mkdir()
    config_file({"nlp": {"user_defined_tools_csv": str(tmp_path / "nl_tools.csv")}})
    assert ar.ToolsCreator().create_user_defined_tools() == []
    assert log.texts(1)[0] == "An error has occurred in get_user_defined_tools_definitions."


def _echo_model():
    """A chat model stand-in that answers with the prompt it was given."""
    return RunnableLambda(lambda prompt: AIMessage(content=prompt.to_string()))


def test_tools_are_run_by_the_chat_model(ar, tools_file, monkeypatch, log):
    tools_file("name,description\nshout,Repeats {input_str} loudly {and more}\nsummarize,Summarizes text\n")
    monkeypatch.setattr(ar, "obtain_chat_llm", lambda: (_echo_model(), True, "fake"))
    shout, summarize = ar.ToolsCreator().create_user_defined_tools()
    assert (shout.name, shout.description, shout.args_schema) == (
        "shout", "Repeats {input_str} loudly {and more}", ar._GenericLLMToolInput)
    answer = shout.invoke({"input_str": "hi {there} {input_str}"})
    assert answer == (
        "System: You are a helpful assistant. Your task is to act as a specific tool based on its description. "
        "The tool's name is 'shout'. The tool's description is: 'Repeats {input_str} loudly {and more}'.\n\n"
        "Given the user's input, provide the output as described by the tool. Only output the result of the tool, "
        "do not add any conversational remarks unless the tool description explicitly asks for it.\n"
        "Human: Tool input: hi {there} {input_str}")
    assert (0, ("LLM-based Tool 'shout' called with input: 'hi {there} {input_str}'",)) in log.lines
    # A plan step with no arguments runs the tool on the empty input.
    assert summarize.invoke({}).endswith("Human: Tool input: ")


def test_the_model_is_fetched_per_run(ar, tools_file, monkeypatch):
    tools_file("name,description\nt,d\n")
    fetched = []
    monkeypatch.setattr(ar, "obtain_chat_llm",
                        lambda: fetched.append(1) or (FakeListChatModel(responses=["out"]), True, "fake"))
    [tool] = ar.ToolsCreator().create_user_defined_tools()
    assert fetched == []
    assert tool.invoke({"input_str": "x"}) == "out" and fetched == [1]


def test_a_row_that_cannot_become_a_tool_is_skipped(ar, tools_file, monkeypatch, log):
    tools_file("name,description\ngood,G\nbad,B\nalso_good,A\n")
    real = ar.StructuredTool

    class Refusing:
        @staticmethod
        def from_function(**kwargs):
            if kwargs["name"] == "bad":
                raise ValueError("refused")
            return real.from_function(**kwargs)

    monkeypatch.setattr(ar, "StructuredTool", Refusing)
    assert [t.name for t in ar.ToolsCreator().create_user_defined_tools()] == ["good", "also_good"]
    assert log.texts(1) == [
        "An error has occurred in create_user_defined_tools while trying to create the tool named: bad",
        "Ignoring tool named: bad", "refused"]
