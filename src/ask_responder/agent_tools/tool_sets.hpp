// The tool sets the agent catalogue concatenates, the fixed-answer search tool
// and the clarification exchange of the LangChain agent run.
#pragma once

#include "ask_responder/module.hpp"
#include "common/py.hpp"

namespace ar {

py::str search_database(py::object query, py::object filters);

py::list create_nlp_tools(py::object calling_class, py::object LLM_SmartDataLake, py::object entity);
ZV_LATE(ar, create_nlp_tools)
py::list create_schema_related_nlp_tools(py::object calling_class, py::object schema_entity_types,
                                         py::object schema_entity_attributes, py::object schema_relations,
                                         py::object synonyms_df, py::object sentence_executable_command_type);
ZV_LATE(ar, create_schema_related_nlp_tools)
py::list create_smart_datalake_related_nlp_tools(py::object calling_class, py::object LLM_SmartDataLake);
ZV_LATE(ar, create_smart_datalake_related_nlp_tools)
py::list create_dataset_query_tool_list(py::object calling_class, py::object LLM_SmartDataLake);
ZV_LATE(ar, create_dataset_query_tool_list)
py::dict handle_agent_request_with_user_clarifications(py::object agent_executor, py::object user_input);
ZV_LATE(ar, handle_agent_request_with_user_clarifications)

py::list create_agent_tools(py::object self, py::object schema_entity_types, py::object schema_entity_attributes,
                            py::object schema_relations, py::object synonyms_df,
                            py::object sentence_executable_command_type, py::object LLM_SmartDataLake,
                            py::object entity);
ZV_LATE(ar, create_agent_tools)

}  // namespace ar
