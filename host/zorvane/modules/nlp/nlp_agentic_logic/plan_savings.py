"""Token accounting of agentic plans (stand-in).

Token usage is measured by a LangChain callback that every model call inside
``capture_token_usage()`` reports to.  Candidate plans (the tool calls of a
full agentic run with what the run cost) are kept in memory; answers' token
accounts are written on the ``NLAnswer`` rows of the host store.
"""
from __future__ import annotations

import contextlib
import contextvars
import copy
import threading
from typing import Any, Dict, Optional

EXECUTION_MODE_DIRECT_LLM = "direct_llm"
EXECUTION_MODE_PANDASAI = "pandasai"
EXECUTION_MODE_WORKFLOW_AGENT = "workflow_agent"
EXECUTION_MODE_FULL_DETERMINISTIC = "full_deterministic"
EXECUTION_MODE_AGENTIC_PLANNER_DETERMINISTIC = "agentic_planner_deterministic"
BASELINE_SOURCE_MEASURED = "measured"
BASELINE_SOURCE_PROMOTED = "promoted"
BASELINE_SOURCE_ESTIMATED = "estimated"
BASELINE_SOURCE_KEY = "baseline_source"
FULL_AGENTIC_TOKENS_KEY = "full_agentic_tokens"
AGENTIC_PLANNER_TOKENS_KEY = "agentic_planner_tokens"

# --------------------------------------------------------------------------- token capture

_usage_handler_var: contextvars.ContextVar = contextvars.ContextVar("zorvane_token_usage_handler", default=None)
_hook_registered = False
_hook_lock = threading.Lock()


def _usage_handler_class():
    from langchain_core.callbacks import BaseCallbackHandler

    class _TokenUsageHandler(BaseCallbackHandler):
        """Adds up the usage every chat model reports at the end of a call."""

        def __init__(self):
            super().__init__()
            self._lock = threading.Lock()
            self.input_tokens = 0
            self.output_tokens = 0

        def on_llm_end(self, response, **kwargs):
            for generations in getattr(response, "generations", None) or []:
                for generation in generations:
                    usage = getattr(getattr(generation, "message", None), "usage_metadata", None) or {}
                    with self._lock:
                        self.input_tokens += int(usage.get("input_tokens") or 0)
                        self.output_tokens += int(usage.get("output_tokens") or 0)

    return _TokenUsageHandler


def _ensure_hook():
    global _hook_registered
    with _hook_lock:
        if not _hook_registered:
            from langchain_core.tracers.context import register_configure_hook

            register_configure_hook(_usage_handler_var, inheritable=True)
            _hook_registered = True


@contextlib.contextmanager
def capture_token_usage():
    """Yields a mapping that, once the block has closed, holds the tokens the models used inside it.

    Blocks may nest: an inner block's tokens count in the outer one as well.
    """
    _ensure_hook()
    usage = {"input_tokens": 0, "output_tokens": 0}
    handler = _usage_handler_class()()
    outer = _usage_handler_var.get()
    token = _usage_handler_var.set(handler)
    try:
        yield usage
    finally:
        _usage_handler_var.reset(token)
        usage["input_tokens"], usage["output_tokens"] = handler.input_tokens, handler.output_tokens
        if outer is not None:
            with outer._lock:
                outer.input_tokens += handler.input_tokens
                outer.output_tokens += handler.output_tokens


# --------------------------------------------------------------------------- candidate plans

_registry_lock = threading.Lock()
_registry: Dict[str, Dict[str, Any]] = {}


def build_candidate_from_tool_calls(messages, tools):
    """(plan key, plan) of the tool calls a run made, in order; None when it called no tool."""
    steps = []
    for message in messages or []:
        for call in getattr(message, "tool_calls", None) or []:
            name = call.get("name")
            if name and name != "submit_final_answer":
                steps.append({"tool": name, "args": dict(call.get("args") or {})})
    if not steps:
        return None
    return " -> ".join(step["tool"] for step in steps), {"steps": steps}


