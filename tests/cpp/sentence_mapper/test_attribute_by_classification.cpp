// The value-search fallback: the attribute (and its entity type) that a term's
// words belong to, appended with a likeness modifier.
#include "term_fixtures.hpp"

using terms::ev;
using terms::py_true;

namespace {

// Fixture for every test here: it builds a conversion from the term fixture inputs and sets it up.
// It then resets the Python globals S, O, R and A to fresh empty lists and GIVEN to a new sentinel
// object. Because GIVEN is a fresh object, a test can check by identity whether the given element
// came back.
struct Search {
    sm::QueryConversion qc{terms::inputs()};
    Search() {
        terms::set_up(qc);
        terms::run("S, O, R, A = [], [], [], []; GIVEN = object()");
    }

    // Runs the search for the term at `seq` of SUB; binds the result to RES.
    void run(long seq, const char* as = "Object", py::object connector = py::none()) {
        // The call passes SUB and the position `seq`, then A as the attribute list and GIVEN as
        // the element to hand back. S, R and O are the lists that entity types and relations may
        // be appended to. The counter starts at 4, which is why tests expect RES[6] to be 4 when
        // nothing is appended and 5 after one append. The remaining arguments are the term kind
        // `as` and the method "value_search".
        auto result = qc.determine_attribute_from_classification_or_value_search_for_subj_or_obj(
            ev("SUB"), py::bool_(true), qc.locale, py::int_(seq), ev("[[]]"), ev("A"), py::int_(1), ev("GIVEN"),
            ev("S"), ev("R"), ev("O"), py::int_(4), qc.synonyms_df, py::str(as), py::str("value_search"), connector);
        // Bound as a Python global so that the py_true expressions below can read the result tuple
        // by index.
        terms::ns()["RES"] = result;
    }
};

}  // namespace

// 'zzz' classifies to nothing. The result is still a 10-tuple: an empty attribute list, score 0,
// GIVEN, blank entity type and relation names, and the unchanged counter 4. The same S, R and O
// lists come back by identity, all still empty.
TEST_CASE("nothing found: nothing appended and the given element comes back", "[value search]") {
    terms::Scenario world("World()");
    Search s;
    terms::run("SUB = sub(objects=['zzz'])");
    s.run(0);
    CHECK(py::len(ev("RES")) == 10);
    CHECK(py_true("RES[0] == [] and RES[1] == 0 and RES[2] is GIVEN and RES[6] == 4"));
    CHECK(py_true("RES[3].schema_entity_type_name == ' ' and RES[5] == ' '"));
    CHECK(py_true("RES[7] is S and RES[8] is R and RES[9] is O and S == O == R == A == []"));
    // The blank name is still handed to the entity-type resolution, which finds nothing.
    CHECK(py_true("[c[1] for c in world.of('entity')] == [' '] and world.of('attribute') == []"));
}

TEST_CASE("the services are asked with the search's own settings", "[value search]") {
    terms::Scenario world("World(classified={'paris': ('customers', 'city')}, "
                          "entities={'customers': ('customers', 100, None)})");
    Search s;
    terms::run("SUB = sub(objects=['paris']); CONNECTOR = NS(eid=7)");
    s.run(0, "Object", ev("CONNECTOR"));
    py::dict classify_kw = ev("world.of('classify')[0][2]");
    CHECK(zv::eq(classify_kw["method"], py::str("value_search")));
    CHECK(zv::eq(classify_kw["threshold"], py::int_(50)));
    CHECK(py::object(classify_kw["entity"]).is(s.qc.entity));
    CHECK(py::object(classify_kw["connector"]).is(ev("CONNECTOR")));
    // The entity type is resolved from the classified name, exactly, with the relation rule.
    CHECK(py_true("world.of('entity')[0][2] == dict(subject=' ', modifiers=[[]], type='Object', enforce=True, "
                  "threshold=100, semantic=False)"));
    CHECK(py_true("world.of('attribute')[0][1] == 'city' and world.of('attribute')[0][2]['subject'] == 'customers'"));
}

// GENERATE runs this case once as an object term and once as a subject term. The found entity type
// lands in O or in S to match, and the other list stays empty.
TEST_CASE("an entity type without a relation is appended and still raises the counter", "[value search]") {
    std::string as = GENERATE(std::string("Object"), std::string("Subject"));
    terms::Scenario world("World(classified={'paris': ('customers', 'city')}, "
                          "entities={'customers': ('customers', 100, None)}, "
                          "attributes={'city': ([('customers', 'city')], 100)})");
    Search s;
    terms::run("SUB = sub(subjects=['paris'], objects=['paris'])");
    s.run(0, as.c_str());
    CHECK(py_true(as == "Object" ? "names(O) == ['customers'] and S == []" : "names(S) == ['customers'] and O == []"));
    // There is no relation, so R stays empty and the relation name is '' rather than the blank ' '
    // of the not-found case. The counter still goes from 4 to 5.
    CHECK(py_true("R == [] and RES[6] == 5 and RES[5] == ''"));
    // RES[1] is 100, the score the fake world gives the 'city' attribute lookup. RES[2] is the
    // appended attribute itself, not GIVEN.
    CHECK(py_true("names(A) == ['city'] and RES[2] is A[0] and RES[1] == 100"));
    CHECK(py_true("A[0].schema_attribute_modifiers == [['similar', 'paris']]"));
}

