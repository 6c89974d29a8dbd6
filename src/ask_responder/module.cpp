// Body of zorvane.modules.nlp.nlp_chat_logic.ask_responder: binds, in this
// order, the first libraries, the two context variables, the host names, the
// agent libraries, the translation function and the host's tool classes, then
// has each source bind the module's classes, tool objects, state and functions
// in source order. Defaults given there are made once at import and shared by
// every call that omits them, except where a new list per call is marked.
#include "ask_responder/module.hpp"

#include "common/bindings.hpp"

namespace ar {

// What each source binds, defined next to the code it binds; called below in
// the module's order.
void bind_no_llm_configured_error(py::module_& m);
void bind_documents(py::module_& m);
void bind_tool_sets(py::module_& m);
void bind_user_defined_tools(py::module_& m);
void bind_tool_catalogue(py::module_& m);
void bind_database_names(py::module_& m);
void bind_engine_query_tool(py::module_& m);
void bind_llm_sql_tool(py::module_& m);
void bind_result_html(py::module_& m);
void bind_database_ask_tool(py::module_& m);
void bind_available_requests(py::module_& m);
void bind_ask_entry(py::module_& m);
void bind_per_ask_loop(py::module_& m);
void bind_answering_schema(py::module_& m);
void bind_delimit_collection(py::module_& m);
void bind_sentence_router(py::module_& m);
void bind_direct_llm(py::module_& m);
void bind_langchain_agent(py::module_& m);
void bind_final_answer(py::module_& m);
void bind_agent_answering(py::module_& m);
void bind_dataframe_adapter(py::module_& m);
void bind_dataframe_questions(py::module_& m);
void bind_action_determination(py::module_& m);

namespace {

constexpr const char* kDataMgmt = "zorvane.modules.nlp.platform.data_mgmt_utils";
constexpr const char* kActions = "zorvane.modules.nlp.nlp_chat_logic.NLSentence_actions_execution";
constexpr const char* kChatLogic = "zorvane.modules.nlp.nlp_chat_logic";
constexpr const char* kAgenticLogic = "zorvane.modules.nlp.nlp_agentic_logic";

void bind_host_names(py::module_& m) {
    using zv::bind_from;
    bind_from(m, kDataMgmt,
              {"vq_obtain_config", "vq_unique_list", "vq_get_db_connectors", "vq_get_db_connectors_plus_app_own_db"});
    bind_from(m, kDataMgmt, {"vq_execute_rql"});
    bind_from(m, kDataMgmt,
              {"vq_log", "vq_obtain_db_connector", "vq_obtain_db", "vq_obtain_db_connector_by_eid",
               "NLP_NO_ANSWER_FALLBACK", "NLP_NO_LLM_CONFIGURED_FALLBACK", "replace_df_values_with_rset_entity_names"});
    zv::bind_module(m, "string");
    bind_from(m, kActions,
              {"vq_reformat_content_as_html", "parse_agent_results_steps_as_html",
               "obtain_final_step_result_from_agent_results", "extract_results_from_langgraph_agent_messages",
               "get_agent_intermediate_steps", "render_enriched_agent_answer", "_extract_per_entity_probabilities",
               "native_zero_row_result_is_trustworthy", "extract_answer_from_NLAnswer",
               "_looks_like_failed_tool_or_query_output"});
    bind_from(m, "zorvane.modules.nlp.nlp_agentic_logic.agentic_tools",
              {"create_vorbel_tools", "create_nuxa_tools", "create_drumvik_tools", "create_ostrav_tools",
               "create_morrath_tools", "create_talrik_tools", "create_ferondo_tools", "create_gliswane_tools",
               "create_tivrane_tools", "create_zembric_tools", "create_yarrowin_tools", "create_hoskel_tools",
               "create_quendle_tools", "cap_agent_tools_for_llm_provider"});
    bind_from(m, "zorvane.modules.nlp.nlp_agentic_logic.agent_graph", {"create_workflow_agent_app"});
    bind_from(m, "zorvane.modules.nlp.nlp_agentic_logic.agent_router_deterministic_graph",
              {"answer_ask_using_agentic_planner_and_deterministic_executor"});
    bind_from(m, kAgenticLogic, {"plan_savings"});
    bind_from(m, kAgenticLogic, {"confidence_reporting"});
    bind_from(m, "zorvane.modules.nlp.nlp_agentic_logic.suggested_sentences",
              {"generate_native_syntax_alternative", "render_native_syntax_alternative_html"});
    bind_from(m, "tessaline_framework.utils.i18n_utils", {"get_request_locale"});
    bind_from(m, "zorvane.modules.nlp.platform.views_utils",
              {"vq_pretty_df", "render_results_details_header", "render_results_details_footer", "vq_render_views",
               "vq_initialize_views_content", "vq_append_view_content"});
    // Imports the sibling module, initialising it first if need be.
    bind_from(m, kChatLogic, {"initialize_SRO_schema", "sentence_mapper", "native_data_access_dialect"});
    bind_from(m, kChatLogic, {"colloquial_terms"});
    bind_from(m, kChatLogic, {"text_similarity"});
    bind_from(m, kChatLogic, {"apply_options"});
    bind_from(m, "zorvane.modules.nlp.nlp_chat_logic.module_scope", {"resolve_chat_scope", "canonical_module_id"});
    bind_from(m, "zorvane.modules.nlp.nlp_chat_logic.initialize_SRO_schema",
              {"initialize_synonyms", "initialize_SRO_schema_data_model_from_db",
               "initialize_SRO_schema_data_model_for_answering"});
    bind_from(m, "zorvane.modules.nlp.nlp_chat_logic.sentence_mapper",
              {"SRO_sentence_schema_class", "identify_keywords", "identify_a_populated_SRO_sentence_schema",
               "insert_nl_answer_and_associate_connector"});
    bind_from(m, "zorvane.modules.nlp.nlp_chat_logic.named_dataset_registry",
              {"NamedDatasetRegistry", "extract_explicit_publish_directive", "infer_entity_type_map_from_registry",
               "try_execute_dataset_set_operation", "build_registry_summary_for_prompt", "seed_target_entities"});
    bind_from(m, "zorvane.modules.nlp.nlp_chat_logic.semantic_SVO_parser",
              {"parse_NL_sentence_into_SVO_structures", "obtain_existing_db_query_for_sentence",
               "compose_reused_db_query_text", "split_lines_to_parse", "nl_answer_action_to_execute"});
    bind_from(m, kActions,
              {"execute_query_type_commands", "execute_connect_to_db_type_commands", "execute_import_type_commands",
               "execute_info_type_commands", "execute_insert_type_commands", "execute_perform_type_commands",
               "execute_tivrane_type_commands", "render_results_header", "obtain_pandasai_llm", "obtain_chat_llm", "obtain_embeddings",
               "compose_view_content_for_nl_sentence"});
}

void bind_agent_libraries(py::module_& m) {
    using zv::bind_from;
    bind_from(m, "langchain.tools", {"tool", "BaseTool"});
    bind_from(m, "langchain_classic.agents", {"AgentExecutor", "create_tool_calling_agent"});
    bind_from(m, "langchain_classic.chains.sql_database.query", {"create_sql_query_chain"});
    bind_from(m, "langchain_classic.memory",
              {"ConversationBufferWindowMemory", "ConversationSummaryBufferMemory", "ConversationBufferMemory"});
    bind_from(m, "langchain_core.messages", {"HumanMessage"});
    bind_from(m, "langchain_classic.agents.output_parsers.tools", {"ToolAgentAction"});
    bind_from(m, "langchain_core.prompts", {"ChatPromptTemplate"});
    bind_from(m, "langchain.agents", {"create_agent"});
    bind_from(m, "langchain_openai", {"OpenAIEmbeddings"});
    bind_from(m, "langgraph.checkpoint.memory", {"MemorySaver"});
    bind_from(m, "pydantic", {"BaseModel", "Field", "field_validator"});
    bind_from(m, "pandas", {"DataFrame"});
    zv::bind_module(m, "pandas", "pd");
    // pandasai reports its own use over the internet when first imported (a
    // blocking request without a time limit) unless the process opted out;
    // nobody opted the host's users in.
    zv::lib::os_environ().attr("setdefault")("SCARF_NO_ANALYTICS", "true");
    bind_from(m, "pandasai", {"SmartDatalake", "SmartDataframe"});
    zv::bind_module(m, "os");
    zv::bind_module(m, "json");
}

}  // namespace
}  // namespace ar

