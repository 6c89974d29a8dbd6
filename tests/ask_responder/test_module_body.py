"""What importing ask_responder binds, in which order, and what it must not do."""
import contextvars
import subprocess
import sys
import textwrap

import pytest

# Every name the body binds, in binding order.
BODY_NAMES = """
logging re contextvars List Optional date ast _document_scope_urls_var _inside_agentic_tool_call_var
vq_obtain_config vq_unique_list vq_get_db_connectors vq_get_db_connectors_plus_app_own_db vq_execute_rql vq_log
vq_obtain_db_connector vq_obtain_db vq_obtain_db_connector_by_eid NLP_NO_ANSWER_FALLBACK
NLP_NO_LLM_CONFIGURED_FALLBACK replace_df_values_with_rset_entity_names string
vq_reformat_content_as_html parse_agent_results_steps_as_html obtain_final_step_result_from_agent_results
extract_results_from_langgraph_agent_messages get_agent_intermediate_steps render_enriched_agent_answer
_extract_per_entity_probabilities native_zero_row_result_is_trustworthy extract_answer_from_NLAnswer
_looks_like_failed_tool_or_query_output
create_vorbel_tools create_nuxa_tools create_drumvik_tools create_ostrav_tools create_morrath_tools
create_talrik_tools create_ferondo_tools create_gliswane_tools create_tivrane_tools create_zembric_tools
create_yarrowin_tools create_hoskel_tools create_quendle_tools cap_agent_tools_for_llm_provider
create_workflow_agent_app answer_ask_using_agentic_planner_and_deterministic_executor plan_savings
confidence_reporting generate_native_syntax_alternative render_native_syntax_alternative_html get_request_locale
vq_pretty_df render_results_details_header render_results_details_footer vq_render_views
vq_initialize_views_content vq_append_view_content initialize_SRO_schema sentence_mapper
native_data_access_dialect colloquial_terms text_similarity apply_options resolve_chat_scope canonical_module_id
initialize_synonyms initialize_SRO_schema_data_model_from_db initialize_SRO_schema_data_model_for_answering
SRO_sentence_schema_class identify_keywords identify_a_populated_SRO_sentence_schema
insert_nl_answer_and_associate_connector NamedDatasetRegistry extract_explicit_publish_directive
infer_entity_type_map_from_registry try_execute_dataset_set_operation build_registry_summary_for_prompt
seed_target_entities parse_NL_sentence_into_SVO_structures obtain_existing_db_query_for_sentence
compose_reused_db_query_text split_lines_to_parse nl_answer_action_to_execute execute_query_type_commands
execute_connect_to_db_type_commands execute_import_type_commands execute_info_type_commands
execute_insert_type_commands execute_perform_type_commands execute_tivrane_type_commands render_results_header
obtain_pandasai_llm obtain_chat_llm obtain_embeddings compose_view_content_for_nl_sentence
tool BaseTool AgentExecutor create_tool_calling_agent create_sql_query_chain ConversationBufferWindowMemory
ConversationSummaryBufferMemory ConversationBufferMemory HumanMessage ToolAgentAction ChatPromptTemplate
create_agent OpenAIEmbeddings MemorySaver BaseModel Field field_validator DataFrame pd SmartDatalake
SmartDataframe os json _
provide_information_about_an_entity_type_tool parse_and_answer_NL_asks_for_an_ask_via_llm_tool
answer_asks_via_pandasai_tool query_dataset_tool get_current_database_name_tool get_all_database_names_tool
ask_to_answer_query_requests_via_llm_tool available_requests_tool create_available_requests_tools
_NoLLMConfiguredError
documents_capability_is_available _retrieve_document_chunks ask_asks_about_documents_to_llm AskHumanInput
Ask_Human_Clarification search_database get_date_of_today_tool create_nlp_tools create_schema_related_nlp_tools
create_smart_datalake_related_nlp_tools create_dataset_query_tool_list
handle_agent_request_with_user_clarifications StrOutputParser StructuredTool _GenericLLMToolInput ToolsCreator
create_agent_tools get_current_database_name get_all_database_names _resolve_database_name
_humanize_dataframe_for_display ask_to_answer_query_requests_via_vq_nl _first_sql_statement
SQL_TOOL_NO_RESULTS_ANSWER_TEXT ask_to_answer_query_requests_via_llm_via_QuerySQLDataBaseTool
convert_list_results_into_HTML run_ask_to_answer_query_requests_via_llm_tool_impl run_available_requests_tool_impl
SVO_sub_sentences_structures_to_append_to_sentences parse_and_execute_actions_for_all_sentences
_last_answered_delimit_SVO_structures _parse_and_execute_actions_for_all_sentences_with_retries
_parse_and_execute_actions_for_all_sentences_once load_answering_schema collect_delimit_SVO_structures_of_sentences
parse_and_execute_actions_for_a_sentence_via_vq_or_llm parse_and_answer_NL_asks_for_an_ask_via_llm
langchain_agent_memory get_or_create_langchain_agent_memory create_agent_conversational_memory
extract_results_from_langchain_agent_messages ask_to_answer_requests_via_langChain_agent Citation RichAgentAnswer
submit_final_answer_implementation submit_final_answer stamp_confidence_for_agentic_planner_result
ask_to_answer_requests_via_langGraph_agent ask_to_answer_requests_via_agent LLM LangChainAdapter
parse_and_answer_NL_asks_via_pandasai answers_agentic_action_deterministically_first determine_action_to_execute
""".split()


