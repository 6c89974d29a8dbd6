// A QueryConversion on the sample schema for the WHERE and composition tests,
// with Python helpers (w_rel, w_ent, w_attr, w_sentence, w_run_sql) defined in the tests' namespace.
#pragma once

#include "harness.hpp"

#include <string>

namespace where_test {

// Defines the helpers once; neighbours the module does not provide yet are
// filled in with small faithful versions so the builders can be driven.
void define_helpers();

// A conversion on the given schema tables (the sample database's by default),
// English keywords, called for the host entity that `entity` evaluates to.
sm::QueryConversion conversion(const char* schema = "W_SAMPLE", const std::string& entity = "None");

// Runs a query on the sample database: the number of rows it returns.
long run_sql(const std::string& sql);

std::string text(py::handle value);

}  // namespace where_test
