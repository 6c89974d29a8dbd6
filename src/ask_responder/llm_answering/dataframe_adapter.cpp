/*
 * Builds at runtime a Python subclass of pandasai's LLM base, named LangChainAdapter, so that a
 * chat model without that base can be handed to the dataframe library. The constructor stores the
 * wrapped model before running the base initializer. call joins its pieces into one prompt and
 * asks the stored model. bind_dataframe_adapter must import LLM into the module before it builds
 * the class on top of it.
 */
#include "ask_responder/llm_answering/dataframe_adapter.hpp"

#include "ask_responder/module.hpp"
#include "common/bindings.hpp"
#include "common/texts.hpp"

namespace ar {
namespace {

using zv::builtin;

}  // namespace

py::object make_langchain_adapter_class(py::handle module_name, py::handle llm_base) {
    py::dict ns;
    ns["__module__"] = module_name;
    // The three-argument type() creates the class, and the namespace's __module__ makes it report
    // the given module as its home.
    py::object cls = builtin("type")("LangChainAdapter", py::make_tuple(llm_base), ns);
    py::object base = py::reinterpret_borrow<py::object>(llm_base);

    // Methods are Python functions (python_signature) so that they bind to
    // instances like any method of a Python class.
    cls.attr("__init__") = zv::python_signature(
        py::cpp_function([base](py::object self, py::object langchain_llm) {
            self.attr("_langchain_llm") = langchain_llm;
            base.attr("__init__")(self);
        }),
        "__init__", "self, langchain_llm", "self, langchain_llm", py::dict(), module_name);

    // This is exposed as a read-only property, so instances read .type and get "langchain" rather
    // than calling it.
    cls.attr("type") = builtin("property")(zv::python_signature(
        py::cpp_function([](py::object) { return py::str("langchain"); }), "type", "self", "self", py::dict(),
        module_name));

    cls.attr("call") = zv::python_signature(
        py::cpp_function([](py::object self, py::object instruction, py::object context,
                            py::object suffix) -> py::object {
            py::object prompt_text = py::str(instruction);
            py::str line_feed("\n");
            // Context and suffix are appended only when they are neither None nor falsy; for
            // example, instruction "Q", context "" and suffix "S" give "Q\nS".
            if (!context.is_none() && zv::truthy(context)) prompt_text = prompt_text + line_feed + py::str(context);
            if (!suffix.is_none() && zv::truthy(suffix)) prompt_text = prompt_text + line_feed + py::str(suffix);
            py::object model = self.attr("_langchain_llm");
            if (zv::has_attr(model, "invoke")) {
                py::object response = model.attr("invoke")(prompt_text);
                // When a response has content (a chat message), that attribute is returned; any
                // other response is returned as its str form. Models without invoke fall back to
                // predict, whose result is returned as it is.
                return zv::has_attr(response, "content") ? py::object(response.attr("content"))
                                                        : py::object(py::str(response));
            }
            return model.attr("predict")(prompt_text);
        }),
        "call", "self, instruction, context=None, suffix=None", "self, instruction, context, suffix", py::dict(),
        module_name);
    return cls;
}

void bind_dataframe_adapter(py::module_& m) {
    py::object name = m.attr("__name__");
    using zv::bind_from;
    bind_from(m, "pandasai.llm", {"LLM"});
    m.attr("LangChainAdapter") = make_langchain_adapter_class(name, m.attr("LLM"));
}

}  // namespace ar
