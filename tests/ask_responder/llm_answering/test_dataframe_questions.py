"""Dataframe questions: the library's attempts and answers, publishing, recording, and where its code runs."""
import json
import logging
import os

import pandas as pd
import pytest
from langchain_core.language_models.fake_chat_models import FakeListChatModel

from zorvane.modules.nlp.nlp_chat_logic.named_dataset_registry import NamedDatasetRegistry, nlanswer_datasets

SALES = pd.DataFrame({"customer": ["ann", "bob", "cid"], "amount": [3, 4, 5]})


def table_name(df):
    from pandasai.dataframe.base import DataFrame

    return DataFrame(df).schema.name


def code_answer(body):
    return f"```python\n{body}\n```"


@pytest.fixture(autouse=True)
def in_a_work_folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def reuse(config_file):
    def write(flag=False, retries="3"):
        return config_file({"nlp": {"use_db_query_in_nlp_if_available_for_pandas_ai": str(flag).lower(),
                                    "pandasai_max_retries": retries}})

    return write


@pytest.fixture
def library(ar, monkeypatch):
    """Replace the library's SmartDatalake by a script of answers (an exception is raised); keeps the calls."""
    def install(*answers):
        queue = list(answers)
        asked = []

        class ScriptedDatalake:
            def __init__(self, tables, config=None):
                self.config = config

            def chat(self, text):
                asked.append(text)
                answer = queue.pop(0)
                if isinstance(answer, Exception):
                    raise answer
                return answer

        monkeypatch.setattr(ar, "SmartDatalake", ScriptedDatalake)
        return asked

    return install


class Response:
    def __init__(self, value, type_):
        self.value, self.type = value, type_


def test_an_answer_computed_by_generated_code_through_the_library(isolation, ar, log, chat_model, reuse, store):
    reuse()
    sql = f"SELECT SUM(amount) AS total FROM {table_name(SALES)}"
    chat_model(FakeListChatModel(responses=[code_answer(
        f'df = execute_sql_query("{sql}")\nresult = {{"type": "number", "value": int(df["total"][0])}}')]))
    sentence = store.sentence("total amount of sales")
    answer, success = ar.parse_and_answer_NL_asks_via_pandasai(None, sentence, [SALES], "total amount of\nsales")
    assert success is True
    assert answer["answer_view_content"] == "<p>12</p>"
    assert "<th>Answer Confidence</th><td>70.0%</td>" in answer["steps_view_content"]
    [row] = [row for row in store.answers() if row["nl_sentence"] == "total amount ofsales"]
    assert json.loads(row["nl_answer_content_json"]) == answer
    assert (row["answering_method"], row["answer_confidence"]) == ("pandasai", 0.7)


def test_a_chart_is_kept_in_the_charts_folder(isolation, ar, log, chat_model, reuse, in_a_work_folder):
    reuse()
    chat_model(FakeListChatModel(responses=[code_answer(
        f'df = execute_sql_query("SELECT * FROM {table_name(SALES)}")\n'
        'plt.bar(df["customer"], df["amount"])\nplt.savefig("exports/charts/sales.png")\n'
        'result = {"type": "plot", "value": "exports/charts/sales.png"}')]))
    answer, success = ar.parse_and_answer_NL_asks_via_pandasai(None, None, [SALES], "chart the sales")
    charts = in_a_work_folder / "assets" / "images" / "pandasai_charts"
    [chart] = list(charts.iterdir())
    assert success and chart.read_bytes().startswith(b"\x89PNG")
    assert f"assets/images/pandasai_charts/{chart.name}" in answer["answer_view_content"]
    assert not (in_a_work_folder / "images").exists()


def test_the_library_leaves_the_process_logging_as_it_was(ar, log, chat_model, reuse):
    reuse()
    root = logging.getLogger()
    before = (root.level, list(root.handlers))
    others = {name: logging.getLogger(name).level for name in ("sqlalchemy", "urllib3", "zorvane.nlp")}
    chat_model(FakeListChatModel(responses=[code_answer('result = {"type": "string", "value": "x"}')] * 10))
    ar.parse_and_answer_NL_asks_via_pandasai(None, None, [SALES], "anything")
    assert (root.level, list(root.handlers)) == before
    assert {name: logging.getLogger(name).level for name in others} == others
    assert logging.getLogger("pandasai").level == logging.ERROR
    assert not os.path.exists("pandasai.log")


