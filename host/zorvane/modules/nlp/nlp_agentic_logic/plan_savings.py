"""Token accounting of agentic plans (stand-in).

Only the constants and the token capture are provided; the plan registry and
the savings estimates belong to the host's plan cache, which the stand-in
does not have.
"""
import contextlib

from ..nlp_chat_logic._standin import not_provided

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


@contextlib.contextmanager
def capture_token_usage():
    """Yields the usage mapping; the stand-in's models report no tokens, so it stays at zero."""
    usage = {"input_tokens": 0, "output_tokens": 0}
    yield usage


build_candidate_from_tool_calls = not_provided("build_candidate_from_tool_calls")
upsert_candidate_plan = not_provided("upsert_candidate_plan")
load_registry = not_provided("load_registry")
estimate_full_agentic_tokens_from_planner = not_provided("estimate_full_agentic_tokens_from_planner")
compute_execution_savings = not_provided("compute_execution_savings")
stamp_nlanswer_savings = not_provided("stamp_nlanswer_savings")
