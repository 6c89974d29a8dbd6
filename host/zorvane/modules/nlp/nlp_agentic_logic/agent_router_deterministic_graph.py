"""Agentic planner with deterministic executor of the host (stand-in: not provided)."""
from ..nlp_chat_logic._standin import not_provided

answer_ask_using_agentic_planner_and_deterministic_executor = not_provided(
    "answer_ask_using_agentic_planner_and_deterministic_executor")