def upsert_candidate_plan(plan_key, plan_dict, token_key=FULL_AGENTIC_TOKENS_KEY, input_tokens=0, output_tokens=0,
                          baseline_source=BASELINE_SOURCE_MEASURED):
    with _registry_lock:
        entry = _registry.setdefault(plan_key, {"plan": copy.deepcopy(plan_dict)})
        entry[token_key] = {"input_tokens": int(input_tokens or 0), "output_tokens": int(output_tokens or 0)}
        entry[BASELINE_SOURCE_KEY] = baseline_source


def load_registry():
    """A snapshot of the candidate plans: plan key -> plan and its token baselines."""
    with _registry_lock:
        return copy.deepcopy(_registry)


def _tokens(mapping, key):
    return int((mapping or {}).get(key) or 0)


def estimate_full_agentic_tokens_from_planner(registry, planner_tokens, step_count):
    """(input, output) tokens a full agentic run of ``step_count`` steps would have used.

    Measured runs give the cost per step; without any, each step is taken to
    cost what the planner call cost.
    """
    planner = (planner_tokens or {}).get(AGENTIC_PLANNER_TOKENS_KEY) or {}
    per_step_in, per_step_out = _tokens(planner, "input_tokens"), _tokens(planner, "output_tokens")
    measured = [(entry[FULL_AGENTIC_TOKENS_KEY], len(entry.get("plan", {}).get("steps", [])) or 1)
                for entry in (registry or {}).values() if FULL_AGENTIC_TOKENS_KEY in entry]
    if measured:
        per_step_in = sum(_tokens(t, "input_tokens") / n for t, n in measured) / len(measured)
        per_step_out = sum(_tokens(t, "output_tokens") / n for t, n in measured) / len(measured)
    steps = max(int(step_count or 0), 1)
    return int(round(per_step_in * (steps + 1))), int(round(per_step_out * (steps + 1)))


def compute_execution_savings(baseline, execution_mode):
    """What a run in ``execution_mode`` saved against the baseline of a full agentic run."""
    full = (baseline or {}).get(FULL_AGENTIC_TOKENS_KEY) or {}
    spent = (baseline or {}).get(AGENTIC_PLANNER_TOKENS_KEY) or {} \
        if execution_mode == EXECUTION_MODE_AGENTIC_PLANNER_DETERMINISTIC else {}
    return {
        "baseline_input_tokens": _tokens(full, "input_tokens"),
        "baseline_output_tokens": _tokens(full, "output_tokens"),
        "saved_input_tokens": max(_tokens(full, "input_tokens") - _tokens(spent, "input_tokens"), 0),
        "saved_output_tokens": max(_tokens(full, "output_tokens") - _tokens(spent, "output_tokens"), 0),
        "baseline_source": (baseline or {}).get(BASELINE_SOURCE_KEY, BASELINE_SOURCE_ESTIMATED),
    }


# --------------------------------------------------------------------------- answer stamps

def stamp_nlanswer_savings(nlanswer_eid, plan_name: Optional[str] = None, execution_mode=None, savings=None,
                           consumed_input_tokens=0, consumed_output_tokens=0):
    """Write an answer's token accounts on its row; True when the answer exists."""
    import sqlalchemy as sa

    from .. import models
    from ..platform.data_mgmt_utils import host_store_engine

    table = models.NLAnswer.__table__
    values = {"saved_input_tokens": _tokens(savings, "saved_input_tokens"),
              "saved_output_tokens": _tokens(savings, "saved_output_tokens"),
              "consumed_input_tokens": int(consumed_input_tokens or 0),
              "consumed_output_tokens": int(consumed_output_tokens or 0)}
    with host_store_engine().begin() as conn:
        return conn.execute(sa.update(table).where(table.c.eid == nlanswer_eid).values(**values)).rowcount > 0
