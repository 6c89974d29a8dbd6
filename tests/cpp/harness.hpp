// Shared helpers of the C++ tests: the imported module, Python values built
// from literals, and a QueryConversion set up on the sample schema.
#pragma once

#include "catch.hpp"
#include "sentence_mapper/query_conversion/query_conversion.hpp"
#include "sentence_mapper/module.hpp"

#include <string>

namespace test {

// The installed sentence_mapper module (imported once by the test main).
py::module_ module();

// Evaluates a Python expression in the tests' namespace (__main__), where
// `sm` is the module.
py::object eval(const std::string& expression);

// Runs Python statements in the tests' namespace.
void exec(const std::string& statements);

// Runs the statements of a fixture the first time it is asked for; the
// fixtures several test cases share define their names once.
void exec_once(const char* statements);

// Python repr of a value, for readable failure messages.
std::string show(py::handle value);

}  // namespace test
