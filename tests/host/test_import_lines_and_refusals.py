"""The stand-in's direct-ask line splitting, file import, tivrane refusal and configured embeddings."""
import os

import pandas as pd
import pytest

from zorvane.modules.nlp.nlp_chat_logic import NLSentence_actions_execution as actions
from zorvane.modules.nlp.nlp_chat_logic.named_dataset_registry import NamedDatasetRegistry
from zorvane.modules.nlp.nlp_chat_logic.semantic_SVO_parser import split_lines_to_parse


class Sentence:
    nl_sentence_language = "es"
    eid = 7


@pytest.mark.parametrize("text, lines", [
    ("what is churn?", ["what is churn?"]),
    ("what is churn?\r\nhow many orders\n\n   \nlast one ", ["what is churn?", "how many orders", "last one"]),
    ("1. what is churn?\n2) what is margin?\n- third\n* fourth\n\u2022 fifth",
     ["what is churn?", "what is margin?", "third", "fourth", "fifth"]),
    ("2.5 percent of what?\n-5 below zero", ["2.5 percent of what?", "-5 below zero"]),
    ("", []),
])
def test_lines_are_split_as_a_person_writes_them(text, lines):
    locale, nlp, got = split_lines_to_parse(Sentence(), [text], text, None, "pipeline", False, None, None)
    assert (locale, nlp, got) == ("es", "pipeline", lines)


def test_a_missing_pipeline_is_made_for_the_locale():
    locale, nlp, _ = split_lines_to_parse(Sentence(), ["x"], "x", "en", None, False, None, None)
    assert locale == "en" and hasattr(nlp, "classify")


@pytest.fixture
def imports(tmp_path, config_file):
    folder = tmp_path / "imports"
    folder.mkdir()
    config_file({"host": {"import_dir": str(folder)}})
    return folder


def run_import(sentence, lake=None, specifics=None, execute=True):
    lake = NamedDatasetRegistry() if lake is None else lake
    doc, lake_out, df_lake = actions.execute_import_type_commands(
        None, Sentence(), "import", sentence, "<p>q</p>", action_specifics=specifics or [],
        execute_vq_commands=execute, results_row_limit=None, LLM_SmartDataLake=lake, DF_DataLake=[])
    return doc, lake_out, df_lake


def test_a_csv_file_named_in_the_sentence_is_imported_into_the_data_lake(imports):
    (imports / "sales.csv").write_text("customer,amount\nann,3\nbob,4\n")
    doc, lake, df_lake = run_import('import "sales.csv" please')
    [table] = lake.dataframes()
    assert table.to_dict("list") == {"customer": ["ann", "bob"], "amount": [3, 4]}
    assert lake.metadata("dataset_1")["source_method"] == "import"
    assert len(df_lake) == 1 and doc.startswith("<p>q</p>") and "ann" in doc


def test_an_excel_file_is_imported_into_a_plain_list(imports):
    pd.DataFrame({"city": ["Paris", "Lyon"]}).to_excel(imports / "cities.xlsx", index=False)
    _, lake, _ = run_import("load the data", lake=[], specifics=["cities.xlsx"])
    assert lake[0]["city"].tolist() == ["Paris", "Lyon"]


@pytest.mark.parametrize("sentence, make, note", [
    ("import the sales", None, "Name the CSV or Excel file to import"),
    ("import missing.csv", None, "The file missing.csv was not imported: it is not in the import folder."),
    ("import ../secret.csv", None, "The file secret.csv was not imported: it is not in the import folder."),
    ("import /etc/secret.csv", None, "The file secret.csv was not imported: it is not in the import folder."),
    ("import linked.csv", "symlink", "The file linked.csv was not imported: it could not be read."),
])
def test_only_files_of_the_import_folder_itself_are_read(imports, tmp_path, sentence, make, note):
    secret = tmp_path / "secret.csv"
    secret.write_text("password\nhunter2\n")
    if make == "symlink":
        os.symlink(secret, imports / "linked.csv")
    doc, lake, df_lake = run_import(sentence)
    assert note in doc and "hunter2" not in doc
    assert len(lake) == 0 and df_lake == []


def test_the_tivrane_executor_says_the_feature_is_not_here():
    lake, df_lake = [pd.DataFrame()], []
    doc, lake_out, df_lake_out, schemas = actions.execute_tivrane_type_commands(
        None, Sentence(), "tivrane", [], [], "tivrane the plan", "<p>q</p>", None, None, None, None,
        LLM_SmartDataLake=lake, DF_DataLake=df_lake)
    assert doc == "<p>q</p><p>Tivrane commands are not available in this application.</p>"
    assert (lake_out, df_lake_out, schemas) == (lake, df_lake, [])


def test_embeddings_use_the_configured_endpoint(config_file):
    from tests.e2e.scripted_endpoint import ScriptedEndpoint, text

    with ScriptedEndpoint(lambda body: text("")) as endpoint:
        config_file({"LLM": {"openai_compatible_base_url": endpoint.base_url, "embedding_model": "tiny-embed",
                             "api_key_env": "ZORVANE_TEST_NO_SUCH_KEY"}})
        vectors = actions.obtain_embeddings().embed_documents(["refunds take five days"])
    [(path, body)] = endpoint.requests
    assert path == "/v1/embeddings" and body["model"] == "tiny-embed"
    assert body["input"] == ["refunds take five days"] and len(vectors[0]) == 32


def test_without_an_endpoint_the_core_keeps_the_library_defaults(config_file):
    config_file({"LLM": {"openai_compatible_base_url": ""}})
    assert actions.obtain_embeddings() is None