// One interpreter per process: the module's state (its namespace, cached
// library objects) is process-wide.
PYBIND11_MODULE(ask_responder, m, py::multiple_interpreters::not_supported()) {
    using namespace ar;
    using namespace pybind11::literals;
    using zv::bind_from;
    zv::namespace_binding binding(space, m.attr("__dict__"));
    zv::translate_cast_errors_to_type_errors();

    // first libraries and the context variables
    for (const char* lib : {"logging", "re", "contextvars"}) zv::bind_module(m, lib);
    bind_from(m, "typing", {"List", "Optional"});
    bind_from(m, "datetime", {"date"});
    zv::bind_module(m, "ast");
    py::object context_var = m.attr("contextvars").attr("ContextVar");
    m.attr("_document_scope_urls_var") = context_var("zorvane_document_scope_urls", "default"_a = py::none());
    m.attr("_inside_agentic_tool_call_var") = context_var("zorvane_inside_agentic_tool_call", "default"_a = false);

    // host names, agent libraries, translation and the host's tool classes
    bind_host_names(m);
    bind_agent_libraries(m);
    bind_from(m, "zorvane.modules.nlp.platform.i18n_utils", {"_"});
    bind_from(m, "zorvane.modules.nlp.nlp_chat_logic.nlp_agent_tool_classes",
              {"provide_information_about_an_entity_type_tool", "parse_and_answer_NL_asks_for_an_ask_via_llm_tool",
               "answer_asks_via_pandasai_tool", "query_dataset_tool", "get_current_database_name_tool",
               "get_all_database_names_tool", "ask_to_answer_query_requests_via_llm_tool", "available_requests_tool",
               "create_available_requests_tools"});

    // classes, tool objects, state and functions in source order
    bind_no_llm_configured_error(m);
    bind_documents(m);
    bind_tool_sets(m);
    bind_user_defined_tools(m);
    bind_tool_catalogue(m);
    bind_database_names(m);
    bind_engine_query_tool(m);
    bind_llm_sql_tool(m);
    bind_result_html(m);
    bind_database_ask_tool(m);
    bind_available_requests(m);
    bind_ask_entry(m);
    bind_per_ask_loop(m);
    bind_answering_schema(m);
    bind_delimit_collection(m);
    bind_sentence_router(m);
    bind_direct_llm(m);
    bind_langchain_agent(m);
    bind_final_answer(m);
    bind_agent_answering(m);
    bind_dataframe_adapter(m);
    bind_dataframe_questions(m);
    bind_action_determination(m);

    // What the body bound is the module's own: a late-bound call goes
    // straight to the C++ function while its name still holds it.
    if (space.dict().is(m.attr("__dict__"))) space.remember_own_functions();
    binding.keep();
}
