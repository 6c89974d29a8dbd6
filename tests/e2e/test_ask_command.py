"""`dev.py ask` as a newcomer uses it: every database through the whole ask, stored answers kept
to the database they were made on, names next to ids, plain messages for what cannot be asked."""
import importlib.util
import os
import pathlib
from pathlib import Path

import pytest

from zorvane.modules.nlp.nlp_chat_logic import question_answering as qa

from ..sentence_mapper.query_conversion.test_query_conversion import needs_pipeline
from .question_sets import database_urls


@pytest.fixture
def tool(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    # Each test asks with a store of its own: nothing it asks was answered before.
    monkeypatch.setenv("ZORVANE_STORE_URL", f"sqlite:///{tmp_path / 'store.db'}")
    spec = importlib.util.spec_from_file_location(
        "ask_tool", pathlib.Path(__file__).resolve().parents[2] / "tools" / "ask.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    # The tool changes into the home folder; the test's own folder comes back after it.
    yield module
    os.environ.pop("ZORVANE_DATABASE_URL", None)


@pytest.fixture(scope="module")
def urls():
    return database_urls(Path(os.environ["ZORVANE_HOME"]))


@pytest.mark.parametrize("argv, said", [
    (["--database", "sqlite:////nowhere/missing.db", "list the customers"], "there is no SQLite database at"),
    (["--connect", "musci", "list the artists"], "did you mean 'music'?"),
    (["--connect", "not a url", "list the artists"], "no bundled database is called"),
])
def test_what_cannot_be_asked_is_refused_plainly(tool, capsys, argv, said):
    assert tool.main(argv) == 2
    out = capsys.readouterr().out
    assert said in out and "Error" not in out
    assert not Path("/nowhere/missing.db").exists()


def test_the_usage_line_names_the_command_people_type(tool, capsys):
    with pytest.raises(SystemExit):
        tool.main(["--help"])
    assert capsys.readouterr().out.startswith("usage: dev.py ask")


@needs_pipeline
def test_a_question_naming_nothing_shows_no_table_but_the_words(tool, capsys):
    assert tool.main(["how do I change my password"]) == 1
    out = capsys.readouterr().out
    assert "row(s)" not in out
    assert "could not answer" in out and "change, password" in out


@needs_pipeline
def test_the_result_shows_names_once_and_the_views_are_a_page(tool, capsys, tmp_path):
    page = tmp_path / "views.html"
    assert tool.main(["list the customers in Paris", "--html", str(page)]) == 0
    out = capsys.readouterr().out
    assert out.count("row(s)") == 1
    assert "customers__eid" in out and " name" in out and "Paris" not in out.split("row(s)")[1]
    html = page.read_text()
    assert html.startswith("<!DOCTYPE html>") and "<title>list the customers in Paris</title>" in html


@needs_pipeline
def test_stored_answers_belong_to_the_database_they_were_made_on(tool, capsys, urls):
    assert tool.main(["how many customers"]) == 0
    assert "80" in capsys.readouterr().out
    # The same words asked of another database are answered from that database, not replayed.
    assert tool.main(["--database", urls["music"], "how many customers"]) == 0
    out = capsys.readouterr().out
    assert "no such table" not in out and "Customer" in out
    # And through a connector of its own, the same whole ask.
    assert tool.main(["--connect", "music", "how many customers"]) == 0
    out = capsys.readouterr().out
    assert "database: music" in out and "no such table" not in out and "row(s)" in out