def _sandbox(ar, monkeypatch, chat_model):
    made = {}
    original = ar.SmartDatalake

    def keep(*args, **kwargs):
        made["datalake"] = original(*args, **kwargs)
        return made["datalake"]

    monkeypatch.setattr(ar, "SmartDatalake", keep)
    chat_model(FakeListChatModel(responses=["no code at all"] * 10))
    ar.parse_and_answer_NL_asks_via_pandasai(None, None, [SALES], "anything")
    return made["datalake"]._agent._sandbox


@pytest.mark.parametrize("body, refused", [
    ('import os\nresult = {"type": "string", "value": str(os.environ.get("ZORVANE_TEST_SECRET"))}', None),
    ('result = {"type": "string", "value": open("/etc/hostname").read()}', "is not allowed here"),
    ('import subprocess\nsubprocess.run(["true"])\nresult = 1', "subprocess.Popen is not allowed here"),
    ('import socket\nsocket.create_connection(("127.0.0.1", 9))\nresult = 1', "is not allowed here"),
    ('import os\nos.remove(os.path.expanduser("~/../x"))\nresult = 1', "not allowed outside the working folder"),
    ('result = {"type": "dataframe", "value": execute_sql_query("SELECT * FROM read_csv(\'/etc/hostname\')")}',
     "file system operations are disabled"),
])
def test_generated_code_runs_apart_from_the_host(isolation, ar, log, chat_model, reuse, monkeypatch, body, refused):
    reuse()
    monkeypatch.setenv("ZORVANE_TEST_SECRET", "s3cret")
    sandbox = _sandbox(ar, monkeypatch, chat_model)
    if refused is None:
        assert sandbox.execute(body, {}) == {"type": "string", "value": "None"}
        return
    from pandasai.exceptions import CodeExecutionError

    with pytest.raises(CodeExecutionError, match=refused):
        sandbox.execute(body, {})


def test_generated_code_gets_the_tables_and_returns_a_table(isolation, ar, log, chat_model, reuse, monkeypatch):
    reuse()
    sandbox = _sandbox(ar, monkeypatch, chat_model)
    result = sandbox.execute(
        f'result = {{"type": "dataframe", "value": execute_sql_query("SELECT customer FROM {table_name(SALES)} '
        'WHERE amount > 3")}', {})
    assert result["type"] == "dataframe" and result["value"]["customer"].tolist() == ["bob", "cid"]


@pytest.mark.parametrize("answers, success, calls", [
    ([RuntimeError("x"), RuntimeError("y"), RuntimeError("z")], False, 3),
    ([RuntimeError("x"), SALES], True, 2),
    ([Response("oops", "error")], False, 1),
    ([Response(SALES.iloc[0:0], "dataframe")], True, 1),
    (["because of the following error: boom"], False, 1),
    (["   "], False, 1),
    ([pd.DataFrame()], False, 1),
    ([[]], False, 1),
    ([set()], False, 1),
    ([0], False, 1),
    ([7], True, 1),
])
def test_attempts_and_what_counts_as_an_answer(ar, log, chat_model, reuse, library, answers, success, calls):
    reuse()
    chat_model(FakeListChatModel(responses=["unused"]))
    asked = library(*answers)
    answer, answered = ar.parse_and_answer_NL_asks_via_pandasai(None, None, [SALES], "a question")
    assert (answered, len(asked)) == (success, calls)
    if not success:
        assert answer["answer_view_content"] == "Sorry, I could not understand your ask."
    retry_lines = [t for t in log.texts(1) if t.startswith("pandasai_retries: ")]
    assert retry_lines == [f"pandasai_retries: {n} of 3" for n in range(1, sum(isinstance(a, Exception)
                                                                                   for a in answers) + 1)]


def test_a_table_answer_is_published_and_left_out_of_the_consumed_names(ar, log, chat_model, reuse, library, store):
    reuse()
    chat_model(FakeListChatModel(responses=["unused"]))
    library(Response(SALES.head(2), "dataframe"))
    registry = NamedDatasetRegistry()
    registry.append(SALES)
    sentence = store.sentence("first two sales")
    _, success = ar.parse_and_answer_NL_asks_via_pandasai(None, sentence, registry, "first two sales")
    assert success and registry.names() == ["dataset_1", "dataset_2"]
    assert registry.metadata("dataset_2")["source_method"] == "pandasai"
    [row] = [row for row in store.answers() if row["nl_sentence"] == "first two sales"]
    assert nlanswer_datasets(row["eid"]) == {"published": ["dataset_2"], "consumed": ["dataset_1"]}


