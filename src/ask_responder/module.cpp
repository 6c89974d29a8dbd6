// Body of zorvane.modules.nlp.nlp_chat_logic.ask_responder: binds, in this
// order, the first libraries, the two context variables, the host names, the
// agent libraries, the translation function and the host's tool classes, then
// the module's classes, tool objects, state and functions in source order.
// Defaults given here are made once at import and shared by every call that
// omits them, except where a new list per call is marked.
#include "ask_responder/module.hpp"

#include "ask_responder/agent_tools/available_requests.hpp"
#include "ask_responder/agent_tools/database_ask_tool.hpp"
#include "ask_responder/agent_tools/database_names.hpp"
#include "ask_responder/agent_tools/documents.hpp"
#include "ask_responder/agent_tools/engine_query_tool.hpp"
#include "ask_responder/agent_tools/llm_sql_tool.hpp"
#include "ask_responder/agent_tools/result_html.hpp"
#include "ask_responder/agent_tools/tool_objects.hpp"
#include "ask_responder/agent_tools/tool_sets.hpp"
#include "ask_responder/llm_answering/dataframe_adapter.hpp"
#include "ask_responder/llm_answering/final_answer.hpp"
#include "ask_responder/llm_answering/llm_answering.hpp"
#include "ask_responder/orchestration/answering_schema.hpp"
#include "ask_responder/orchestration/ask_entry.hpp"
#include "ask_responder/orchestration/delimit_collection.hpp"
#include "ask_responder/orchestration/per_ask_loop.hpp"
#include "ask_responder/routing/action_determination.hpp"
#include "ask_responder/routing/sentence_router.hpp"
#include "common/bindings.hpp"

namespace ar {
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
               "execute_tivrane_type_commands", "render_results_header", "obtain_pandasai_llm", "obtain_chat_llm",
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
    py::module_::import("os").attr("environ").attr("setdefault")("SCARF_NO_ANALYTICS", "true");
    bind_from(m, "pandasai", {"SmartDatalake", "SmartDataframe"});
    zv::bind_module(m, "os");
    zv::bind_module(m, "json");
}

}  // namespace
}  // namespace ar

