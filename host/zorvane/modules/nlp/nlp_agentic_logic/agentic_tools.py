"""Tool sets of the host's product modules (stand-in).

The stand-in host has none of the product modules, so each builder gives an
empty tool set.
"""


def _no_tools(calling_class):
    return []


create_vorbel_tools = create_nuxa_tools = create_drumvik_tools = create_ostrav_tools = _no_tools
create_morrath_tools = create_talrik_tools = create_ferondo_tools = create_gliswane_tools = _no_tools
create_tivrane_tools = create_zembric_tools = create_yarrowin_tools = create_hoskel_tools = _no_tools
create_quendle_tools = _no_tools


def cap_agent_tools_for_llm_provider(tools, llm_type=None):
    """Every provider of the stand-in accepts any number of tools."""
    return list(tools)
