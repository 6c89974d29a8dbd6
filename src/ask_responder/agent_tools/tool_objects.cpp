#include "ask_responder/agent_tools/tool_objects.hpp"

#include "ask_responder/agent_tools/documents.hpp"
#include "ask_responder/agent_tools/tool_sets.hpp"
#include "ask_responder/agent_tools/user_defined_tools.hpp"
#include "ask_responder/module.hpp"
#include "common/bindings.hpp"

namespace ar {
namespace {

// `tool` of the module applied to a function given a Python signature.
py::object make_tool(py::handle module_dict, py::object function, const char* doc) {
    function.attr("__doc__") = doc;
    return zv::lookup(module_dict, "tool")(function);
}

py::object ask_human_clarification(py::object ask) {
    return py::str("**Awaiting Human Input:** ") + py::str(ask);
}

py::object date_of_today() { return zv::lib::datetime_date().attr("today")(); }

py::object ask_about_documents(py::object llm_request) {
    py::object scope = global("_document_scope_urls_var").attr("get")();
    return late::_retrieve_document_chunks(llm_request, "source_urls_filter"_a = scope, zv::omitted(py::int_(5)));
}

constexpr const char* kDocumentsToolDoc =
    "\n    Provides functionality to ask asks about documents to a large language model (LLM).\n"
    "\n"
    "    This tool facilitates interaction with a large language model by letting\n"
    "    users pose asks about provided document data. It processes the user's\n"
    "    input ask in context with the document and returns the response\n"
    "    produced by the LLM. Its usage is intended for scenarios where document-specific\n"
    "    ask answering is required.\n"
    "\n"
    "    Always use this tool if the request asks to answer the ask based on our documents or our documents "
    "database.\n"
    "\n"
    "    Input:\n"
    "    - llm_request: a string containing the ask to be asked about the document data.\n"
    "\n"
    "    Output:\n"
    "    - answer_content: a string with the answer to the ask.\n"
    "\n"
    "    llm_request: The request or ask to be posed to the LLM.\n"
    "\n"
    "    :return: A response from the large language model based on the input asks\n"
    "             and provided document context.\n"
    "    :rtype: str\n"
    "    ";

}  // namespace

py::object make_ask_human_input_class(py::handle module_name) {
    py::dict f;
    f["ask"] = py::make_tuple(
        zv::builtin("str"),
        zv::lib::pydantic_field()(py::ellipsis(), "description"_a = "The precise ask that needs to be asked to the "
                                                                     "human to get the missing information."));
    return zv::lib::pydantic_create_model()("AskHumanInput", "__module__"_a = module_name,
                                    "__doc__"_a = "Input for the Ask_Human_Clarification tool.", **f);
}

py::object make_ask_human_clarification_tool(py::handle module_dict, py::handle module_name) {
    py::object function = zv::python_signature(py::cpp_function(&ask_human_clarification), "Ask_Human_Clarification",
                                               "ask: str", "ask", py::dict(), module_name);
    function.attr("__doc__") =
        "Use this tool ONLY when you are missing critical parameters (like a name, date, or specific ID)\n"
        "required to use another tool. The input must be the exact ask you need to ask the human.\n"
        "\n"
        "This tool does not fetch data; it signals that you must wait for user input.";
    return zv::lookup(module_dict, "tool")("args_schema"_a = zv::lookup(module_dict, "AskHumanInput"))(function);
}

py::object make_search_database_tool(py::handle module_dict, py::handle module_name) {
    py::object function =
        zv::python_signature(py::cpp_function(&search_database), "search_database",
                             "query: str, filters: str = 'None'", "query, filters", py::dict(), module_name);
    return make_tool(module_dict, function,
                     "A tool to search the company database for records. Requires a 'query' parameter.");
}

py::object make_get_date_of_today_tool(py::handle module_dict, py::handle module_name) {
    py::object function = zv::python_signature(py::cpp_function(&date_of_today), "get_date_of_today_tool", "", "",
                                               py::dict(), module_name);
    return make_tool(module_dict, function, "Provides the date corresponding to today.\n\n:return: today_date");
}

py::object make_ask_asks_about_documents_tool(py::handle module_dict, py::handle module_name) {
    py::object function = zv::python_signature(py::cpp_function(&ask_about_documents),
                                               "ask_asks_about_documents_to_llm", "llm_request: str", "llm_request",
                                               py::dict(), module_name);
    return make_tool(module_dict, function, kDocumentsToolDoc);
}

py::object make_generic_llm_tool_input_class(py::handle module_name) {
    py::dict f;
    f["input_str"] = py::make_tuple(
        zv::builtin("str"),
        zv::lib::pydantic_field()(py::str(""), "description"_a = "Free-form input text for the tool."));
    return zv::lib::pydantic_create_model()("_GenericLLMToolInput", "__module__"_a = module_name, **f);
}

py::object make_tools_creator_class(py::handle module_name) {
    py::dict ns;
    ns["__module__"] = module_name;
    py::object cls = zv::builtin("type")("ToolsCreator", py::tuple(), ns);
    cls.attr("create_user_defined_tools") =
        zv::python_signature(py::cpp_function(&create_user_defined_tools),
                             "create_user_defined_tools", "self", "self", py::dict(), module_name);
    cls.attr("get_user_defined_tools_definitions") = zv::python_signature(
        py::cpp_function(&get_user_defined_tools_definitions),
        "get_user_defined_tools_definitions", "self, df_dir_id='nl_tools', assets_dir='../config/'",
        "self, df_dir_id, assets_dir", py::dict(), module_name);
    return cls;
}

}  // namespace ar
