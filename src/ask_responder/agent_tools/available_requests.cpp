/*
 * Filters an agent's tool list by a topic. Each tool whose lowercased name or description contains
 * the lowercased topic adds its stripped description to the matches. The matches are joined with "
 * | " into one reply, or a fixed not-found sentence is returned when none match.
 */
#include "ask_responder/agent_tools/available_requests.hpp"

#include "ask_responder/module.hpp"
#include "common/texts.hpp"

namespace ar {

py::str run_available_requests_tool_impl(py::object available_tools, py::object topic) {
    // Matching is a case-folded substring test: topic "Sales" matches a tool named "sales_report".
    py::object wanted = zv::call_method(topic, ZV_TEXT("lower"));
    py::list requests;
    for (py::handle tool : available_tools) {
        // The description is read only when the name does not match.
        bool matches = zv::contains(zv::call_method(tool.attr("name"), ZV_TEXT("lower")), wanted) ||
                       zv::contains(zv::call_method(tool.attr("description"), ZV_TEXT("lower")), wanted);
        if (matches) requests.append(zv::call_method(tool.attr("description"), ZV_TEXT("strip")));
    }
    if (requests.empty()) return py::str("No specific requests found related to the topic: ") + py::str(topic);
    return py::str("Available requests related to '") + py::str(topic) + py::str("': ") +
           py::str(" | ").attr("join")(requests);
}

void bind_available_requests(py::module_& m) {
    m.def("run_available_requests_tool_impl", &run_available_requests_tool_impl, py::arg("available_tools"),
          py::arg("topic"));
}

}  // namespace ar
