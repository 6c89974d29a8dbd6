#include "ask_responder/agent_tools/tool_sets.hpp"
#include "ask_responder/agent_tools/tool_objects.hpp"

#include "ask_responder/module.hpp"
#include "common/texts.hpp"

namespace ar {

py::str search_database(py::object query, py::object filters) {
    if (!zv::truthy(query)) return py::str("Tool Error: A specific search query is required.");
    py::object lowered = zv::call_method(query, ZV_TEXT("lower"));
    if (zv::eq(lowered, ZV_TEXT("missing")) || zv::eq(lowered, ZV_TEXT("unknown"))) {
        return py::str("Tool Error: A specific search query is required.");
    }
    return py::str("SUCCESS: Found 3 records matching '") + py::str(query) + py::str("' with filters: ") +
           py::str(filters);
}

py::list create_nlp_tools(py::object calling_class, py::object LLM_SmartDataLake, py::object entity) {
    // Left set on purpose: the document tool reads the scope when the agent
    // runs it, in this same execution context.
    py::object scope = call("resolve_chat_scope", entity);
    global("_document_scope_urls_var").attr("set")(scope.attr("document_urls"));
    py::list tools;
    tools.append(global("parse_and_answer_NL_asks_for_an_ask_via_llm_tool")(
        calling_class, "shown_by_default"_a = true, "render_vq_commands_results"_a = false,
        "LLM_SmartDataLake"_a = LLM_SmartDataLake));
    tools.append(global("get_all_database_names_tool")(calling_class));
    tools.append(global("ask_to_answer_query_requests_via_llm_tool")(calling_class));
    tools.append(global("ask_asks_about_documents_to_llm"));
    tools.append(global("get_date_of_today_tool"));
    return tools;
}

py::list create_schema_related_nlp_tools(py::object calling_class, py::object schema_entity_types,
                                         py::object schema_entity_attributes, py::object schema_relations,
                                         py::object synonyms_df, py::object sentence_executable_command_type) {
    py::list tools;
    if (schema_entity_types.is_none() || schema_entity_attributes.is_none() || schema_relations.is_none()) return tools;
    tools.append(global("provide_information_about_an_entity_type_tool")(
        calling_class, "", py::none(), schema_entity_types, schema_entity_attributes, schema_relations, synonyms_df,
        "sentence_executable_command_type"_a = sentence_executable_command_type));
    return tools;
}

py::list create_smart_datalake_related_nlp_tools(py::object calling_class, py::object LLM_SmartDataLake) {
    py::list tools;
    if (!LLM_SmartDataLake.is_none()) tools.append(global("answer_asks_via_pandasai_tool")(calling_class, LLM_SmartDataLake));
    return tools;
}

py::list create_dataset_query_tool_list(py::object calling_class, py::object LLM_SmartDataLake) {
    // By type, not content: the registry is shared by the whole chat and is
    // still empty when the first sentence builds its tools.
    py::list tools;
    if (py::isinstance(LLM_SmartDataLake, global("NamedDatasetRegistry"))) {
        tools.append(global("query_dataset_tool")(calling_class, LLM_SmartDataLake));
    }
    return tools;
}

py::dict handle_agent_request_with_user_clarifications(py::object agent_executor, py::object user_input) {
    py::dict request;
    request["input"] = user_input;
    py::object agent_results = agent_executor.attr("invoke")(request);
    py::handle marker = ZV_TEXT("CLARIFICATION_NEEDED:");
    py::object clarification;
    for (py::handle step : agent_results[py::str("intermediate_steps")]) {
        py::tuple pair = py::tuple(py::reinterpret_borrow<py::object>(step));
        if (pair.size() != 2) {
            PyErr_Format(PyExc_ValueError, "expected 2 values to unpack, got %zd", pair.size());
            throw py::error_already_set();
        }
        py::object thought = pair[0];
        // A LangChain executor gives the agent's action as the first member;
        // the text the agent wrote for the step is its log.
        if (!zv::is_str(thought) && zv::has_attr(thought, "log")) thought = thought.attr("log");
        if (!zv::contains(thought, marker)) continue;
        py::list split = thought.attr("split")(marker, 1);
        clarification = zv::call_method(split[1], ZV_TEXT("strip"));
    }
    py::dict result;
    if (clarification) {
        result["status"] = "clarification_required";
        result["message"] = clarification;
        result["context"] = user_input;
        result["input"] = agent_results[py::str("input")];
        result["output"] = agent_results[py::str("output")];
        result["intermediate_steps"] = agent_results[py::str("intermediate_steps")];
    } else {
        result["status"] = "success";
        result["input"] = agent_results[py::str("input")];
        result["output"] = agent_results[py::str("output")];
        result["intermediate_steps"] = agent_results[py::str("intermediate_steps")];
        result["message"] = agent_results[py::str("output")];
    }
    return result;
}

namespace {

void extend(py::list& out, py::handle items) {
    for (py::handle item : items) out.append(item);
}

// The host's API tools, kept to the chat's module scope. The discovery module
// is optional: without it the catalogue has no API tools and says nothing.
py::list api_tools_in_scope(py::handle scope) {
    py::list kept;
    try {
        py::object discovered =
            py::module_::import("zorvane.modules.nlp.nlp_agentic_logic.api_tool_discovery").attr("create_api_tools")();
        py::object modules = scope.attr("modules");
        if (modules.is_none()) {
            extend(kept, discovered);
            return kept;
        }
        py::list all;
        extend(all, discovered);
        kept = all;  // what a failure while filtering leaves
        py::list filtered;
        for (py::handle tool : all) {
            py::object module_id = zv::attr_or(tool, "vq_tool_module", py::none());
            if (module_id.is_none() || !zv::truthy(module_id)) module_id = py::str("");
            if (zv::contains(modules, call("canonical_module_id", module_id))) filtered.append(tool);
        }
        kept = filtered;
    } catch (py::error_already_set& e) {
        if (!zv::is_ordinary(e)) throw;
        if (!e.matches(PyExc_ImportError)) {
            log(1, py::str("create_agent_tools: failed to load API tools: ") + py::str(e.value()));
        }
    }
    return kept;
}

}  // namespace

py::list create_agent_tools(py::object self, py::object schema_entity_types, py::object schema_entity_attributes,
                            py::object schema_relations, py::object synonyms_df,
                            py::object sentence_executable_command_type, py::object LLM_SmartDataLake,
                            py::object entity) {
    py::object scope = call("resolve_chat_scope", entity);
    py::object config = call("vq_obtain_config");
    bool schema_tools = zv::truthy(config.attr("getboolean")("nlp", "answer_asks_about_results_with_LLM_engine"));
    bool pandasai_tool =
        zv::truthy(config.attr("getboolean")("nlp", "answer_asks_via_pandasai_when_used_as_agent_tool"));

    // Built in this order, listed below in another.
    py::dict product;
    for (const char* name : {"vorbel", "nuxa", "talrik", "ferondo", "gliswane", "morrath", "quendle", "ostrav",
                             "drumvik", "yarrowin", "zembric", "hoskel", "tivrane"}) {
        product[name] = call(("create_" + std::string(name) + "_tools").c_str(), self);
    }
    py::object user_defined = global("ToolsCreator")().attr("create_user_defined_tools")();
    py::list api_tools = api_tools_in_scope(scope);
    py::list nlp_tools;
    extend(nlp_tools, late::create_nlp_tools(self, "LLM_SmartDataLake"_a = LLM_SmartDataLake, "entity"_a = entity));
    if (schema_tools) {
        extend(nlp_tools, late::create_schema_related_nlp_tools(self, schema_entity_types, schema_entity_attributes,
                                                                schema_relations, synonyms_df,
                                                                sentence_executable_command_type));
    }

    py::list tools;
    for (const char* name : {"vorbel", "nuxa", "drumvik", "talrik", "ostrav", "morrath", "ferondo", "gliswane",
                             "tivrane", "zembric", "yarrowin", "hoskel", "quendle"}) {
        extend(tools, product[name]);
    }
    extend(tools, nlp_tools);
    extend(tools, user_defined);
    extend(tools, api_tools);
    // The same list object grows from here on, so the available-requests
    // tools that keep it see the finished catalogue.
    py::object requests_tools = call("create_available_requests_tools", tools);
    extend(tools, requests_tools);
    if (pandasai_tool) extend(tools, late::create_smart_datalake_related_nlp_tools(self, LLM_SmartDataLake));
    if (zv::truthy(config.attr("getboolean")("nlp", "named_dataset_registry_enabled", "fallback"_a = true))) {
        extend(tools, late::create_dataset_query_tool_list(self, LLM_SmartDataLake));
    }
    tools.append(global("submit_final_answer"));
    return tools;
}

void bind_tool_sets(py::module_& m) {
    py::object dict = m.attr("__dict__");
    py::object name = m.attr("__name__");
    py::object none = py::none();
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
}

void bind_tool_catalogue(py::module_& m) {
    py::object none = py::none();
    m.def("create_agent_tools", &create_agent_tools, py::arg("self"), py::arg("schema_entity_types") = none,
          py::arg("schema_entity_attributes") = none, py::arg("schema_relations") = none,
          py::arg("synonyms_df") = none, py::arg("sentence_executable_command_type") = none,
          py::arg("LLM_SmartDataLake") = none, py::arg("entity") = none);
}

}  // namespace ar
