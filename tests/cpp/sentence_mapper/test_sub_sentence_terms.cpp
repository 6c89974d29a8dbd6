// The subject and object phases of one sub-sentence: shortening, rewriting,
// modifiers, unmatched terms, pronouns, chart words and the semantic pass.
#include "term_fixtures.hpp"

using terms::ev;
using terms::py_true;

namespace {

// Walks the sub-sentences bound to SUBS; binds the conversion's lists to S, O,
// R, A (as the walk left them) and the shared lists to UNMATCHED, CONSUMED.
struct Phases {
    sm::QueryConversion qc{terms::inputs()};
    Phases() { terms::set_up(qc); }

    // The element lists are read from the walk object once it has run, so they show what the walk
    // accumulated; the unmatched and consumed terms, orders and groups come from the conversion.
    void walk(const char* action = "query") {
        sm::SubSentenceWalk w = terms::make_walk(qc, ev("SUBS"), action);
        terms::walk_sub_sentences(qc, w);
        py::dict g = terms::ns();
        g["S"] = w.sentence_schema_subjects;
        g["O"] = w.sentence_schema_objects;
        g["R"] = w.sentence_schema_relations;
        g["A"] = w.sentence_schema_attributes;
        g["UNMATCHED"] = qc.sentence_schema_unmatched_svo_terms;
        g["CONSUMED"] = qc.sentence_schema_modifier_consumed_svo_terms;
        g["ORDERS"] = qc.sentence_schema_orders;
        g["GROUPS"] = qc.sentence_schema_groups;
    }
};

}  // namespace

TEST_CASE("the longest leading words that name an element win; the rest is a term of its own", "[phases]") {
    // Only 'big customers' names an entity, so the three-word term has to be shortened from its
    // end before anything matches.
    terms::Scenario world("World(entities={'big customers': ('customers', 100, None)})");
    Phases p;
    terms::run("SUBS = [sub(subjects=['big customers london'])]");
    p.walk();
    // The walk rewrites the sub-sentence's own subject list in place: the matched leading words
    // and the rest become separate terms.
    CHECK(py_true("SUBS[0].subjects == ['big customers', 'london']"));
    CHECK(py_true("[c[1] for c in world.of('entity')] == ['big customers london', 'big customers', 'london']"));
    // The remainder names nothing: it restricts the subject resolved before it.
    CHECK(py_true("names(S) == ['customers'] and S[0].schema_entity_type_modifiers == [['london']]"));
    // 'london' counts as consumed, not unmatched, because it ended up as a modifier of the
    // resolved subject.
    CHECK(py_true("CONSUMED == ['london'] and UNMATCHED == []"));
}

TEST_CASE("a first subject that names nothing is unmatched unless it is a structural keyword", "[phases]") {
    // 'show' is an action_to_execute keyword, which keeps it out of the unmatched terms even
    // though no entity matches it.
    terms::Scenario world("World(keywords={'action_to_execute': {'show': 'show'}})");
    Phases p;
    terms::run("SUBS = [sub(subjects=['show', 'zzz yyy'])]");
    p.walk();
    // Neither term resolves to an entity type, so no subject is appended.
    CHECK(py_true("UNMATCHED == ['zzz yyy'] and CONSUMED == [] and S == []"));
    // An unresolved term is tried down to its first word.
    CHECK(py_true("[c[1] for c in world.of('entity')] == ['show', 'zzz yyy', 'zzz']"));
}