// The entity type carries a relation triple and O is seeded with an 'orders' element. The relation
// element appended to R gets uppercase variable names and the label 'placed_by_label'. Its name is
// returned as RES[5].
TEST_CASE("an entity type with a relation brings the relation element", "[value search]") {
    terms::Scenario world("World(classified={'paris': ('customers', 'city')}, "
                          "entities={'customers': ('customers', 100, ('orders', 'placed_by', 'customers'))}, "
                          "attributes={'city': ([('customers', 'city')], 100)})");
    Search s;
    terms::run("SUB = sub(objects=['paris']); O.append(ET('orders'))");
    s.run(0);
    CHECK(py_true("triples(R) == [('orders', 'placed_by', 'customers')]"));
    CHECK(py_true("(R[0].schema_relation_subject_var_name, R[0].schema_relation_object_var_name, "
                  "R[0].schema_relation_label) == ('ORDERS', 'CUSTOMERS', 'placed_by_label')"));
    CHECK(py_true("RES[5] == 'placed_by' and RES[6] == 5"));
}

// The lookup for 'name' yields three candidates. Only the two whose attribute name equals the
// classified 'name' get ['similar', 'acme'] and go into A. ('customers', 'city') is left
// untouched: RES[0][1] keeps no modifiers. RES[2] is the last one appended.
TEST_CASE("only candidates of the searched name get the likeness modifier and are appended", "[value search]") {
    terms::Scenario world("World(classified={'acme': ('customers', 'name')}, "
                          "entities={'customers': ('customers', 100, None)}, "
                          "attributes={'name': ([('customers', 'name'), ('customers', 'city'), ('products', 'name')], "
                          "90)})");
    Search s;
    terms::run("SUB = sub(objects=['acme'])");
    s.run(0);
    CHECK(py_true("[(a.schema_attribute_subject_name, a.schema_attribute_name) for a in A] == "
                  "[('customers', 'name'), ('products', 'name')]"));
    CHECK(py_true("[a.schema_attribute_modifiers for a in A] == [[['similar', 'acme']], [['similar', 'acme']]]"));
    CHECK(py_true("RES[0][1].schema_attribute_modifiers == []"));
    CHECK(py_true("RES[2] is A[1]"));
}

// The classified attribute name is ''. The first candidate still receives the likeness modifier,
// but nothing reaches A, so GIVEN comes back.
TEST_CASE("a candidate with an empty name keeps the modifier but is not appended", "[value search]") {
    terms::Scenario world("World(classified={'acme': ('customers', '')}, "
                          "entities={'customers': ('customers', 100, None)}, "
                          "attributes={'': ([('customers', ''), ('products', '')], 90)})");
    Search s;
    terms::run("SUB = sub(objects=['acme'])");
    s.run(0);
    CHECK(py_true("A == [] and RES[2] is GIVEN"));
    // After the first empty name the searched name is " ": the second candidate is not touched.
    CHECK(py_true("[a.schema_attribute_modifiers for a in RES[0]] == [[['similar', 'acme']], []]"));
}

// For a subject term, the word in the likeness modifier is the subject's own word unless SUB also
// has an object at the same position, in which case the object word is used.
TEST_CASE("the likeness word of a subject term without an object at its position", "[value search]") {
    terms::Scenario world("World(classified={'acme': ('customers', 'name'), 'x': ('customers', 'name')}, "
                          "entities={'customers': ('customers', 100, None)}, "
                          "attributes={'name': ([('customers', 'name')], 90)})");
    Search s;
    SECTION("the subject's own words are compared") {
        terms::run("SUB = sub(subjects=['acme'])");
        s.run(0, "Subject");
        CHECK(py_true("A[0].schema_attribute_modifiers == [['similar', 'acme']]"));
    }
    SECTION("an object at the position is the word, as for object terms") {
        terms::run("SUB = sub(subjects=['acme'], objects=['paris'])");
        s.run(0, "Subject");
        CHECK(py_true("A[0].schema_attribute_modifiers == [['similar', 'paris']]"));
    }
}
