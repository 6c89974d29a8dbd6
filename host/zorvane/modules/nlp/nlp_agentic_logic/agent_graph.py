"""Workflow agent graph of the host (stand-in): a tool-calling LangGraph agent."""
import datetime as _dt


def create_workflow_agent_app(llm, tools, system_prompt_template="", checkpointer=None, llm_type=None):
    """A compiled agent graph over ``tools``; the template is filled here, as the host's graph does."""
    from langchain.agents import create_agent

    from ..nlp_chat_logic.named_dataset_registry import build_registry_summary_for_prompt
    from .agentic_tools import cap_agent_tools_for_llm_provider

    tools = cap_agent_tools_for_llm_provider(list(tools or []), llm_type=llm_type)
    prompt = (system_prompt_template or "").format(
        tools_list=str([t.name for t in tools]), today_str=_dt.date.today().isoformat(),
        dataset_registry_summary=build_registry_summary_for_prompt(tools))
    return create_agent(llm, tools, system_prompt=prompt, checkpointer=checkpointer)