PYBIND11_MODULE(ask_responder, m) {
    using namespace ar;
    using namespace pybind11::literals;
    using zv::bind_from;
    zv::namespace_binding binding(space, m.attr("__dict__"));
    py::object dict = m.attr("__dict__");
    py::object name = m.attr("__name__");
    py::object none = py::none();
    // "[]" in a signature: a new empty list for each call that omits it.
    auto new_list = [](const char* arg) { return py::arg_v(arg, py::reinterpret_borrow<py::object>(new_list_marker()), "[]"); };

    // first libraries and the context variables
    for (const char* lib : {"logging", "re", "contextvars"}) zv::bind_module(m, lib);
    bind_from(m, "typing", {"List", "Optional"});
    bind_from(m, "datetime", {"date"});
    zv::bind_module(m, "ast");
    py::object context_var = m.attr("contextvars").attr("ContextVar");
    m.attr("_document_scope_urls_var") = context_var("zorvane_document_scope_urls", "default"_a = none);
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
    m.attr("_NoLLMConfiguredError") = make_no_llm_configured_error(name);

    // documents
    m.def("documents_capability_is_available", &documents_capability_is_available);
    m.def("_retrieve_document_chunks", &retrieve_document_chunks, py::arg("llm_request"),
          py::arg("source_urls_filter") = none, py::arg("k") = 5);
    m.attr("ask_asks_about_documents_to_llm") = make_ask_asks_about_documents_tool(dict, name);
    // small agent tools and tool-set builders
    m.attr("AskHumanInput") = make_ask_human_input_class(name);
    m.attr("Ask_Human_Clarification") = make_ask_human_clarification_tool(dict, name);
    m.attr("search_database") = make_search_database_tool(dict, name);
    m.attr("get_date_of_today_tool") = make_get_date_of_today_tool(dict, name);
    m.def("create_nlp_tools", &create_nlp_tools, py::arg("calling_class"), py::arg("LLM_SmartDataLake") = none,
          py::arg("entity") = none);
    m.def("create_schema_related_nlp_tools", &create_schema_related_nlp_tools, py::arg("calling_class"),
          py::arg("schema_entity_types"), py::arg("schema_entity_attributes"), py::arg("schema_relations"),
          py::arg("synonyms_df"), py::arg("sentence_executable_command_type"));
    m.def("create_smart_datalake_related_nlp_tools", &create_smart_datalake_related_nlp_tools,
          py::arg("calling_class"), py::arg("LLM_SmartDataLake"));
    m.def("create_dataset_query_tool_list", &create_dataset_query_tool_list, py::arg("calling_class"),
          py::arg("LLM_SmartDataLake"));
    m.def("handle_agent_request_with_user_clarifications", &handle_agent_request_with_user_clarifications,
          py::arg("agent_executor"), py::arg("user_input"));
    // user-defined tools
    bind_from(m, "langchain_core.output_parsers", {"StrOutputParser"});
    bind_from(m, "langchain_core.tools", {"StructuredTool"});
    m.attr("_GenericLLMToolInput") = make_generic_llm_tool_input_class(name);
    m.attr("ToolsCreator") = make_tools_creator_class(name);
    // agent tool catalogue
    m.def("create_agent_tools", &create_agent_tools, py::arg("self"), py::arg("schema_entity_types") = none,
          py::arg("schema_entity_attributes") = none, py::arg("schema_relations") = none,
          py::arg("synonyms_df") = none, py::arg("sentence_executable_command_type") = none,
          py::arg("LLM_SmartDataLake") = none, py::arg("entity") = none);
    // database names
    m.def("get_current_database_name", &get_current_database_name, py::arg("calling_class"));
    m.def("get_all_database_names", &get_all_database_names, py::arg("calling_class"));
    m.def("_resolve_database_name", &resolve_database_name, py::arg("requested_name"),
          py::arg("available_database_names"), py::arg("calling_class"));
    // engine query tool
    m.def("_humanize_dataframe_for_display", &humanize_dataframe_for_display, py::arg("df"));
    m.def("ask_to_answer_query_requests_via_vq_nl", &ask_to_answer_query_requests_via_vq_nl, py::arg("self"),
          py::arg("llm_request"), py::arg("database_name"), py::arg("response_size_limit"));
    // LLM SQL query tool
    m.def("_first_sql_statement", &first_sql_statement, py::arg("query_text"));
    m.attr("SQL_TOOL_NO_RESULTS_ANSWER_TEXT") = "No results were found.";
    m.def("ask_to_answer_query_requests_via_llm_via_QuerySQLDataBaseTool",
          &ask_to_answer_query_requests_via_llm_via_QuerySQLDataBaseTool, py::arg("self"), py::arg("llm_request"),
          py::arg("database_name"));
    // result HTML, database-ask tool, available requests
    m.def("convert_list_results_into_HTML", &convert_list_results_into_HTML, py::arg("response_to_covert"));
    m.def("run_ask_to_answer_query_requests_via_llm_tool_impl", &run_ask_to_answer_query_requests_via_llm_tool_impl,
          py::arg("calling_class"), py::arg("database_asks"), py::arg("database_name"));
    m.def("run_available_requests_tool_impl", &run_available_requests_tool_impl, py::arg("available_tools"),
          py::arg("topic"));

    // ask orchestration and sentence routing
    m.attr("SVO_sub_sentences_structures_to_append_to_sentences") = py::list();
    m.def("parse_and_execute_actions_for_all_sentences", &parse_and_execute_actions_for_all_sentences,
          py::arg("self"), py::arg("entity"),
          py::arg("parse_vq_commands") = true, py::arg("execute_vq_commands") = true,
          py::arg("render_vq_commands_results") = true, py::arg("reuse_existing_db_query_sentences") = none,
          new_list("LLM_SmartDataLake"), new_list("agent_tools"),
          new_list("SRO_sentence_schemas_in_all_ask_sentences"), py::arg("DbConnector_entity") = none,
          py::arg("answer_asks_via_vq") = none, py::arg("target_entities") = none,
          py::arg("SVO_sub_sentences_structures_to_append_to_sentences") = none);
    m.def("_last_answered_delimit_SVO_structures", &_last_answered_delimit_SVO_structures);
    m.def("_parse_and_execute_actions_for_all_sentences_with_retries",
          &_parse_and_execute_actions_for_all_sentences_with_retries, py::arg("self"), py::arg("entity"),
          py::arg("parse_vq_commands"), py::arg("execute_vq_commands"), py::arg("render_vq_commands_results"),
          py::arg("reuse_existing_db_query_sentences"), py::arg("LLM_SmartDataLake"), py::arg("agent_tools"),
          py::arg("SRO_sentence_schemas_in_all_ask_sentences"), py::arg("DbConnector_entity"),
          py::arg("answer_asks_via_vq"), py::arg("target_entities"), py::arg("chat_delimit_SVO_structures"));
    m.def("_parse_and_execute_actions_for_all_sentences_once", &parse_and_execute_actions_for_all_sentences_once,
          py::arg("self"), py::arg("entity"),
          py::arg("parse_vq_commands") = true, py::arg("execute_vq_commands") = true,
          py::arg("render_vq_commands_results") = true, py::arg("reuse_existing_db_query_sentences") = none,
          new_list("LLM_SmartDataLake"), new_list("agent_tools"),
          new_list("SRO_sentence_schemas_in_all_ask_sentences"), py::arg("DbConnector_entity") = none,
          py::arg("answer_asks_via_vq") = none, py::arg("target_entities") = none,
          py::arg("chat_delimit_SVO_structures") = none);
    m.def("load_answering_schema", &load_answering_schema, py::arg("self"), py::arg("entity"),
          py::arg("DbConnector_entity"), py::arg("redis_db") = none);
    m.def("collect_delimit_SVO_structures_of_sentences", &collect_delimit_SVO_structures_of_sentences,
          py::arg("NLSentence_entities"), py::arg("DbConnector_entity") = none);
    m.def("parse_and_execute_actions_for_a_sentence_via_vq_or_llm",
          &parse_and_execute_actions_for_a_sentence_via_vq_or_llm, py::arg("self"), py::arg("entity"),
               py::arg("sentence_text"), py::arg("sentence_doc_as_html"),
               py::arg("SVO_sub_sentences_structures_in_a_sentence"), py::arg("sentence_executable_command_type"),
               py::arg("DbConnector_entity"), py::arg("schema_entity_types"), py::arg("schema_entity_attributes"),
               py::arg("schema_relations"), py::arg("synonyms_df"), py::arg("redis_db"), py::arg("locale"),
               py::arg("SRO_sentence_schemas_in_all_ask_sentences"),
               new_list("existing_SRO_sentence_schemas_in_one_sentence"), py::arg("parse_vq_commands") = true,
               py::arg("execute_vq_commands") = true, py::arg("render_vq_commands_results") = true,
               // One empty tuple for every call: it cannot be added to.
               py::arg("LLM_SmartDataLake") = py::tuple(), new_list("DF_DataLake"), py::arg("agent_tools") = none,
               py::arg("SVO_structure_sequence") = 0, py::arg("vq_render_views_content") = none,
               py::arg("answer_asks_via_vq") = none);

    // LLM and agent answering
    m.def("parse_and_answer_NL_asks_for_an_ask_via_llm", &parse_and_answer_NL_asks_for_an_ask_via_llm,
          py::arg("self"), py::arg("nl_asks_sentence"), py::arg("shown_by_default") = true,
          py::arg("render_vq_commands_results") = false, py::arg("entity") = none,
          py::arg("LLM_SmartDataLake") = none);
    m.attr("langchain_agent_memory") = none;
    m.def("get_or_create_langchain_agent_memory", &get_or_create_langchain_agent_memory, py::arg("llm"),
          py::arg("agent_iterations_memory"), py::arg("max_token_limit"));
    m.def("create_agent_conversational_memory", &create_agent_conversational_memory, py::arg("llm"),
          py::arg("agent_iterations_memory"), py::arg("max_token_limit"));
    m.def("extract_results_from_langchain_agent_messages", &extract_results_from_langchain_agent_messages,
          py::arg("messages"), py::arg("final_step_result"));
    m.def("ask_to_answer_requests_via_langChain_agent", &ask_to_answer_requests_via_langChain_agent,
          py::arg("self"), py::arg("entity"), py::arg("ask_to_agent"), py::arg("agent_tools"),
          py::arg("llm_verbose") = true, py::arg("agent_iterations_memory") = none,
          py::arg("max_token_limit") = 10000);
    m.attr("Citation") = make_citation_class(name);
    m.attr("RichAgentAnswer") = make_rich_agent_answer_class(name, dict);
    m.attr("submit_final_answer_implementation") = make_submit_final_answer_implementation(name);
    bind_from(m, "langchain_core.tools", {"StructuredTool"});
    m.attr("submit_final_answer") = make_submit_final_answer_tool(dict);
    m.def("stamp_confidence_for_agentic_planner_result", &stamp_confidence_for_agentic_planner_result,
          py::arg("agent_results"), py::arg("agent_answer_success"), py::arg("deterministic_agent_token_usage"),
          py::arg("agent_answer") = none);
    m.def("ask_to_answer_requests_via_langGraph_agent", &ask_to_answer_requests_via_langGraph_agent,
          py::arg("self"), py::arg("entity"), py::arg("ask_to_agent"), py::arg("agent_tools"),
          py::arg("llm_verbose") = true, py::arg("agent_iterations_memory") = none,
          py::arg("max_token_limit") = 10000, py::arg("use_agentic_planner_and_deterministic_executor") = true,
          py::arg("use_workflow_agent") = false);
    m.def("ask_to_answer_requests_via_agent", &ask_to_answer_requests_via_agent, py::arg("self"), py::arg("entity"),
          py::arg("request_to_agent"), py::arg("agent_tools"), py::arg("max_agent_execution_retries") = none,
          py::arg("show_answers") = false, py::arg("render_vq_commands_results") = true);
    bind_from(m, "pandasai.llm", {"LLM"});
    m.attr("LangChainAdapter") = make_langchain_adapter_class(name, m.attr("LLM"));
    m.def("parse_and_answer_NL_asks_via_pandasai", &parse_and_answer_NL_asks_via_pandasai, py::arg("self"),
          py::arg("entity"), py::arg("LLM_SmartDataLake"), py::arg("nl_asks_sentence"),
          py::arg("show_answers") = false, py::arg("shown_by_default") = true,
          py::arg("reformat_answers_as_HTML") = true);

    // action determination
    m.def("answers_agentic_action_deterministically_first", &answers_agentic_action_deterministically_first,
          py::arg("action_to_execute"), py::arg("verb"), py::arg("locale"), py::arg("synonyms_df"));
    m.def("determine_action_to_execute", &determine_action_to_execute, py::arg("verb"), py::arg("objects"),
          py::arg("object_modifiers"), py::arg("locale"), py::arg("synonyms_df"));
    binding.keep();
}
