"""Small stand-ins for the parser's records, and a recorder of log lines."""
from dataclasses import dataclass, field


@dataclass
class Token:
    text: str
    pos_: str = "PROPN"
    dep_: str = "dobj"
    lemma_: str = ""


@dataclass
class SubSentence:
    subjects: list = field(default_factory=list)
    objects: list = field(default_factory=list)
    subject_tokens: list = field(default_factory=list)
    object_tokens: list = field(default_factory=list)
    subject_modifiers: list = field(default_factory=list)
    object_modifiers: list = field(default_factory=list)


class LogRecorder:
    """Stands for vq_log: keeps (level, parts) of every line."""

    def __init__(self):
        self.lines = []

    def __call__(self, level, *parts, **kwargs):
        self.lines.append((level, parts))

    def texts(self, level=None):
        return [" ".join(str(p) for p in parts) for lv, parts in self.lines if level is None or lv == level]

    def parts(self):
        return [parts for _, parts in self.lines]

    def contains(self, *parts):
        """True when a line has exactly these parts (lines holding tables are skipped)."""
        plain = (str, int, float, list, tuple, type(None))
        return any(len(line) == len(parts) and all(isinstance(p, plain) for p in line) and line == parts
                   for line in self.parts())

    def has(self, first_part):
        return any(parts and isinstance(parts[0], str) and parts[0] == first_part for parts in self.parts())


class CallRecorder:
    """A host function stand-in that records its calls and answers from `answer(*args, **kwargs)`."""

    def __init__(self, answer):
        self.answer = answer
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.answer(*args, **kwargs)
