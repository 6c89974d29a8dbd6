#include "ask_responder/llm_answering/dataframe_adapter.hpp"

#include "ask_responder/module.hpp"
#include "common/texts.hpp"

namespace ar {
namespace {

py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

}  // namespace

py::object make_langchain_adapter_class(py::handle module_name, py::handle llm_base) {
    py::dict ns;
    ns["__module__"] = module_name;
    py::object cls = builtin("type")("LangChainAdapter", py::make_tuple(llm_base), ns);
    py::object base = py::reinterpret_borrow<py::object>(llm_base);

    cls.attr("__init__") = py::cpp_function(
        [base](py::object self, py::object langchain_llm) {
            self.attr("_langchain_llm") = langchain_llm;
            base.attr("__init__")(self);
        },
        py::is_method(cls), py::name("__init__"), py::arg("langchain_llm"));

    cls.attr("type") = builtin("property")(py::cpp_function([](py::object) { return py::str("langchain"); },
                                                            py::name("type"), py::arg("self")));

    cls.attr("call") = py::cpp_function(
        [](py::object self, py::object instruction, py::object context, py::object suffix) -> py::object {
            py::object prompt_text = py::str(instruction);
            py::str line_feed("\n");
            if (!context.is_none() && zv::truthy(context)) prompt_text = prompt_text + line_feed + py::str(context);
            if (!suffix.is_none() && zv::truthy(suffix)) prompt_text = prompt_text + line_feed + py::str(suffix);
            py::object model = self.attr("_langchain_llm");
            if (py::hasattr(model, "invoke")) {
                py::object response = model.attr("invoke")(prompt_text);
                return py::hasattr(response, "content") ? py::object(response.attr("content"))
                                                        : py::object(py::str(response));
            }
            return model.attr("predict")(prompt_text);
        },
        py::is_method(cls), py::name("call"), py::arg("instruction"),
        py::arg("context") = py::none(), py::arg("suffix") = py::none());
    return cls;
}

}  // namespace ar
