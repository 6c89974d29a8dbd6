"""Named datasets of a chat: result tables kept in memory under a name (stand-in).

A registry is the chat's data lake: every answer that produces a table
publishes it under a name ("dataset_1", ... or the name the user asked for),
and later sentences can combine published datasets by name.
"""
from __future__ import annotations

import re
import threading
from typing import Dict, List, Optional

import pandas as pd


class PublishedDataset:
    """One dataset of a registry: its name and its table."""

    def __init__(self, name, df):
        self.name = name
        self.df = df


class NamedDatasetRegistry:
    """Ordered mapping of dataset names to DataFrames with where each came from."""

    def __init__(self, first_number=1):
        self._datasets: Dict[str, pd.DataFrame] = {}
        self._meta: Dict[str, dict] = {}
        self._pending_name: Optional[str] = None
        # Unnamed tables are numbered from here ("dataset_<n>").
        self._counter = max(int(first_number), 1) - 1
        self._lock = threading.Lock()

    # -- reading
    def names(self) -> List[str]:
        return [n for n in self._datasets if not n.startswith("_")]

    def get(self, name, default=None):
        return self._datasets.get(name, default)

    def metadata(self, name) -> dict:
        return dict(self._meta.get(name, {}))

    def dataframes(self) -> List[pd.DataFrame]:
        return [self._datasets[n] for n in self.names()]

    def items(self):
        """(name, dataset) of every dataset, reserved names included; a dataset's table is its ``df``."""
        return [(name, PublishedDataset(name, df)) for name, df in self._datasets.items()]

    def __len__(self):
        return len(self.names())

    def __iter__(self):
        return iter(self.dataframes())

    def __contains__(self, name):
        return name in self._datasets

    # -- writing
    def set_pending_name(self, name):
        """The name the next appended table gets (the user's "publish as" request)."""
        self._pending_name = str(name) if name else None

    def append(self, df, name=None, source_method=None, source_sentence_eid=None, entity_type_map=None):
        """Publishes ``df``; returns the name it got."""
        if not isinstance(df, pd.DataFrame):
            raise TypeError(f"only DataFrames are published, not {type(df).__name__}")
        with self._lock:
            chosen = name or self._pending_name
            self._pending_name = None
            if not chosen:
                self._counter += 1
                chosen = f"dataset_{self._counter}"
                while chosen in self._datasets:
                    self._counter += 1
                    chosen = f"dataset_{self._counter}"
            self._datasets[chosen] = df
            self._meta[chosen] = {"source_method": source_method, "source_sentence_eid": source_sentence_eid,
                                  "entity_type_map": dict(entity_type_map or {})}
            return chosen

    def put(self, name, df):
        """Stores a table under a reserved name (leading underscore) that ``names`` does not list."""
        with self._lock:
            self._datasets[name] = df

    def summary(self, max_rows=5, detail="columns", summarize_row_threshold=None):
        """One text line per dataset: name, shape and columns.

        With detail "rows" (or "full") each dataset's rows follow, at most
        ``max_rows`` of them, and only its first ``summarize_row_threshold``
        rows when it has more than that.
        """
        lines = []
        for name in self.names():
            df = self._datasets[name]
            line = f"- {name}: {len(df)} rows; columns: {', '.join(map(str, df.columns))}"
            if detail in ("rows", "full") and len(df):
                shown = max_rows
                if summarize_row_threshold is not None and len(df) > summarize_row_threshold:
                    shown = min(shown, summarize_row_threshold)
                line += "\n" + df.head(shown).to_string(index=False)
            lines.append(line)
        return "\n".join(lines)


_PUBLISH_RE = re.compile(r"\s*[,;]?\s*\b(?:and\s+)?(?:publish|save|store)\s+(?:it\s+|them\s+|the\s+results?\s+)?as\s+"
                         r"[\"']?([A-Za-z_][\w-]*)[\"']?\s*[.!]?\s*$", re.IGNORECASE)


def extract_explicit_publish_directive(text, locale="en"):
    """(text without the directive, dataset name or None) for "... publish as NAME" at the end of a sentence."""
    match = _PUBLISH_RE.search(text or "")
    if not match:
        return text, None
    return text[:match.start()].rstrip(), match.group(1)


def infer_entity_type_map_from_registry(registry, columns):
    """Entity type of each column, taken from the published datasets that have a column of that name."""
    known = {}
    if isinstance(registry, NamedDatasetRegistry):
        for name in registry.names():
            known.update(registry.metadata(name).get("entity_type_map", {}))
    return {c: known[c] for c in columns if c in known}


_SET_OPERATIONS = (
    ("union", re.compile(r"^\s*(?:combine|union|merge)\s+(\w+)\s+(?:and|with)\s+(\w+)\s*$", re.IGNORECASE)),
    ("intersect", re.compile(r"^\s*(?:intersect|intersection of)\s+(\w+)\s+(?:and|with)\s+(\w+)\s*$", re.IGNORECASE)),
    ("difference", re.compile(r"^\s*(\w+)\s+(?:minus|except|without)\s+(\w+)\s*$", re.IGNORECASE)),
)


def try_execute_dataset_set_operation(sentence_text, registry, locale="en", synonyms_df=None):
    """None unless the sentence combines two published datasets; else (operation, result, names used)."""
    if not isinstance(registry, NamedDatasetRegistry):
        return None
    for operation, pattern in _SET_OPERATIONS:
        match = pattern.match(sentence_text or "")
        if not match:
            continue
        left, right = (registry.get(n) for n in match.groups())
        if left is None or right is None or list(left.columns) != list(right.columns):
            return None
        if operation == "union":
            result = pd.concat([left, right], ignore_index=True).drop_duplicates(ignore_index=True)
        elif operation == "intersect":
            result = left.merge(right, how="inner").drop_duplicates(ignore_index=True)
        else:
            marked = left.merge(right.drop_duplicates(), how="left", indicator=True)
            result = marked[marked["_merge"] == "left_only"].drop(columns="_merge").reset_index(drop=True)
        return operation, result, list(match.groups())
    return None


def build_registry_summary_for_prompt(tools_or_registry):
    """The datasets an agent may use, as prompt text; the registry is found on a tool when tools are given."""
    registry = tools_or_registry
    if not isinstance(registry, NamedDatasetRegistry):
        registry = next((getattr(t, "LLM_SmartDataLake", None) for t in (tools_or_registry or [])
                         if isinstance(getattr(t, "LLM_SmartDataLake", None), NamedDatasetRegistry)), None)
    if registry is None or not len(registry):
        return "No datasets have been published yet."
    return "Published datasets:\n" + registry.summary()


def seed_target_entities(registry, target_entities):
    """Keeps the entities the ask targets under the reserved name "_target_entities"."""
    registry.put("_target_entities", pd.DataFrame({"target_entity": list(target_entities)}))


_dataset_stamps: dict = {}


def stamp_nlanswer_datasets(nlanswer_eid, published_dataset_names=None, consumed_dataset_names=None):
    """Remembers which datasets an answer published and consumed (kept in memory by the stand-in)."""
    _dataset_stamps[nlanswer_eid] = {"published": list(published_dataset_names or []),
                                     "consumed": list(consumed_dataset_names or [])}


def nlanswer_datasets(nlanswer_eid):
    return _dataset_stamps.get(nlanswer_eid)