TEST_CASE("unresolved words after a resolved term become its modifiers", "[phases]") {
    terms::Scenario world("World(entities={'customers': ('customers', 100, None), 'orders': ('orders', 100, None)}, "
                          "keywords={'comparison_operand': {'above': 'greater'}})");
    Phases p;
    SECTION("a subject adds one group per attempt") {
        terms::run("SUBS = [sub(subjects=['customers', 'in north london'])]");
        p.walk();
        // For a subject each failed shortening adds its words as a group, so the three-word phrase
        // gives three groups, longest first: three words, then two, then one.
        CHECK(py_true("S[0].schema_entity_type_modifiers == [['in', 'north', 'london'], ['in', 'north'], ['in']]"));
        CHECK(py_true("CONSUMED == ['in north london'] and UNMATCHED == []"));
    }
    SECTION("an object adds one group, a value of several words as one phrase") {
        terms::run("SUBS = [sub(subjects=['customers'], objects=['orders', 'acme corp ltd'])]");
        p.walk();
        // For an object the value is kept as one string inside a single group, not split into
        // words.
        CHECK(py_true("O[0].schema_entity_type_modifiers == [['acme corp ltd']]"));
        // Tried literally first, then with semantic matching.
        CHECK(py_true("[(c[1], c[2]['semantic']) for c in world.of('entity') if c[2]['type'] == 'Object' "
                      "and c[2]['enforce']] == "
                      "[('orders', True), ('acme corp ltd', False), ('acme corp', False), ('acme', False), "
                      "('acme corp ltd', True), ('acme corp', True), ('acme', True)]"));
        // The phrase is recorded once as consumed, whichever way it was attached.
        CHECK(py_true("CONSUMED == ['acme corp ltd'] and UNMATCHED == []"));
    }
    SECTION("an object phrase with an operator keeps its words") {
        terms::run("SUBS = [sub(subjects=['customers'], objects=['orders', 'above 100 dollars'])]");
        p.walk();
        // With an operator keyword such as 'above' the phrase is split into words, unlike the
        // plain value above.
        CHECK(py_true("O[0].schema_entity_type_modifiers == [['above', '100', 'dollars']]"));
        // The keyword lookup is asked for four keyword types at threshold 90.
        CHECK(py_true("('above 100 dollars', dict(types=['object_modifier', 'comparison_operand', "
                      "'conjunction_operand', 'order_type'], threshold=90)) in [c[1:] for c in world.of('keywords')]"));
    }
    SECTION("an attribute's modifiers go to every equal attribute") {
        terms::run("world.attributes['total'] = ([('orders', 'total')], 95)\n"
                   "SUBS = [sub(subjects=['customers'], objects=['total', 'above'])]");
        // 'total' resolves as an attribute at 95, and the following unresolved 'above' becomes
        // that attribute's modifier.
        p.walk();
        CHECK(py_true("names(A) == ['total'] and A[0].schema_attribute_modifiers == [['above']]"));
    }
}

TEST_CASE("a two-word object resolved literally is not tried again", "[phases]") {
    terms::Scenario world("World(entities={'order lines': ('orders', 100, None), 'products': ('products', 100, None)})");
    Phases p;
    terms::run("SUBS = [sub(objects=['order lines', 'products'])]");
    p.walk();
    // 'order lines' resolves on its literal attempt, so no semantic retry follows; 'products', a
    // single word, is tried only once, with semantic matching on.
    CHECK(py_true("[(c[1], c[2]['semantic']) for c in world.of('entity')] == "
                  "[('order lines', False), ('products', True)]"));
    CHECK(py_true("names(O) == ['orders', 'products']"));
}

TEST_CASE("the resolved subject names the sub-sentence's subject for its objects", "[phases]") {
    terms::Scenario world("World(entities={'customers': ('customers', 100, None), "
                          "'orders': ('orders', 100, ('customers', 'placed', 'orders'))})");
    Phases p;
    terms::run("SUBS = [sub(subjects=['customers'], objects=['orders'])]");
    p.walk();
    // The subject phase passes ' ' as the subject name; once 'customers' resolves, the object
    // phase passes 'customers'.
    CHECK(py_true("[c[2]['subject'] for c in world.of('entity')] == [' ', 'customers']"));
    // The relation comes from the third item of the world's 'orders' entry.
    CHECK(py_true("triples(R) == [('customers', 'placed', 'orders')]"));
}

