"""Fixtures shared by the ask_responder tests."""
import os
import shutil

import pandas as pd
import pytest

from ..sentence_mapper.resolution_helpers import LogRecorder


@pytest.fixture(scope="session")
def ar():
    import zorvane.modules.nlp.nlp_chat_logic.ask_responder as module

    return module


@pytest.fixture
def log(ar, monkeypatch):
    """Every vq_log line of the module, kept by a LogRecorder."""
    recorder = LogRecorder()
    monkeypatch.setattr(ar, "vq_log", recorder)
    return recorder


# A synonyms table small enough to read: which verbs name which action, and
# which object words are modifiers or chart types.
ACTION_SYNONYMS = [
    ("query", "show"), ("query", "list"), ("create", "create"), ("create", "make"), ("use", "use"),
    ("apply", "apply"), ("delimit", "delimit"), ("delimit", "restrict"), ("agentic_action", "agentic"),
    ("chart", "chart"), ("insert", "insert"),
]
OBJECT_SYNONYMS = [
    ("chart_modifier", "chart", "object_modifier"), ("chart_modifier", "plot", "object_modifier"),
    ("dashboard", "dashboard", "object_modifier"), ("forecast", "forecast", "object_modifier"),
    ("summary", "summary", "object_modifier"), ("table", "table", "object_modifier"),
    ("bar", "bar", "chart_type"), ("line", "line", "chart_type"),
]


@pytest.fixture(scope="session")
def action_synonyms():
    rows = [(term, synonym, "action_to_execute") for term, synonym in ACTION_SYNONYMS] + OBJECT_SYNONYMS
    return pd.DataFrame(rows, columns=["term", "synonym", "keyword_type"])


@pytest.fixture
def chat_model(ar, monkeypatch):
    """Configure a chat model for the answering paths: chat_model(model) (None: no model configured)."""

    def configure(model):
        monkeypatch.setattr(ar, "obtain_chat_llm", lambda: (model, model is not None, "fake"))
        monkeypatch.setattr(ar, "obtain_pandasai_llm", lambda: (model, model is not None))
        return model

    return configure


@pytest.fixture
def store():
    """The host store of the test session (SQLite under the session's home)."""
    from ..sentence_mapper.answer_store import Store

    return Store()


@pytest.fixture(scope="session")
def isolation():
    """bubblewrap, the sandbox generated code runs in (refused without it).

    Skips without it; fails when CI requires it (ZORVANE_REQUIRE_SANDBOX).
    """
    if shutil.which("bwrap"):
        return
    if os.environ.get("ZORVANE_REQUIRE_SANDBOX"):
        pytest.fail("ZORVANE_REQUIRE_SANDBOX is set but bubblewrap (bwrap) is not installed")
    pytest.skip("bubblewrap (bwrap) is not installed: generated code is refused (dev.py installs it as root)")
