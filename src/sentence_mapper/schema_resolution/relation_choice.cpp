#include "relation_choice.hpp"

#include "sentence_mapper/module.hpp"

namespace sm {
namespace {

// The context variable is read from the module namespace so that every
// execution context sees its own value.
py::object choice_variable() { return global("_relation_candidate_choice"); }


}  // namespace

void start_relation_candidate_choice(py::object max_relation_index) {
    // Converted before the variable is touched: a bad index leaves the
    // previous choice in place.
    py::int_ index(max_relation_index);
    py::dict choice;
    choice["index"] = index;
    choice["alternative_available"] = false;
    choice_variable().attr("set")(choice);
}

void end_relation_candidate_choice() { choice_variable().attr("set")(py::none()); }

bool relation_alternative_available() {
    py::object choice = choice_variable().attr("get")();
    if (choice.is_none()) return false;
    return zv::truthy(choice[py::str("alternative_available")]);
}

py::object relation_candidate_position(py::object candidates_count) {
    py::object choice = choice_variable().attr("get")();
    py::int_ one(1);
    if (choice.is_none() || !zv::lt(one, candidates_count)) return py::int_(0);
    py::object max_relation_index = choice[py::str("index")];
    py::object last = candidates_count - one;
    if (zv::lt(max_relation_index, last)) {
        // Changed in place: the router reads the flag through the same dict.
        choice[py::str("alternative_available")] = true;
        return max_relation_index;
    }
    return last;
}

void bind_relation_choice(py::module_& m) {
    using namespace pybind11::literals;
    m.attr("_relation_candidate_choice") =
        m.attr("contextvars").attr("ContextVar")("nlp_relation_candidate_choice", "default"_a = py::none());
    m.def("start_relation_candidate_choice", &start_relation_candidate_choice, py::arg("max_relation_index"));
    m.def("end_relation_candidate_choice", &end_relation_candidate_choice);
    m.def("relation_alternative_available", &relation_alternative_available);
    m.def("relation_candidate_position", &relation_candidate_position, py::arg("candidates_count"));
}

}  // namespace sm
