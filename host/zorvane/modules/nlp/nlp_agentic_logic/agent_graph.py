"""Workflow agent graph of the host (stand-in: not provided)."""
from ..nlp_chat_logic._standin import not_provided

create_workflow_agent_app = not_provided("create_workflow_agent_app")
