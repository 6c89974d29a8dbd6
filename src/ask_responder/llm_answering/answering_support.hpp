// Small helpers shared by the LLM and agent answering paths.
#pragma once

#include "ask_responder/module.hpp"

#include <utility>

namespace ar::answering {

using zv::builtin;

// Raises a Python error the steps' handlers see like any other.
[[noreturn]] inline void raise_python(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw py::error_already_set();
}

inline py::object config() { return call("vq_obtain_config"); }
inline py::object tr(py::handle text) { return call("_", text); }
inline py::object tr(const char* text) { return call("_", py::str(text)); }
inline py::object confidence_reporting() { return global("confidence_reporting"); }
inline py::object plan_savings() { return global("plan_savings"); }

// Python's int(value).
inline py::object to_int(py::handle value) { return builtin("int")(value); }

// int(mapping.get(key, 0) or 0): a token count of a usage mapping.
inline py::object usage_count(py::handle usage, const char* key) {
    py::object value = py::reinterpret_borrow<py::object>(usage).attr("get")(key, 0);
    return zv::truthy(value) ? to_int(value) : py::object(py::int_(0));
}

// Stamps the tokens a path measured on its recorded answer, as spent without
// savings (a path that did not run a saved plan). Failures of the stamp are
// the host's and do not undo the answer.
inline void stamp_measured_token_usage(py::handle recorded, py::handle usage, const char* execution_mode) {
    try {
        py::object in_tokens = usage_count(usage, "input_tokens");
        py::object out_tokens = usage_count(usage, "output_tokens");
        if (!zv::gt(in_tokens, py::int_(0)) && !zv::gt(out_tokens, py::int_(0))) return;
        py::object savings_module = plan_savings();
        py::dict savings;
        savings["baseline_input_tokens"] = in_tokens;
        savings["baseline_output_tokens"] = out_tokens;
        savings["saved_input_tokens"] = 0;
        savings["saved_output_tokens"] = 0;
        savings["baseline_source"] = savings_module.attr("BASELINE_SOURCE_MEASURED");
        savings_module.attr("stamp_nlanswer_savings")(
            recorded.attr("eid"), "plan_name"_a = py::none(), "execution_mode"_a = savings_module.attr(execution_mode),
            "savings"_a = savings, "consumed_input_tokens"_a = in_tokens, "consumed_output_tokens"_a = out_tokens);
    } catch (py::error_already_set& e) {
        if (!zv::is_ordinary(e)) throw;
    }
}

// The ask as it is looked up and recorded: line breaks removed (lines joined
// without a blank), ends trimmed.
inline py::object clean_ask(py::handle text) {
    return py::reinterpret_borrow<py::object>(text).attr("replace")("\r", "").attr("replace")("\n", "").attr("strip")();
}

// The eid of an entity, None when there is none.
inline py::object eid_of(py::handle entity) {
    if (entity.is_none()) return py::none();
    return zv::attr_or(entity, "eid", py::none());
}

// Python's isinstance(value, dict).
inline bool is_mapping(py::handle value) { return PyDict_Check(value.ptr()); }

// The names of the tools, as the agents' prompts list them: repr of a list.
inline py::str tool_names_text(py::handle tools) {
    py::list names;
    for (py::handle t : tools) names.append(t.attr("name"));
    return py::repr(names);
}

// The branch of the agentic planner and deterministic executor, as a run names it.
inline constexpr const char* kPlannerBranch = "agentic_planner_deterministic_executor";

// An execution confidence is capped at 0.1 when the answer is empty or reads
// as a failed tool or query output.
inline py::object capped_execution_confidence(py::object exec_conf, py::handle agent_answer) {
    bool failed = !zv::truthy(agent_answer) ||
                  (zv::is_str(agent_answer) && zv::truthy(call("_looks_like_failed_tool_or_query_output", agent_answer)));
    if (failed && zv::lt(py::float_(0.1), exec_conf)) return py::float_(0.1);
    return exec_conf;
}

inline bool is_instance_of_global(py::handle value, const char* class_name) {
    return py::isinstance(value, global(class_name));
}

// A model's or user's text as it may stand inside HTML we compose: shown as
// text, never read as markup (quotes too, so it is safe in an attribute).
inline py::str html_text(py::handle value) {
    py::handle escape = zv::lib::html_escape();
    return escape(py::str(value), "quote"_a = true);
}

inline py::object json_text(py::handle value) { return py::reinterpret_borrow<py::object>(zv::lib::json_dumps())(value); }

inline py::str underscores(int n) { return py::str(std::string(static_cast<std::size_t>(n), '_')); }

// round(value * 100) followed by "%" (half to even, as Python rounds).
inline py::str percent(py::handle confidence) {
    py::object scaled = py::reinterpret_borrow<py::object>(confidence) * py::int_(100);
    return py::str(py::str(builtin("round")(scaled)) + py::str("%"));
}

// `with context_manager as value: body(value)`: the manager's exit sees the
// body's Python error and may suppress it.
template <typename Body>
void with_context(py::object manager, Body&& body) {
    py::object type = py::type::of(manager);
    py::object entered = type.attr("__enter__")(manager);
    try {
        body(entered);
    } catch (py::error_already_set& e) {
        // An error raised from C++ has no traceback yet.
        py::object traceback = e.trace() ? py::object(e.trace()) : py::object(py::none());
        py::object suppressed = type.attr("__exit__")(manager, e.type(), e.value(), traceback);
        if (!zv::truthy(suppressed)) throw;
        return;
    }
    type.attr("__exit__")(manager, py::none(), py::none(), py::none());
}

// A copy of `mapping` whose keys went through the translation function.
inline py::dict translated_keys(py::handle mapping) {
    py::dict out;
    for (auto item : py::reinterpret_borrow<py::dict>(mapping)) out[tr(item.first)] = item.second;
    return out;
}

// "_" replaced by blanks, in title case.
inline py::object title_of(py::handle key) {
    return py::str(key).attr("replace")("_", " ").attr("title")();
}

// The details both agent runs show under their answer: success, confidence,
// retries, citations, follow-ups and the node that responded (`fallback_node`
// when the run names none).
inline py::dict agent_answer_details(py::handle success, py::handle confidence, py::handle citations,
                                     py::handle follow_ups, py::handle results, const char* fallback_node) {
    py::dict details;
    details["Answer Success"] = success;
    details["Answer Confidence"] = percent(confidence);
    details["Retries"] = confidence_reporting().attr("get_current_answer_retries")();
    details["Answer Citations"] = citations;
    details["Suggested Follow Ups"] = follow_ups;
    details["Responding Node"] = is_mapping(results) && zv::contains(results, py::str("responding_node"))
                                     ? title_of(results[py::str("responding_node")])
                                     : tr(fallback_node);
    return details;
}

// The "Answer References" block of those details.
inline py::object answer_references(py::handle details) {
    return py::str("<h4>") + tr("Answer References") + py::str(":</h4>") + py::str("<hr>") +
           call("vq_reformat_content_as_html", translated_keys(details)) + py::str("<hr>");
}

}  // namespace ar::answering
