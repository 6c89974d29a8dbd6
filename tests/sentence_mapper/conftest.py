"""Fixtures shared by the sentence_mapper tests."""
import pytest

from .resolution_helpers import LogRecorder


@pytest.fixture
def log(sm, monkeypatch):
    """Every vq_log line of the module, kept by a LogRecorder."""
    recorder = LogRecorder()
    monkeypatch.setattr(sm, "vq_log", recorder)
    return recorder
