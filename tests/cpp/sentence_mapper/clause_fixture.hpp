// A QueryConversion set up for the clause builders: the English synonyms
// table, a small schema of its own (reserved table names, keyless tables,
// numeric columns) or the sample database's, and element constructors.
#pragma once

#include "harness.hpp"

#include <string>

namespace test {

// Python helpers in the tests' namespace:
//   ent(name, var, label=None, modifiers=(), kind="subject")
//   att(subject, name, var, label=None, modifiers=())
//   rel(subject, subject_var, name, object, object_var)
//   SMALL_TYPES, SMALL_ATTRIBUTES, SMALL_RELATIONS: the small schema;
//   SAMPLE_TYPES, SAMPLE_ATTRIBUTES, SAMPLE_RELATIONS: the sample database's;
//   EXTERNAL: a connector that is not the application's own database.
void define_clause_helpers();

struct ClauseFixture {
    sm::QueryConversion qc;
    sm::ClauseBuilder clauses{qc};  // the builders on qc's tables and keywords
    // Small schema, external connector; `synonyms` names the keyword table.
    explicit ClauseFixture(const char* synonyms = "SYNONYMS");
    void use_sample_schema();
    void use_local_connector();      // the application's own database
    ClauseFixture(const ClauseFixture&) = delete;
    ClauseFixture& operator=(const ClauseFixture&) = delete;
};

inline std::string text(py::handle value) { return value.cast<std::string>(); }

// Replaces a name of the module for the life of the object (host stand-in
// behaviour a test needs, such as a model lookup that fails).
class ReplaceInModule {
public:
    ReplaceInModule(const char* name, py::object replacement);
    ~ReplaceInModule();
    ReplaceInModule(const ReplaceInModule&) = delete;
    ReplaceInModule& operator=(const ReplaceInModule&) = delete;

private:
    const char* name_;
    py::object saved_;
};

}  // namespace test
