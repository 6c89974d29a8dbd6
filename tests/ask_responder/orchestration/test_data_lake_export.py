"""The knowledge data lake: each result table of an ask written as a CSV file, under a safe name."""
import os

import pandas as pd
import pytest

from .conftest import ask_entity

FOLDER = "assets/vq_knowledge_datalake/DataFrames"


def frames(n):
    return [pd.DataFrame({"n": [i]}) for i in range(n)]


def files(tmp_path):
    return sorted(os.listdir(tmp_path / FOLDER))


@pytest.mark.parametrize("texts, expected", [
    (dict(nl_sentence_name="", nl_sentence_description="Monthly totals"), ["Monthly_totals_1.csv", "Monthly_totals_2.csv"]),
    (dict(nl_sentence_name="Top customers, by region?"), ["Top_customers_by_region_1.csv", "Top_customers_by_region_2.csv"]),
    (dict(nl_sentence=None, eid=77), ["entity77_1.csv", "entity77_2.csv"]),
    (dict(nl_answer_name="", nl_answer_description="answer text", nl_sentence="ignored"), ["answer_text_1.csv", "answer_text_2.csv"]),
    (dict(nl_sentence="x" * 100), ["x" * 80 + "_1.csv", "x" * 80 + "_2.csv"]),
    # Letters and digits of every script stay; the file is never hidden.
    (dict(nl_sentence="ventas del año"), ["ventas_del_año_1.csv", "ventas_del_año_2.csv"]),
    (dict(nl_sentence="\u2026hidden \u00e9t\u00e9"), ["\u2026hidden_\u00e9t\u00e9_1.csv", "\u2026hidden_\u00e9t\u00e9_2.csv"]),
    (dict(nl_sentence=".. продажи по городам"), ["_продажи_по_городам_1.csv", "_продажи_по_городам_2.csv"]),
    (dict(nl_sentence="売上 ２０２４年"), ["売上_２０２４年_1.csv", "売上_２０２４年_2.csv"]),
    (dict(nl_sentence="tab\there\x7fand\u0085line"), ["tab_here_and_line_1.csv", "tab_here_and_line_2.csv"]),
    # Eighty four-byte characters would not fit a file name: the text gives way to the number.
    (dict(nl_sentence="\U0001D400" * 100), ["\U0001D400" * 62 + "_1.csv", "\U0001D400" * 62 + "_2.csv"]),
])
def test_unnamed_tables_are_named_after_the_entity(ar, host, tmp_path, texts, expected):
    entity = ask_entity(**texts) if "nl_sentence" in texts else ask_entity(nl_sentence="", **texts)
    host.once(entity, LLM_SmartDataLake=frames(2))
    assert files(tmp_path) == sorted(expected)
    assert pd.read_csv(tmp_path / FOLDER / expected[1], index_col=0)["n"].tolist() == [1]


@pytest.mark.parametrize("name, expected", [
    ("top_regions", "top_regions.csv"),
    ("q1/totals", "q1_totals.csv"),
    ("q1\\totals", "q1_totals.csv"),
    ("../../escape", "___.._escape.csv"),
    (".hidden", "_hidden.csv"),
    ("..", "__.csv"),
    ("ventes été", "ventes été.csv"),
    ("الربع/الأول", "الربع_الأول.csv"),
    ('q1: "net" <draft>|v2?*', 'q1_ _net_ _draft__v2__.csv'),
    ("line\nbreak\x00", "line_break_.csv"),
    ("\udcff", "_.csv"),
])
def test_registry_tables_keep_their_dataset_name_made_safe(ar, host, tmp_path, name, expected):
    registry = ar.NamedDatasetRegistry()
    registry.append(pd.DataFrame({"n": [1]}), name=name)
    host.once(ask_entity(nl_sentence="Monthly totals"), LLM_SmartDataLake=registry)
    assert files(tmp_path) == [expected]
    assert not os.path.exists(tmp_path / "escape.csv") and not os.path.exists(tmp_path / "assets/escape.csv")


def test_a_registry_names_its_tables_and_unnamed_ones_follow_the_entity(ar, host, tmp_path):
    registry = ar.NamedDatasetRegistry()
    registry.append(pd.DataFrame({"n": [1]}))  # "dataset_1"
    registry.append(pd.DataFrame({"n": [2]}), name="top_regions")
    host.once(ask_entity(nl_sentence="Monthly totals"), LLM_SmartDataLake=registry)
    assert files(tmp_path) == ["dataset_1.csv", "top_regions.csv"]


def test_a_table_that_cannot_be_written_is_logged_and_the_others_are_written(ar, host, tmp_path):
    class Unwritable(pd.DataFrame):
        def to_csv(self, *args, **kwargs):
            raise OSError("disk full")

    lake = [pd.DataFrame({"n": [0]}), Unwritable({"n": [1]}), pd.DataFrame({"n": [2]})]
    host.once(ask_entity(nl_sentence="Monthly totals"), LLM_SmartDataLake=lake)
    assert files(tmp_path) == ["Monthly_totals_1.csv", "Monthly_totals_3.csv"]
    lines = [parts for _, parts in host.log.lines]
    at = lines.index(("An error has occurred in export_knowledge_base_data_lake, LLM_SmartDataLake_df.to_csv",))
    assert lines[at + 1] == ("df_file_name:", "Monthly_totals_2.csv")
    assert isinstance(lines[at + 2][0], OSError)


def test_an_entity_without_a_usable_text_skips_its_table_only(ar, host, tmp_path):
    host.once(ask_entity(nl_sentence=12345), LLM_SmartDataLake=frames(1))
    assert files(tmp_path) == []
    lines = [parts for _, parts in host.log.lines]
    at = lines.index(("An error has occurred in export_knowledge_base_data_lake, LLM_SmartDataLake_df.to_csv",))
    assert lines[at + 1] == ("df_file_name:", "no_file_name")


def test_exporting_again_replaces_the_files(ar, host, tmp_path):
    host.once(ask_entity(nl_sentence="Monthly totals"), LLM_SmartDataLake=frames(1))
    host.once(ask_entity(nl_sentence="Monthly totals"), LLM_SmartDataLake=[pd.DataFrame({"n": [9]})])
    assert files(tmp_path) == ["Monthly_totals_1.csv"]
    assert pd.read_csv(tmp_path / FOLDER / "Monthly_totals_1.csv", index_col=0)["n"].tolist() == [9]
