// Terms resolved with the real schema-resolution and keyword services on the
// sample database: a stored value through the value search, and an entity
// type reached through a path of relations.
#include "term_fixtures.hpp"

using terms::ev;
using terms::py_true;

namespace {

// A conversion on the sample database's schema tables and bundled synonyms;
// `resolve` runs the resolver on the lists S, O, R, A (relation counter 1).
sm::ConversionInputs sample_inputs() {
    terms::load_support();
    terms::run(R"(
from zorvane.modules.nlp.nlp_chat_logic.initialize_SRO_schema import (
    initialize_SRO_schema_data_model_in_memory_db, load_synonyms_df)
SAMPLE_TYPES, SAMPLE_ATTRIBUTES, SAMPLE_RELATIONS = initialize_SRO_schema_data_model_in_memory_db(None, None, None)
SAMPLE_SYNONYMS = load_synonyms_df('en')
S, O, R, A = [], [], [], []
)");
    return terms::inputs("SAMPLE_SYNONYMS");
}

struct SampleResolution {
    sm::QueryConversion qc{sample_inputs()};
    SampleResolution() {
        terms::set_up(qc);
        qc.schema_entity_types = ev("SAMPLE_TYPES");
        qc.schema_entity_attributes = ev("SAMPLE_ATTRIBUTES");
        qc.schema_relations = ev("SAMPLE_RELATIONS");
    }

    void resolve(const char* subject_name, const char* term, const char* type) {
        auto result = qc.determine_and_append_sentence_SO_as_entity_type_or_attribute_in_schema(
            py::str(subject_name), ev("SUB.verbs[0]"), py::str(term), py::str(type), ev("SUB"), py::int_(1),
            py::int_(0), py::int_(1), py::int_(1), ev("S"), ev("O"), ev("R"), ev("A"), qc.synonyms_df, qc.locale,
            py::bool_(true), py::bool_(true), py::none());
        terms::ns()["RES"] = result;
        terms::run("S, O, R, A = RES[0], RES[1], RES[2], RES[3]");
    }
};

}  // namespace

TEST_CASE("a stored value resolves to its attribute through the value search", "[value search][sample database]") {
    SampleResolution r;
    terms::run(R"(
def word(text, pos):
    return NS(text=text, pos_=pos, dep_='pobj', lemma_=text.lower(), whole_entity_text=text)
SUB = sub(subjects=['customers'], objects=['Berlin'], verb='live')
SUB.subject_tokens = [word('customers', 'NOUN')]
SUB.object_tokens = [word('Berlin', 'PROPN')]
)");
    r.resolve(" ", "customers", "Subject");
    REQUIRE(py_true("[s.schema_entity_type_name for s in S] == ['customers']"));
    r.resolve("customers", "Berlin", "Object");
    INFO(test::show(ev("(A, O, R)")));
    CHECK(py_true("[(a.schema_attribute_subject_name, a.schema_attribute_name) for a in A] == [('customers', 'city')]"));
    CHECK(py_true("['similar', 'Berlin'] in A[0].schema_attribute_modifiers and RES[5] is A[0]"));
}

TEST_CASE("an object related to the sentence only through other tables", "[resolution][sample database]") {
    SampleResolution r;
    terms::run("SUB = sub(subjects=['customers'], objects=['categories'], verb='buy')");
    r.resolve(" ", "customers", "Subject");
    r.resolve("customers", "categories", "Object");
    INFO(test::show(ev("(names(S), names(O), triples(R), SUB.objects)")));
    CHECK(py_true("names(S) == ['customers'] and names(O) == ['categories'] and RES[5] is O[0] and A == []"));
    // One relation per step of the path, each as the schema runs it.
    CHECK(py_true("triples(R) == [('orders', 'customer', 'customers'), ('order_lines', 'order', 'orders'), "
                  "('order_lines', 'product', 'products'), ('products', 'category', 'categories')]"));
    CHECK(py_true("RES[4] == 5"));
    // The tables passed through become object terms of the sub-sentence.
    CHECK(py_true("SUB.objects == ['categories', 'orders', 'order_lines', 'products']"));
}
