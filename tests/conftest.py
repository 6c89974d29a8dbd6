"""Shared fixtures: every test session gets its own host home (sample database, store)."""
import atexit
import os
import shutil
import tempfile

os.environ["ZORVANE_HOME"] = tempfile.mkdtemp(prefix="zorvane-test-")
# The session's home (sample database, store, data lake) goes with the session.
atexit.register(shutil.rmtree, os.environ["ZORVANE_HOME"], ignore_errors=True)
os.environ.pop("ZORVANE_CONFIG", None)
os.environ.pop("ZORVANE_DATABASE_URL", None)
os.environ.pop("ZORVANE_STORE_URL", None)

import pytest  # noqa: E402


@pytest.fixture(scope="session")
def sm():
    import zorvane.modules.nlp.nlp_chat_logic.sentence_mapper as module

    return module


@pytest.fixture(scope="session")
def sample_schema():
    """(entity types, attributes, relations) of the bundled sample database."""
    from zorvane.modules.nlp.nlp_chat_logic import initialize_SRO_schema

    return initialize_SRO_schema.initialize_SRO_schema_data_model_in_memory_db(None, None, None)


@pytest.fixture(scope="session")
def synonyms_df():
    from zorvane.modules.nlp.nlp_chat_logic.initialize_SRO_schema import load_synonyms_df

    return load_synonyms_df("en")


@pytest.fixture
def config_file(tmp_path, monkeypatch):
    """Write a vq_config.ini for one test: config_file({"nlp": {"key": "value"}})."""
    import configparser

    def write(sections):
        parser = configparser.ConfigParser(interpolation=None)
        parser.read_dict(sections)
        path = tmp_path / "vq_config.ini"
        with open(path, "w") as fh:
            parser.write(fh)
        monkeypatch.setenv("ZORVANE_CONFIG", str(path))
        return path

    return write
