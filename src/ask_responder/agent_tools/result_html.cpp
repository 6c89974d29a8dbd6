/*
 * Turns a database response into HTML text that always starts with "The answer to the ask is: ". A
 * falsy response gives a no-results line. A list becomes a table with one row per element, and its
 * numbered headings come from the length of the first element. Any other value is passed through
 * html_text as one line.
 */
#include "ask_responder/agent_tools/result_html.hpp"

#include "ask_responder/llm_answering/answering_support.hpp"
#include "ask_responder/module.hpp"
#include "common/texts.hpp"

namespace ar {
namespace {

using answering::html_text;

py::str cell(py::handle text) { return py::str("<td>") + html_text(text) + py::str("</td>"); }

// A mapping gives "key: value" cells; a list or tuple one cell per element;
// anything else (a text included, which is one value) one cell.
py::str cells_of(py::handle row) {
    py::list cells;
    if (PyDict_Check(row.ptr())) {
        for (py::handle key : row) {
            // Keys come in the dict's iteration order, and each key and its value are passed
            // through html_text.
            cells.append(py::str("<td>") + html_text(key) + py::str(": ") + html_text(row[key]) + py::str("</td>"));
        }
    } else if (PyList_Check(row.ptr()) || PyTuple_Check(row.ptr())) {
        for (py::handle element : row) cells.append(cell(element));
    } else {
        // A string lands here, so it fills one cell rather than one cell per character.
        cells.append(cell(row));
    }
    return py::str("").attr("join")(cells);
}

}  // namespace

py::str convert_list_results_into_HTML(py::object response_to_covert) {
    py::str body;
    if (!zv::truthy(response_to_covert)) {
        body = py::str("No results found for this database.<br>");
    } else if (PyList_Check(response_to_covert.ptr())) {
        // Only the first row sets the heading count. For [[1,2,3],[4]], the headings run Column 1
        // to Column 3, and the second row has one cell.
        py::ssize_t columns = py::len(response_to_covert[py::int_(0)]);
        py::list parts;
        std::string headings;
        for (py::ssize_t i = 1; i <= columns; ++i) headings += "<th>Column " + std::to_string(i) + "</th>";
        parts.append(py::str("<thead><tr>" + headings + "</tr></thead>"));
        parts.append(py::str("<tbody>"));
        for (py::handle row : response_to_covert) parts.append(py::str("<tr>") + cells_of(row) + py::str("</tr>"));
        parts.append(py::str("</tbody>"));
        body = py::str("Results from the database: <table style=\"margin: 5px; padding: 5px;\">") +
               py::str("").attr("join")(parts) + py::str("</table><br>");
    } else {
        body = py::str("Results from the database: ") + html_text(response_to_covert) + py::str("<br>");
    }
    return py::str("The answer to the ask is: ") + body;
}

void bind_result_html(py::module_& m) {
    m.def("convert_list_results_into_HTML", &convert_list_results_into_HTML, py::arg("response_to_covert"));
}

}  // namespace ar