TEST_CASE("a pronoun that repeats a subject hands its modifiers to the previous sub-sentence", "[phases]") {
    terms::Scenario world("World(entities={'customers': ('customers', 100, None), 'orders': ('orders', 100, None)})");
    Phases p;
    // The empty middle group is dropped; the two others are handed to the first sub-sentence's
    // resolved object.
    SECTION("second sub-sentence: nothing resolved, the antecedent gets the non-empty groups") {
        terms::run("SUBS = [sub(subjects=['customers'], objects=['orders']), "
                   "sub(subjects=['they'], objects=['they'], subject_pos=['PRON'], object_pos=['PRON'], "
                   "object_modifiers=[[['big'], [], ['new', 'ones']]], type='Sub Sent 1')]");
        p.walk();
        CHECK(py_true("O[0].schema_entity_type_modifiers == [['big'], ['new', 'ones']]"));
        // The groups are copies, so changing the antecedent's modifiers cannot change the pronoun
        // sub-sentence's lists.
        CHECK(py_true("O[0].schema_entity_type_modifiers[0] is not SUBS[1].object_modifiers[0][0]"));
        // Only the subject 'they' reached the resolver (which skips pronouns).
        CHECK(py::len(ev("[l for l in world.logs if l[1][:1] == ('Skipping determining SO as entity type or "
                         "attribute in schema for: ',)]")) == 1);
        // The pronoun is not looked up as an order or group keyword, and since nothing resolved it
        // is left unmatched.
        CHECK(py_true("'they' not in [c[1] for c in world.of('keywords') if c[2]['types'] == ['order_type', 'group_type']] "
                      "and UNMATCHED == ['they']"));
    }
    SECTION("first sub-sentence: the pronoun goes to the resolver") {
        terms::run("SUBS = [sub(subjects=['they'], objects=['they'], subject_pos=['PRON'], object_pos=['PRON'])]");
        p.walk();
        // In the first sub-sentence there is no antecedent, so both pronouns reach the resolver
        // and each is logged as skipped.
        CHECK(py::len(ev("[l for l in world.logs if l[1][:1] == ('Skipping determining SO as entity type or "
                         "attribute in schema for: ',)]")) == 2);  // the subject and the one-word object
    }
}

TEST_CASE("chart-type words of a chart sentence are consumed without the resolver", "[phases]") {
    terms::Scenario world("World(entities={'orders': ('orders', 100, None)}, "
                          "keywords={'chart_type': {'bar': 'bar', 'chart': 'chart'}})");
    Phases p;
    terms::run("SUBS = [sub(objects=['orders', 'bar chart'])]");
    // With the 'chart' action, 'bar chart' is a phrase of chart-type words, so only 'orders' is
    // resolved and the chart words are neither unmatched nor modifiers.
    p.walk("chart");
    CHECK(py_true("[c[1] for c in world.of('entity')] == ['orders']"));
    CHECK(py_true("UNMATCHED == [] and CONSUMED == [] and O[0].schema_entity_type_modifiers == []"));
}

// With 'perform' and existing elements, no entity lookups run; subject words go as one group to
// the existing subject and object words to the existing object.
TEST_CASE("perform: the first sub-sentence's words restrict every existing element", "[phases]") {
    terms::Scenario world("World(entities={'orders': ('orders', 100, None)})");
    Phases p;
    p.qc.sentence_schema_subjects.append(ev("ET('customers')"));
    p.qc.sentence_schema_objects.append(ev("ET('orders', kind='object')"));
    terms::run("SUBS = [sub(subjects=['all'], objects=['closed ones'])]");
    p.walk("perform");
    CHECK(py_true("world.of('entity') == [] and UNMATCHED == []"));
    CHECK(py_true("S[0].schema_entity_type_modifiers == [['all']]"));
    CHECK(py_true("O[0].schema_entity_type_modifiers == [['closed', 'ones']]"));
}
