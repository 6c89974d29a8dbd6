// Completion of a sub-sentence: its log against the other sub-sentences, and
// the relating pass over the entities the other sub-sentences determined.
#include "term_fixtures.hpp"

using terms::ev;
using terms::py_true;

namespace {

struct Completion {
    sm::QueryConversion qc{terms::inputs()};
    Completion() {
        terms::set_up(qc);
        terms::run("MAIN = sub(subjects=['customers'], type='Sentence'); FIRST = sub(objects=['orders'], "
                   "type='Sub Sent 1'); SECOND = sub(objects=['products'], type='Sub Sent 2'); R = []");
    }

    // The default schema_relations is an empty py::object handle; the last test checks which
    // relation table the relating service then receives, and its section passes RELATIONS instead.
    void complete(const char* sub_sentence, const char* type, const char* subject_name = "customers",
                  py::object schema_relations = py::object()) {
        // The tests read the result as a 5-tuple: relation name, subject name, object name, the
        // relation list and the list of possible relations found on the way.
        auto result = qc.complete_sub_sentence_and_relate_it_to_other_sub_sentences(
            ev(sub_sentence), py::str(type), py::str(subject_name), py::str("buy"), py::str(" "),
            ev("[ET('customers')]"), ev("R"), ev("[ET('orders', kind='object')]"), ev("[MAIN, FIRST, SECOND]"),
            schema_relations);
        // Bound into the shared namespace so that the Python expressions given to py_true can read
        // RES.
        terms::ns()["RES"] = result;
    }
};

}  // namespace

// Each test builds a fresh conversion on the default inputs and binds MAIN (type 'Sentence'),
// FIRST and SECOND, one subject or object each, plus an empty relation list R that complete()
// passes in and the checks compare by identity.
TEST_CASE("the main sentence is neither completed nor logged", "[completion]") {
    terms::Scenario world("World()");
    Completion c;
    c.complete("MAIN", "Sentence");
    // RES[3] is the very list passed in as R, not a copy, so relations appended during completion
    // show up in the caller's R.
    CHECK(py_true("RES == ('', 'customers', ' ', R, []) and RES[3] is R"));
    CHECK(py_true("world.logs == []"));
}

TEST_CASE("a sub-sentence is logged against every other sub-sentence and handed back unchanged", "[completion]") {
    terms::Scenario world("World()");
    Completion c;
    // One relation with every model field set to 'x' is put in R beforehand; len(R) == 1
    // afterwards shows the completion appended nothing and dropped nothing.
    terms::run("R.append(sm.schema_relation_class(**{f: 'x' for f in sm.schema_relation_class.model_fields}))");
    c.complete("SECOND", "Sub Sent 2", " ");
    CHECK(py_true("RES[0] == '' and RES[1] == ' ' and RES[2] == ' ' and RES[3] is R and len(R) == 1 and RES[4] == []"));
    // One 'Find a relation' log per other sub-sentence, in list order: MAIN and FIRST are logged,
    // SECOND, the one being completed, is not.
    CHECK(py_true("[parts[1] for level, parts in world.logs if parts and parts[0] == 'Find a relation with SRO: '] "
                  "== [MAIN, FIRST]"));
    CHECK(py_true("world.logs[1] == (1, ('Composing the relationship for :', 'Sub Sent 2', ':'))"));
    CHECK(py_true("('---> Found determine_relation_name_in_schema : < > <Not found yet> < > ',) in "
                  "[parts for level, parts in world.logs]"));
    // Every log line of the completion is at level 1.
    CHECK(py_true("all(level == 1 for level, parts in world.logs)"));
}

TEST_CASE("a structure without a type fails the completion", "[completion]") {
    terms::Scenario world("World()");
    Completion c;
    // The completion reads the type of each other sub-sentence, so removing FIRST's type raises in
    // Python, and that reaches C++ as py::error_already_set.
    terms::run("del FIRST.type");
    CHECK_THROWS_AS(c.complete("SECOND", "Sub Sent 2"), py::error_already_set);
}

TEST_CASE("entities determined in other sub-sentences relate this one", "[completion]") {
    terms::Scenario world("World()");
    Completion c;
    // The relating service is scripted: one relation from the subject side.
    terms::run(R"(
related_calls = []
def relate(sub_type, name, verb, elements, other, relation_name, possible, schema_relations, attributes,
           synonyms_df=None, locale=None):
    related_calls.append((sub_type, name, other.type, relation_name, schema_relations, synonyms_df, locale))
    if name == 'customers':
        possible.append((sub_type, 'customers', 'placed', 'orders', 'CUSTOMERS', 'ORDERS'))
        return ('placed', 'customers', 'orders', possible)
    return (relation_name, name, ' ', possible)
install(determine_both_ways_relation_name_in_schema_with_other_sub_sentences=relate)
)");
    // The determined entities hold one entry per sub-sentence type; the 'Sub Sent 2' entry belongs
    // to the sub-sentence being completed, so only the 'Sub Sent 1' entry should reach the
    // relating service.
    c.qc.schema_entities_determined.append(ev("NS(type='Sub Sent 1', subjects=['orders'], objects=[])"));
    c.qc.schema_entities_determined.append(ev("NS(type='Sub Sent 2', subjects=['products'], objects=[])"));
    c.complete("SECOND", "Sub Sent 2");
    // Only the other sub-sentence's entry is tried, on the subject side (the
    // object side runs only while no relation is found).
    CHECK(py_true("[(c[0], c[1], c[2], c[3]) for c in related_calls] == "
                  "[('Sub Sent 2', 'customers', 'Sub Sent 1', 'Not found yet')]"));
    // Default relation table: the one the entry was called with; the entry's
    // own synonyms and language.
    CHECK(py_true("related_calls[0][4] is CALLER_RELATIONS and related_calls[0][5] is SYNONYMS and "
                  "related_calls[0][6] == 'en'"));
    // RES[0] takes the relation name found, and RES[4] holds the single tuple that relate appended
    // to the possible relations.
    CHECK(py_true("RES[0] == 'placed' and RES[3] is R and len(RES[4]) == 1"));
    CHECK(py_true("triples(R) == [('customers', 'placed', 'orders')]"));
    // The variable names come from the last two items of relate's tuple, and the label is the
    // relation name.
    CHECK(py_true("(R[0].schema_relation_subject_var_name, R[0].schema_relation_object_var_name, "
                  "R[0].schema_relation_label) == ('CUSTOMERS', 'ORDERS', 'placed')"));

    // This section runs after the checks above in the same run, so the calls and relations of the
    // first completion are still recorded and have to be cleared first.
    SECTION("a relation table given by keyword is used instead") {
        terms::run("related_calls.clear(); R.clear()");
        c.complete("SECOND", "Sub Sent 2", "customers", ev("RELATIONS"));
        CHECK(py_true("related_calls[0][4] is RELATIONS"));
    }
}