def test_an_answer_kept_as_it_is_is_recorded(ar, log, chat_model, reuse, library, store):
    reuse()
    chat_model(FakeListChatModel(responses=["unused"]))
    library(Response(SALES, "dataframe"))
    lake = [SALES]
    sentence = store.sentence("all sales as a table")
    answer, success = ar.parse_and_answer_NL_asks_via_pandasai(None, sentence, lake, "all sales as a table",
                                                               reformat_answers_as_HTML=False)
    assert success and answer["answer_view_content"] is SALES and lake[-1] is SALES
    [row] = [row for row in store.answers() if row["nl_sentence"] == "all sales as a table"]
    assert "ann" in json.loads(row["nl_answer_content_json"])["answer_view_content"]


@pytest.mark.parametrize("ask, lake", [("  \n ", [SALES]), ("a question", [])])
def test_nothing_to_ask_returns_the_empty_answer(ar, log, chat_model, reuse, library, ask, lake):
    reuse()
    asked = library()
    assert ar.parse_and_answer_NL_asks_via_pandasai(None, None, lake, ask) == (
        {"answer_view_content": "", "steps_view_content": ""}, False)
    assert asked == [] and log.lines == []


def test_without_a_model_nothing_is_asked_or_recorded(ar, log, chat_model, reuse, library, store):
    reuse()
    chat_model(None)
    asked = library()
    sentence = store.sentence("no model for tables")
    answer, success = ar.parse_and_answer_NL_asks_via_pandasai(None, sentence, [SALES], "no model for tables")
    assert (success, asked) == (False, [])
    assert answer["answer_view_content"] == "Sorry, I could not understand your ask."
    assert not [row for row in store.answers() if row["nl_sentence"] == "no model for tables"]


def test_a_stored_answer_is_reused(ar, log, chat_model, reuse, library, store):
    reuse(flag=True)
    chat_model(FakeListChatModel(responses=["unused"]))
    library(Response(9, "number"))
    sentence = store.sentence("nine or not")
    first, _ = ar.parse_and_answer_NL_asks_via_pandasai(None, sentence, [SALES], "nine or not")
    asked = library()
    again, success = ar.parse_and_answer_NL_asks_via_pandasai(None, sentence, [SALES], "nine or not")
    assert (success, asked) == (True, [])
    assert again["answer_view_content"] == first["answer_view_content"] and again["answer_confidence"] == 0.7


def test_the_adapter_talks_to_a_chat_model(ar):
    adapter = ar.LangChainAdapter(FakeListChatModel(responses=["hello"]))
    assert adapter.type == "langchain" and adapter.call("instruction", "context", "suffix") == "hello"


def test_generated_code_cannot_read_the_hosts_files(isolation, ar, log, chat_model, reuse, monkeypatch,
                                                    in_a_work_folder):
    reuse()
    secret = in_a_work_folder / "host_secret.txt"
    secret.write_text("do not read")
    monkeypatch.syspath_prepend(str(in_a_work_folder))
    sandbox = _sandbox(ar, monkeypatch, chat_model)
    from pandasai.exceptions import CodeExecutionError

    with pytest.raises(CodeExecutionError, match="is not allowed here"):
        sandbox.execute(f'result = {{"type": "string", "value": open({str(secret)!r}).read()}}', {})


def test_a_process_without_logging_setup_keeps_its_root_logger(tmp_path):
    import subprocess
    import sys
    import textwrap

    code = textwrap.dedent("""
        import logging, os, tempfile
        os.environ["ZORVANE_HOME"] = tempfile.mkdtemp()
        os.chdir(tempfile.mkdtemp())
        import pandas as pd
        from langchain_core.language_models.fake_chat_models import FakeListChatModel
        import zorvane.modules.nlp.nlp_chat_logic.ask_responder as ar
        ar.obtain_pandasai_llm = lambda: (FakeListChatModel(responses=["no code"] * 10), True)
        ar.vq_log = lambda *a, **k: None
        root = logging.getLogger()
        before = (root.level, list(root.handlers))
        ar.parse_and_answer_NL_asks_via_pandasai(None, None, [pd.DataFrame({"a": [1]})], "q")
        print(before == (root.level, list(root.handlers)), os.path.exists("pandasai.log"))
    """)
    config = tmp_path / "vq_config.ini"
    config.write_text("[nlp]\nuse_db_query_in_nlp_if_available_for_pandas_ai = false\n")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path,
                            env={**__import__("os").environ, "ZORVANE_CONFIG": str(config)})
    assert result.stdout.split()[-2:] == ["True", "False"], result.stderr[-2000:]
