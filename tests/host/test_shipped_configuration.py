"""The shipped vq_config.ini holds exactly the keys the core and the host stand-in read, each under a comment."""
import configparser
import re
from pathlib import Path

import pytest

from zorvane.modules.nlp.platform.data_mgmt_utils import DEFAULT_CONFIG_PATH

ROOT = Path(__file__).resolve().parents[2]

# How the sources read a key: (pattern, section when the pattern does not name it).
CPP_READS = [
    (re.compile(r'attr\("(?:get|getboolean|getint|getfloat)"\)\(\s*(?:ZV_TEXT\()?"(\w+)"\)?\s*,\s*'
                r'(?:ZV_TEXT\()?"(\w+)"'), None),
    (re.compile(r'_config_get\(\s*ZV_TEXT\("(\w+)"\)\s*,\s*ZV_TEXT\("(\w+)"\)'), None),
    (re.compile(r'\[py::str\("(\w+)"\)\]\[py::str\("(\w+)"\)\]'), None),
    # the per-ask loop's own reader of [nlp] switches
    (re.compile(r'\bgetboolean\(\s*vq_config\s*,\s*"(\w+)"\)'), "nlp"),
    # the model-written SQL's limits, each read from [nlp] with its own fallback
    (re.compile(r'\bpositive_setting<[\w ]+>\(\s*config\s*,\s*"\w+"\s*,\s*"(\w+)"'), "nlp"),
]
PY_READS = [
    (re.compile(r'\.(?:get|getboolean|getint|getfloat)\(\s*"(\w+)"\s*,\s*"(\w+)"'), None),
    # the confidence policy's readers of [nlp] numbers
    (re.compile(r'\b_(?:nlp|unit)_setting\(\s*"(\w+)"'), "nlp"),
]
SECTIONS = {"host", "nlp", "LLM", "documents", "usage_tally"}


def keys_read(paths, readers):
    found = set()
    for path in paths:
        source = path.read_text(encoding="utf-8")
        for pattern, section in readers:
            for match in pattern.findall(source):
                pair = (section, match) if section else tuple(match)
                if pair[0] in SECTIONS:
                    found.add((pair[0], pair[1].lower()))
    return found


@pytest.fixture(scope="module")
def read_by_sources():
    cpp = [p for p in (ROOT / "src").rglob("*") if p.suffix in (".cpp", ".hpp")]
    py = list((ROOT / "host").rglob("*.py"))
    assert cpp and py, "the sources are read from the checkout"
    return keys_read(cpp, CPP_READS) | keys_read(py, PY_READS)


# A key is shipped set ("key = value") or, where leaving it out means a default
# no fixed text can say (a folder in the home), as a commented line ("; key =").
_SECTION = re.compile(r"^[;#]?\s*\[(\w+)\]\s*$")
_KEY = re.compile(r"^[;#]?\s*(\w+)\s*=")


def shipped_lines():
    """(section, key, line number) of every key line of the shipped file, set or commented."""
    section, found = None, []
    lines = Path(DEFAULT_CONFIG_PATH).read_text(encoding="utf-8").splitlines()
    for number, line in enumerate(lines):
        if _SECTION.match(line):
            section = _SECTION.match(line).group(1)
        elif _KEY.match(line):
            found.append((section, _KEY.match(line).group(1).lower(), number))
    return lines, found


@pytest.fixture(scope="module")
def shipped():
    parser = configparser.ConfigParser(interpolation=None)
    parser.read(DEFAULT_CONFIG_PATH, encoding="utf-8")
    keys = {(section, key) for section in parser.sections() for key in parser.options(section)}
    commented = {(section, key) for section, key, _ in shipped_lines()[1] if section in SECTIONS}
    return keys | commented


def test_the_reader_patterns_find_the_reads_of_each_kind(read_by_sources):
    # one read of each form, so that a pattern that stops matching is noticed
    assert {("nlp", "answer_asks_via_vq"), ("documents", "chroma_persist_dir"), ("llm", "agent_iterations_memory"),
            ("nlp", "use_workflow_agent"), ("host", "max_result_rows"), ("nlp", "llm_default_confidence"),
            ("usage_tally", "report_url")} <= {(s.lower(), k) for s, k in read_by_sources}


def test_every_key_read_is_shipped_and_every_shipped_key_is_read(read_by_sources, shipped):
    assert sorted(read_by_sources - shipped) == []
    assert sorted(shipped - read_by_sources) == []


def test_every_shipped_key_has_a_comment_line_above_it():
    lines, keys = shipped_lines()
    uncommented = [lines[n] for section, _, n in keys if section in SECTIONS
                   and (n == 0 or not lines[n - 1].lstrip().startswith((";", "#")) or _KEY.match(lines[n - 1]))]
    assert uncommented == []


def test_the_shipped_file_keeps_the_documents_in_the_home_folder(monkeypatch):
    from zorvane.modules.nlp.platform import data_mgmt_utils as dm

    monkeypatch.delenv("ZORVANE_CONFIG", raising=False)
    config = dm.vq_obtain_config()
    assert config.get("documents", "documents_dir") == str(dm.zorvane_home() / "documents")
    assert config.get("documents", "chroma_persist_dir") == str(dm.zorvane_home() / "chroma_db")
