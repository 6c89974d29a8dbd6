// A term that names nothing in the schema but is a stored value: resolved
// through the value search on the sample database, with the real
// schema-resolution and keyword services.
#include "term_fixtures.hpp"

using terms::ev;
using terms::py_true;

namespace {

// Returns true only if the module has every one of the seven listed names; a single missing name
// makes the test case skip instead of fail.
bool real_services_bound() {
    for (const char* name :
         {"determine_SO_entity_type_and_relation_in_schema", "determine_attribute_in_schema",
          "determine_attribute_in_schema_from_classification_or_attribute_value_search",
          "determine_both_ways_relation_name_in_schema", "determine_both_ways_relations_path_in_schema_using_graph",
          "identify_keywords", "best_text_match"}) {
        if (!py::hasattr(test::module(), name)) return false;
    }
    return true;
}

}  // namespace

TEST_CASE("a stored value resolves to its attribute through the value search", "[value search][sample database]") {
    // A build without these services gets a warning and an early return, so the case counts as
    // passed rather than failed.
    if (!real_services_bound()) {
        WARN("schema-resolution services not bound in this build; skipped");
        return;
    }
    terms::load_support();
    // Builds the sample schema tables and the English synonyms, the pair "customers live Berlin"
    // with one token on each side, and the empty lists S, O, R, A that the resolve calls fill.
    terms::run(R"(
from zorvane.modules.nlp.nlp_chat_logic.initialize_SRO_schema import (
    initialize_SRO_schema_data_model_in_memory_db, load_synonyms_df)
SAMPLE_TYPES, SAMPLE_ATTRIBUTES, SAMPLE_RELATIONS = initialize_SRO_schema_data_model_in_memory_db(None, None, None)
SAMPLE_SYNONYMS = load_synonyms_df('en')
def word(text, pos):
    return NS(text=text, pos_=pos, dep_='pobj', lemma_=text.lower(), whole_entity_text=text)
SUB = sub(subjects=['customers'], objects=['Berlin'], verb='live')
SUB.subject_tokens = [word('customers', 'NOUN')]
SUB.object_tokens = [word('Berlin', 'PROPN')]
S, O, R, A = [], [], [], []
)");
    // qc holds the same sample tables and synonyms that are also passed to the method, so both
    // sources agree.
    sm::QueryConversion qc;
    terms::set_up(qc);
    qc.schema_entity_types = ev("SAMPLE_TYPES");
    qc.schema_entity_attributes = ev("SAMPLE_ATTRIBUTES");
    qc.schema_relations = ev("SAMPLE_RELATIONS");
    qc.synonyms_df = ev("SAMPLE_SYNONYMS");

    // Resolves one term in the given role and stores the returned tuple as RES; its first four
    // items replace S, O, R, A, so each call builds on what the one before found.
    auto resolve = [&](const char* subject_name, const char* term, const char* type) {
        py::tuple result = qc.determine_and_append_sentence_SO_as_entity_type_or_attribute_in_schema(
            py::str(subject_name), py::str("live"), py::str(term), py::str(type), ev("SUB"), py::int_(1), py::int_(0),
            py::int_(1), py::int_(1), ev("S"), ev("O"), ev("R"), ev("A"), qc.schema_entity_types, qc.schema_relations,
            qc.schema_entity_attributes, qc.synonyms_df, qc.locale, py::bool_(true), py::bool_(true), py::none());
        terms::ns()["RES"] = result;
        terms::run("S, O, R, A = RES[0], RES[1], RES[2], RES[3]");
    };
    // The subject is resolved first, with a blank subject name, so that the object lookup can use
    // 'customers' as its subject.
    resolve(" ", "customers", "Subject");
    REQUIRE(py_true("[s.schema_entity_type_name for s in S] == ['customers']"));
    resolve("customers", "Berlin", "Object");
    // On failure, INFO prints A, O and R, which shows what Berlin was resolved to instead.
    INFO(test::show(ev("(A, O, R)")));
    // Berlin names no type or attribute, so it must come back as the city attribute of customers,
    // found by searching stored values.
    CHECK(py_true("[(a.schema_attribute_subject_name, a.schema_attribute_name) for a in A] == [('customers', 'city')]"));
    // The attribute also carries a ['similar', 'Berlin'] modifier, and item 5 of the result is
    // that same attribute object.
    CHECK(py_true("['similar', 'Berlin'] in A[0].schema_attribute_modifiers and RES[5] is A[0]"));
}