def test_every_name_is_bound_in_body_order(ar):
    bound = [name for name in ar.__dict__ if not (name.startswith("__") and name.endswith("__"))]
    assert bound == BODY_NAMES


def test_state_right_after_import(ar):
    assert ar.SVO_sub_sentences_structures_to_append_to_sentences == []
    assert ar.langchain_agent_memory is None
    assert ar.SQL_TOOL_NO_RESULTS_ANSWER_TEXT == "No results were found."
    assert ar._document_scope_urls_var.name == "zorvane_document_scope_urls"
    assert ar._inside_agentic_tool_call_var.name == "zorvane_inside_agentic_tool_call"
    fresh = contextvars.Context()
    assert fresh.run(ar._document_scope_urls_var.get) is None
    assert fresh.run(ar._inside_agentic_tool_call_var.get) is False


def test_library_host_and_sibling_bindings(ar):
    import pandas
    from langchain_core.tools import StructuredTool
    from pandasai.llm import LLM

    from zorvane.modules.nlp.nlp_agentic_logic import confidence_reporting, plan_savings
    from zorvane.modules.nlp.nlp_chat_logic import sentence_mapper
    from zorvane.modules.nlp.platform import data_mgmt_utils

    assert ar.pd is pandas and ar.DataFrame is pandas.DataFrame and ar.StructuredTool is StructuredTool
    assert ar.LLM is LLM and issubclass(ar.LangChainAdapter, LLM)
    assert ar.sentence_mapper is sentence_mapper
    assert ar.identify_keywords is sentence_mapper.identify_keywords
    assert ar.confidence_reporting is confidence_reporting and ar.plan_savings is plan_savings
    assert ar.vq_log is data_mgmt_utils.vq_log
    assert ar.native_data_access_dialect == "ORM SQL"
    assert ar.initialize_SRO_schema.__name__ == "zorvane.modules.nlp.nlp_chat_logic.initialize_SRO_schema"


def _signature(function):
    return function.__doc__.splitlines()[0]


@pytest.mark.parametrize("name, parameters", [
    ("parse_and_execute_actions_for_all_sentences",
     "self, entity, parse_vq_commands=True, execute_vq_commands=True, render_vq_commands_results=True, "
     "reuse_existing_db_query_sentences=None, LLM_SmartDataLake=[], agent_tools=[], "
     "SRO_sentence_schemas_in_all_ask_sentences=[], DbConnector_entity=None, answer_asks_via_vq=None, "
     "target_entities=None, SVO_sub_sentences_structures_to_append_to_sentences=None"),
    ("_parse_and_execute_actions_for_all_sentences_with_retries",
     "self, entity, parse_vq_commands, execute_vq_commands, render_vq_commands_results, "
     "reuse_existing_db_query_sentences, LLM_SmartDataLake, agent_tools, SRO_sentence_schemas_in_all_ask_sentences, "
     "DbConnector_entity, answer_asks_via_vq, target_entities, chat_delimit_SVO_structures"),
    ("_parse_and_execute_actions_for_all_sentences_once",
     "self, entity, parse_vq_commands=True, execute_vq_commands=True, render_vq_commands_results=True, "
     "reuse_existing_db_query_sentences=None, LLM_SmartDataLake=[], agent_tools=[], "
     "SRO_sentence_schemas_in_all_ask_sentences=[], DbConnector_entity=None, answer_asks_via_vq=None, "
     "target_entities=None, chat_delimit_SVO_structures=None"),
    ("parse_and_execute_actions_for_a_sentence_via_vq_or_llm",
     "self, entity, sentence_text, sentence_doc_as_html, SVO_sub_sentences_structures_in_a_sentence, "
     "sentence_executable_command_type, DbConnector_entity, schema_entity_types, schema_entity_attributes, "
     "schema_relations, synonyms_df, redis_db, locale, SRO_sentence_schemas_in_all_ask_sentences, "
     "existing_SRO_sentence_schemas_in_one_sentence=[], parse_vq_commands=True, execute_vq_commands=True, "
     "render_vq_commands_results=True, LLM_SmartDataLake=(), DF_DataLake=[], agent_tools=None, "
     "SVO_structure_sequence=0, vq_render_views_content=None, answer_asks_via_vq=None"),
    ("_last_answered_delimit_SVO_structures", ""),
    ("load_answering_schema", "self, entity, DbConnector_entity, redis_db=None"),
    ("collect_delimit_SVO_structures_of_sentences", "NLSentence_entities, DbConnector_entity=None"),
    ("answers_agentic_action_deterministically_first", "action_to_execute, verb, locale, synonyms_df"),
    ("determine_action_to_execute", "verb, objects, object_modifiers, locale, synonyms_df"),
    ("create_agent_tools",
     "self, schema_entity_types=None, schema_entity_attributes=None, schema_relations=None, synonyms_df=None, "
     "sentence_executable_command_type=None, LLM_SmartDataLake=None, entity=None"),
    ("ask_to_answer_requests_via_agent",
     "self, entity, request_to_agent, agent_tools, max_agent_execution_retries=None, show_answers=False, "
     "render_vq_commands_results=True"),
])
def test_parameters_and_defaults(ar, name, parameters):
    shown = _signature(getattr(ar, name)).replace(": object", "")
    shown = shown[shown.index("(") + 1:shown.rindex(")")].replace(" = ", "=")
    assert shown == parameters


