"""Agent tool classes of the host (stand-in: not provided).

The host's classes wrap the answering core's database and language tools for
its agents; the stand-in host runs no agents of its own.
"""
from ._standin import not_provided

provide_information_about_an_entity_type_tool = not_provided("provide_information_about_an_entity_type_tool")
parse_and_answer_NL_asks_for_an_ask_via_llm_tool = not_provided("parse_and_answer_NL_asks_for_an_ask_via_llm_tool")
answer_asks_via_pandasai_tool = not_provided("answer_asks_via_pandasai_tool")
query_dataset_tool = not_provided("query_dataset_tool")
get_current_database_name_tool = not_provided("get_current_database_name_tool")
get_all_database_names_tool = not_provided("get_all_database_names_tool")
ask_to_answer_query_requests_via_llm_tool = not_provided("ask_to_answer_query_requests_via_llm_tool")
available_requests_tool = not_provided("available_requests_tool")
create_available_requests_tools = not_provided("create_available_requests_tools")
