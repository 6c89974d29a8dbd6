// Helpers the answering paths share: a Python `with` block driven from C++,
// the percent shown for a confidence and the ask as it is looked up.
#include "harness.hpp"

#include "ask_responder/llm_answering/answering_support.hpp"

namespace {

// `__exit__` records the exception class name, or None on a clean exit, and returns `suppress`, so
// a true value swallows the error. `__enter__` returns the dict that the body should receive.
py::object recording_manager(bool suppress) {
    test::exec(R"(
class _Manager:
    def __init__(self, suppress):
        self.suppress, self.seen = suppress, []
    def __enter__(self):
        self.seen.append("enter")
        return {"input_tokens": 0}
    def __exit__(self, kind, value, tb):
        self.seen.append(kind.__name__ if kind else None)
        return self.suppress
)");
    return test::eval("_Manager")(suppress);
}

}  // namespace

// The expected log shows exactly one enter and one exit with no exception.
TEST_CASE("a with block hands over the entered value and exits once", "[answering]") {
    py::object manager = recording_manager(false);
    py::object entered;
    ar::answering::with_context(manager, [&](py::object value) { entered = value; });
    CHECK(test::show(entered) == "{'input_tokens': 0}");
    CHECK(test::show(manager.attr("seen")) == "['enter', None]");
}

TEST_CASE("an error in a with block reaches the exit, which may suppress it", "[answering]") {
    // Sets a Python RuntimeError and throws it the way a failing Python call would, so the exit
    // sees its class.
    auto fail = [](py::object) {
        PyErr_SetString(PyExc_RuntimeError, "inside");
        throw py::error_already_set();
    };
    py::object passing = recording_manager(false);
    // Without suppression, the error still propagates after `__exit__` has seen it.
    CHECK_THROWS_AS(ar::answering::with_context(passing, fail), py::error_already_set);
    CHECK(test::show(passing.attr("seen")) == "['enter', 'RuntimeError']");
    py::object suppressing = recording_manager(true);
    CHECK_NOTHROW(ar::answering::with_context(suppressing, fail));
    CHECK(test::show(suppressing.attr("seen")) == "['enter', 'RuntimeError']");
}

TEST_CASE("a confidence shows as a whole percent, a half going to the even number", "[answering]") {
    // 37.5 rounds to 38 and 12.5 to 12, both to the even neighbour. An int confidence is accepted
    // too.
    CHECK(std::string(ar::answering::percent(py::float_(0.375))) == "38%");
    CHECK(std::string(ar::answering::percent(py::float_(0.125))) == "12%");
    CHECK(std::string(ar::answering::percent(py::float_(0.85))) == "85%");
    CHECK(std::string(ar::answering::percent(py::int_(0))) == "0%");
}

TEST_CASE("an ask is looked up with its line breaks removed and its ends trimmed", "[answering]") {
    // Line breaks are removed without a space in their place, so "many" and "orders" join; only
    // the outer spaces are trimmed.
    CHECK(std::string(py::str(ar::answering::clean_ask(py::str(" how many\r\norders \n")))) == "how manyorders");
}
