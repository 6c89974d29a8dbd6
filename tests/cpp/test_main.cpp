// Entry point of the C++ tests: starts an interpreter, imports the installed
// module and points the module-dict slot at its namespace, so the methods
// under test call the same functions and host names as in production.
#define CATCH_CONFIG_RUNNER
#include "harness.hpp"

#include <pybind11/embed.h>

#include "ask_responder/module.hpp"
#include "sentence_mapper/module.hpp"

#include <set>

namespace test {
namespace {
py::module_* g_module = nullptr;
}

py::module_ module() { return *g_module; }

py::object eval(const std::string& expression) { return py::eval(expression, py::globals()); }

void exec(const std::string& statements) { py::exec(statements, py::globals()); }

void exec_once(const char* statements) {
    static std::set<const char*> done;
    if (done.insert(statements).second) exec(statements);
}

std::string show(py::handle value) { return py::repr(value).cast<std::string>(); }

}  // namespace test

int main(int argc, char* argv[]) {
    py::scoped_interpreter interpreter;
    // Host state goes to a throw-away home unless the runner chose one.
    py::exec(R"(
import os, tempfile
os.environ.setdefault("ZORVANE_HOME", tempfile.mkdtemp(prefix="zorvane-cpp-test-"))
for name in ("ZORVANE_CONFIG", "ZORVANE_DATABASE_URL", "ZORVANE_STORE_URL"):
    os.environ.pop(name, None)
)");
    int result = 0;
    {
        py::module_ module = py::module_::import("zorvane.modules.nlp.nlp_chat_logic.sentence_mapper");
        test::g_module = &module;
        py::globals()["sm"] = module;
        sm::space.bind_for_tests(module.attr("__dict__"));
        // ask_responder keeps its namespace slot with its sources (not in its body).
        py::module_ answering = py::module_::import("zorvane.modules.nlp.nlp_chat_logic.ask_responder");
        py::globals()["ar"] = answering;
        ar::space.bind_for_tests(answering.attr("__dict__"));
        result = Catch::Session().run(argc, argv);
        ar::space.release();
        sm::space.release();
        test::g_module = nullptr;
    }
    return result;
}