def test_list_defaults_are_new_per_call_and_the_tuple_is_shared(ar):
    # The router's data-lake default is one empty tuple, which cannot be added to.
    assert "LLM_SmartDataLake: object = ()" in _signature(ar.parse_and_execute_actions_for_a_sentence_via_vq_or_llm)
    from zorvane.modules.nlp.nlp_chat_logic import ask_responder

    assert ask_responder is ar


def test_functions_of_later_work_keep_their_argument_count(ar):
    with pytest.raises(TypeError):
        ar.create_agent_tools()
    with pytest.raises(TypeError):
        ar.get_current_database_name(None, None)


def _run_isolated(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True)


def test_imports_without_the_document_libraries():
    result = _run_isolated("""
        import sys
        for name in ("chromadb", "langchain_community", "langchain_chroma", "pypdf"):
            sys.modules[name] = None
        import zorvane.modules.nlp.nlp_chat_logic.ask_responder as ar
        print(ar.submit_final_answer.name)
    """)
    assert result.stdout.split() == ["submit_final_answer"], result.stdout + result.stderr


@pytest.mark.parametrize("missing", ["pandasai", "langgraph.checkpoint.memory", "langchain_classic.agents"])
def test_a_missing_library_fails_the_import(missing):
    result = _run_isolated(f"""
        import sys
        sys.modules["{missing}"] = None
        try:
            import zorvane.modules.nlp.nlp_chat_logic.ask_responder
        except ImportError as exc:
            print("ImportError")
        else:
            print("imported")
        print("retry", "zorvane.modules.nlp.nlp_chat_logic.ask_responder" in sys.modules)
    """)
    assert result.stdout.split() == ["ImportError", "retry", "False"], result.stdout + result.stderr


def test_import_reads_no_configuration_and_keeps_host_values_of_its_import():
    result = _run_isolated("""
        from zorvane.modules.nlp.platform import data_mgmt_utils
        calls = []
        original = data_mgmt_utils.vq_obtain_config
        data_mgmt_utils.vq_obtain_config = lambda: calls.append(1) or original()
        import zorvane.modules.nlp.nlp_chat_logic as package
        import zorvane.modules.nlp.nlp_chat_logic.ask_responder as ar
        package.native_data_access_dialect = "RQL"
        print(len(calls), ar.native_data_access_dialect)
    """)
    assert result.stdout.split() == ["0", "ORM", "SQL"], result.stdout + result.stderr


def test_import_sends_nothing_over_the_network():
    # The dataframe library reports its use to its vendor on import unless the
    # process opted out; the module opts out unless the host decided already.
    result = _run_isolated("""
        import os, socket
        os.environ.pop("SCARF_NO_ANALYTICS", None)
        os.environ.pop("DO_NOT_TRACK", None)
        opened = []
        real_connect = socket.socket.connect
        def connect(sock, address):
            opened.append(address)
            return real_connect(sock, address)
        socket.socket.connect = connect
        socket.getaddrinfo = lambda *a, **k: opened.append(a[0]) or (_ for _ in ()).throw(OSError("no network"))
        import zorvane.modules.nlp.nlp_chat_logic.ask_responder
        print(len(opened), os.environ["SCARF_NO_ANALYTICS"])
    """)
    assert result.stdout.split() == ["0", "true"], result.stdout + result.stderr
