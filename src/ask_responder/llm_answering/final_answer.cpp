/*
 * Builds, when the module is bound, the Python objects an agent uses to end a run: an exception
 * type, pydantic Citation and RichAgentAnswer models, a Python-visible
 * submit_final_answer_implementation, and a StructuredTool wrapping it with RichAgentAnswer as its
 * argument schema. bind_final_answer sets these on the module in order. RichAgentAnswer resolves
 * its text annotations against the module dict after Citation is set there, and the tool looks up
 * the implementation, StructuredTool and RichAgentAnswer in that same dict. Before-validators let
 * RichAgentAnswer accept citations and follow-ups that models return in loose shapes.
 */
#include "ask_responder/llm_answering/final_answer.hpp"

#include "ask_responder/module.hpp"
#include "common/bindings.hpp"

namespace ar {
namespace {

using zv::builtin;

// Returns a pydantic Field with a fixed default and a description the model sees in the schema.
py::object field(py::object default_value, const char* description) {
    return zv::lib::pydantic_field()(default_value, "description"_a = description);
}

// default_factory gives each instance its own new list instead of one shared default.
py::object list_field(const char* description) {
    return zv::lib::pydantic_field()("default_factory"_a = builtin("list"), "description"_a = description);
}

// Models emit citations as dicts with or without our keys, or as bare texts.
py::list coerce_citations(py::object /*cls*/, py::object v) {
    // Anything but a list yields an empty list. Citation instances pass through unchanged. Dicts
    // become {source_id, quote}. Non-empty strings become a quote with source_id 0. Every other
    // item is dropped.
    py::list out;
    if (!PyList_Check(v.ptr())) return out;
    py::object citation_class = global("Citation");
    for (py::handle item : v) {
        if (py::isinstance(item, citation_class)) {
            out.append(item);
        } else if (PyDict_Check(item.ptr())) {
            py::object raw_id = item.attr("get")("source_id", 0);
            py::object source_id = py::int_(0);
            // A missing or falsy id stays 0. Otherwise int() is applied: for example, "7" gives 7,
            // 3.9 gives 3, and "abc" stays 0 after the ValueError.
            if (zv::truthy(raw_id)) {
                try {
                    source_id = builtin("int")(raw_id);
                } catch (py::error_already_set& e) {
                    // Only type and value errors from int() are absorbed. Any other error
                    // propagates.
                    if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
                }
            }
            py::object quote = item.attr("get")("quote");
            // A dict without quote falls back to its source key, and then to an empty string.
            if (!zv::truthy(quote)) quote = item.attr("get")("source");
            if (!zv::truthy(quote)) quote = py::str("");
            py::dict entry;
            entry["source_id"] = source_id;
            // str() makes a non-text quote, such as a number, into its text.
            entry["quote"] = py::str(quote);
            out.append(entry);
        } else if (PyUnicode_Check(item.ptr()) && zv::truthy(item)) {
            py::dict entry;
            entry["source_id"] = 0;
            entry["quote"] = item;
            out.append(entry);
        }
    }
    return out;
}

py::object coerce_follow_ups(py::object /*cls*/, py::object v) {
    // Only a string is changed: a non-empty one becomes a one-item list, and an empty one becomes
    // an empty list. Other values go on to pydantic unchanged.
    if (!PyUnicode_Check(v.ptr())) return v;
    py::list out;
    if (zv::truthy(v)) out.append(v);
    return out;
}

// Returns a plain dict. Citation models are turned into dicts via model_dump, and every other
// argument is passed through as given.
py::dict submit_final_answer_impl(py::object answer, py::object has_answer, py::object citations,
                                  py::object confidence, py::object follow_ups) {
    py::list plain;
    for (py::handle item : citations) {
        plain.append(zv::has_attr(item, "model_dump") ? item.attr("model_dump")() : py::reinterpret_borrow<py::object>(item));
    }
    py::dict out;
    out["answer"] = answer;
    out["has_answer"] = has_answer;
    out["citations"] = plain;
    out["confidence"] = confidence;
    out["follow_ups"] = follow_ups;
    return out;
}

py::object before_validator(py::handle impl, const char* name, const char* field_name, py::handle module_name) {
    // Gives the C++ function a Python (cls, v) signature, makes it a classmethod, and registers it
    // as a mode="before" validator for field_name. Before mode means it sees the raw value ahead
    // of type checking.
    py::object function = zv::python_signature(impl, name, "cls, v", "cls, v", py::dict(), module_name);
    py::object as_classmethod = builtin("classmethod")(function);
    return zv::lib::pydantic_field_validator()(field_name, "mode"_a = "before")(as_classmethod);
}

}  // namespace

py::object make_no_llm_configured_error(py::handle module_name) {
    py::dict ns;
    ns["__module__"] = module_name;
    // Creates a plain Exception subclass whose __module__ is the bound module.
    return builtin("type")("_NoLLMConfiguredError", py::make_tuple(py::handle(PyExc_Exception)), ns);
}

py::object make_citation_class(py::handle module_name) {
    py::dict f;
    // Both fields have defaults, so a citation missing either key still validates.
    f["source_id"] = py::make_tuple(py::str("int"), field(py::int_(0), "The integer ID of the source text."));
    f["quote"] = py::make_tuple(py::str("str"), field(py::str(""), "The substring from the text."));
    return zv::lib::pydantic_create_model()("Citation", "__module__"_a = module_name, **f);
}

py::object make_rich_agent_answer_class(py::handle module_name, py::handle module_dict) {
    py::dict f;
    // The ellipsis default makes answer the only required field.
    f["answer"] = py::make_tuple(py::str("str"),
                                 zv::lib::pydantic_field()(py::ellipsis(), "description"_a = "The final answer to the user."));
    f["has_answer"] = py::make_tuple(
        py::str("bool"),
        field(py::bool_(false),
              "Set to TRUE only if you successfully found the requested data or performed the action. Set to FALSE if "
              "the tool returned an error, 'not found', 'could not be created', or empty results."));
    f["citations"] = py::make_tuple(py::str("List[Citation]"),
                                    list_field("List of citations (e.g. [{'source_id': 1, 'quote': '...'}])"));
    f["confidence"] = py::make_tuple(
        py::str("float"),
        field(py::float_(0.0),
              "Your confidence in the data found. If the tool returned an error or 'not found', this MUST be 0.0."));
    f["follow_ups"] = py::make_tuple(
        py::str("List[str]"),
        list_field("List up to 3 suggested follow-up queries that the USER might type next. They must be phrased in "
                   "the USER's voice (First Person). Do NOT ask conversational questions like 'Would you like to...?' "
                   "or 'Shall I...?' BAD Example: 'Would you like to see sales for 2024?'GOOD Example: 'Show me the "
                   "total amount' or 'which items are included in this transaction?'"));
    // The keys become the validator names on the created model.
    py::dict validators;
    validators["coerce_citations_to_list_of_citations"] =
        before_validator(py::cpp_function(&coerce_citations), "coerce_citations_to_list_of_citations", "citations",
                         module_name);
    validators["coerce_follow_ups_to_list"] = before_validator(py::cpp_function(&coerce_follow_ups),
                                                               "coerce_follow_ups_to_list", "follow_ups", module_name);
    py::object cls = zv::lib::pydantic_create_model()("RichAgentAnswer", "__module__"_a = module_name,
                                                      "__validators__"_a = validators, **f);
    // The text annotations name the module's List and Citation; resolve them
    // now, against the module namespace, rather than on first validation.
    py::dict types_namespace(py::reinterpret_borrow<py::dict>(module_dict));
    // force=True rebuilds even though creation may already have completed. The namespace must
    // already hold Citation, which bind_final_answer sets first.
    cls.attr("model_rebuild")("force"_a = true, "_types_namespace"_a = types_namespace);
    return cls;
}

py::object make_submit_final_answer_implementation(py::handle module_name) {
    // The two list defaults are made once here and never changed.
    py::dict names;
    names["__citations_default"] = py::list();
    names["__follow_ups_default"] = py::list();
    // The signature string sets the Python-visible parameters and defaults. names supplies the two
    // default lists that the string refers to.
    py::object function = zv::python_signature(
        py::cpp_function(&submit_final_answer_impl), "submit_final_answer_implementation",
        "answer: str, has_answer: bool = False, citations: list = __citations_default, confidence: float = 0.0, "
        "follow_ups: list = __follow_ups_default",
        "answer, has_answer, citations, confidence, follow_ups", names, module_name);
    // The docstring matches the tool description below.
    function.attr("__doc__") = "ALWAYS call this tool to return the final answer.";
    return function;
}

py::object make_submit_final_answer_tool(py::handle module_dict) {
    // All three names are read from the module dict, so each must be bound before this call.
    return zv::lookup(module_dict, "StructuredTool")
        .attr("from_function")("func"_a = zv::lookup(module_dict, "submit_final_answer_implementation"),
                               "name"_a = "submit_final_answer",
                               "description"_a = "ALWAYS call this tool to return the final answer.",
                               "args_schema"_a = zv::lookup(module_dict, "RichAgentAnswer"));
}

void bind_no_llm_configured_error(py::module_& m) {
    py::object name = m.attr("__name__");
    m.attr("_NoLLMConfiguredError") = make_no_llm_configured_error(name);
}

void bind_final_answer(py::module_& m) {
    py::object dict = m.attr("__dict__");
    py::object name = m.attr("__name__");
    using zv::bind_from;
    m.attr("Citation") = make_citation_class(name);
    m.attr("RichAgentAnswer") = make_rich_agent_answer_class(name, dict);
    m.attr("submit_final_answer_implementation") = make_submit_final_answer_implementation(name);
    // StructuredTool is imported into the module here because make_submit_final_answer_tool looks
    // it up in the module dict.
    bind_from(m, "langchain_core.tools", {"StructuredTool"});
    m.attr("submit_final_answer") = make_submit_final_answer_tool(dict);
}

}  // namespace ar
