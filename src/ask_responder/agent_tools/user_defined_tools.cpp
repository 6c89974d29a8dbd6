#include "ask_responder/agent_tools/user_defined_tools.hpp"
#include "ask_responder/agent_tools/tool_objects.hpp"

#include "ask_responder/llm_answering/prompts.hpp"
#include "ask_responder/module.hpp"
#include "common/bindings.hpp"
#include "common/texts.hpp"

namespace ar {
namespace {

py::object os_path() { return py::reinterpret_borrow<py::object>(zv::lib::os_path()); }

// The prompt is fixed: the row's texts and the input are filled in as values,
// so braces in a description or in an agent's input are never read as
// template fields.
py::object tool_prompt() {
    py::list messages;
    messages.append(py::make_tuple("system", "{tool_instructions}"));
    messages.append(py::make_tuple("human", "Tool input: {input_str}"));
    return global("ChatPromptTemplate").attr("from_messages")(messages);
}

py::object run_llm_based_tool(py::object input_str, py::object current_tool_name,
                              py::object current_tool_description) {
    log(0, py::str("LLM-based Tool '") + py::str(current_tool_name) + py::str("' called with input: '") +
               py::str(input_str) + py::str("'"));
    // Fetched per run, not when the tool is built: showing a chat page builds
    // the catalogue and must not start a model.
    py::object llm = call("obtain_chat_llm")[py::int_(0)];
    py::object chain = tool_prompt() | llm | global("StrOutputParser")();
    py::dict values;
    values["tool_instructions"] = py::str(prompts::user_defined_tool_instructions)
                                      .format(py::str(current_tool_name), py::str(current_tool_description));
    values["input_str"] = py::str(input_str);
    return chain.attr("invoke")(values);
}

// Absolute paths only: a path relative to the working folder would read
// whichever nl_tools.csv the process happens to start next to.
py::list candidate_paths(py::handle relative, py::handle assets_dir) {
    py::object path = os_path();
    py::list candidates;
    py::object config = call("vq_obtain_config");
    py::object configured = config.attr("get")("nlp", "user_defined_tools_csv", "fallback"_a = "");
    configured = configured.attr("strip")();
    if (zv::truthy(configured)) candidates.append(configured);
    if (zv::is_str(assets_dir) && zv::truthy(path.attr("isabs")(assets_dir))) {
        candidates.append(path.attr("join")(assets_dir, relative));
    }
    candidates.append(path.attr("join")(package_dir(), "config", relative));
    return candidates;
}

}  // namespace

py::object package_dir() {
    py::object path = os_path();
    return path.attr("dirname")(path.attr("dirname")(path.attr("abspath")(global("__file__"))));
}

py::list get_user_defined_tools_definitions(py::object /*self*/, py::object df_dir_id, py::object assets_dir) {
    py::list definitions;
    py::object path = os_path();
    py::object relative = path.attr("join")(df_dir_id, "nl_tools.csv");
    py::list candidates = candidate_paths(relative, assets_dir);
    py::object found = py::none();
    for (py::handle candidate : candidates) {
        if (zv::truthy(path.attr("exists")(candidate))) {
            found = py::reinterpret_borrow<py::object>(candidate);
            break;
        }
    }
    if (found.is_none()) {
        log(2, "No nl_tools.csv found in any of:", candidates);
        return definitions;
    }
    py::object table;
    try {
        // Every cell as text: empty cells and "NA" stay what they say.
        table = global("pd").attr("read_csv")(found, "dtype"_a = zv::builtin("str"),
                                              "keep_default_na"_a = false, "na_filter"_a = false,
                                              "encoding"_a = "utf-8");
        if (py::len(table.attr("columns")) != 2) {
            PyErr_Format(PyExc_ValueError, "expected the two columns name and description, found %zd",
                         py::len(table.attr("columns")));
            throw py::error_already_set();
        }
        py::list names;
        names.append("name");
        names.append("description");
        table.attr("columns") = names;
    } catch (py::error_already_set& e) {
        if (!zv::is_ordinary(e)) throw;
        // A broken file costs the user-defined tools only, not every agent.
        log(1, "An error has occurred in get_user_defined_tools_definitions.");
        log(1, "Could not read nl_tools.csv at:", found, e.value());
        return definitions;
    }
    py::object rows = table.attr("itertuples")("index"_a = false, "name"_a = py::none());
    for (py::handle row : rows) {
        py::dict definition;
        definition["name"] = row[py::int_(0)];
        definition["description"] = row[py::int_(1)];
        definitions.append(definition);
    }
    return definitions;
}

py::list create_user_defined_tools(py::object self) {
    py::list tools;
    py::list definitions = self.attr("get_user_defined_tools_definitions")();
    py::object module_name = global("__name__");
    for (py::handle definition : definitions) {
        py::object name = definition[py::str("name")];
        py::object description = definition[py::str("description")];
        try {
            // The row is bound as defaults, so each tool keeps its own row.
            py::dict names;
            names["__tool_name"] = name;
            names["__tool_description"] = description;
            py::object executor = zv::python_signature(
                py::cpp_function(&run_llm_based_tool), "llm_based_tool_executor",
                "input_str: str = '', current_tool_name: str = __tool_name, "
                "current_tool_description: str = __tool_description",
                "input_str, current_tool_name, current_tool_description", names, module_name);
            tools.append(global("StructuredTool").attr("from_function")(
                "name"_a = name, "description"_a = description, "func"_a = executor,
                "args_schema"_a = global("_GenericLLMToolInput")));
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            log(1, "An error has occurred in create_user_defined_tools while trying to create the tool named:", name);
            log(1, "Ignoring tool named:", name);
            log(1, e.value());
        }
    }
    return tools;
}

void bind_user_defined_tools(py::module_& m) {
    py::object name = m.attr("__name__");
    using zv::bind_from;
    bind_from(m, "langchain_core.output_parsers", {"StrOutputParser"});
    bind_from(m, "langchain_core.tools", {"StructuredTool"});
    m.attr("_GenericLLMToolInput") = make_generic_llm_tool_input_class(name);
    m.attr("ToolsCreator") = make_tools_creator_class(name);
}

}  // namespace ar
