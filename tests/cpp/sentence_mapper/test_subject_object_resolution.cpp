// Resolution of one subject or object term: entity type with its relation,
// attributes with their owners, graph paths and the value-search fallback.
#include "term_fixtures.hpp"

using terms::ev;
using terms::py_true;

namespace {

// Each test starts from empty S, O, R, A; resolve() passes them in and rebinds them to the lists
// returned.
struct Resolution {
    sm::QueryConversion qc{terms::inputs()};
    Resolution() {
        terms::set_up(qc);
        terms::run("S, O, R, A = [], [], [], []");
    }

    // Resolves `term` of the sub-sentence bound to SUB, on the lists S, O, R, A
    // and the relation counter 1; binds the result to RES and the lists to the
    // returned ones.
    void resolve(const char* subject_name, const char* term, const char* type, long seq = 0,
                 bool classification = false, py::object threshold = py::int_(90), bool semantic = true) {
        // The tests read RES[0] to RES[3] as the lists, RES[4] as the relation counter after the
        // call (it starts at 1) and RES[5] as the element resolved for the term, or None.
        auto result = qc.determine_and_append_sentence_SO_as_entity_type_or_attribute_in_schema(
            py::str(subject_name), py::str("have"), py::str(term), py::str(type), ev("SUB"), py::int_(1),
            py::int_(seq), py::int_(1), py::int_(1), ev("S"), ev("O"), ev("R"), ev("A"), qc.synonyms_df, qc.locale,
            py::bool_(classification), py::bool_(true), py::none(), threshold, py::bool_(semantic));
        terms::ns()["RES"] = result;
        // Rebinding lets a later resolve() build on the lists this call returned.
        terms::run("S, O, R, A = RES[0], RES[1], RES[2], RES[3]");
    }
};

}  // namespace

TEST_CASE("a pronoun term is skipped and changes nothing", "[resolution]") {
    terms::Scenario world("World(entities={'it': ('orders', 100, None)})");
    Resolution r;
    // S0 keeps the list object so the check can show that the skip returns the same list,
    // untouched.
    terms::run("SUB = sub(objects=['it'], object_pos=['PRON']); S0 = S; S.append(ET('customers'))");
    r.resolve("customers", "it", "Object");
    CHECK(py_true("RES[0] is S0 and names(S) == ['customers'] and O == [] and R == [] and A == []"));
    // A skipped term leaves the counter at 1 and resolves to nothing.
    CHECK(py_true("RES[4] == 1 and RES[5] is None"));
    CHECK(py_true("world.calls == []"));
    // The skip writes three level-2 logs, the second one naming the term and its tag.
    CHECK(py_true("[level for level, _ in world.logs] == [2, 2, 2]"));
    CHECK(py_true("world.logs[1][1] == ('Skipping determining SO as entity type or attribute in schema for: ', 'it', "
                  "'because it is a ', 'PRON')"));
}

TEST_CASE("an entity type is appended with its relation and raises the counter per element", "[resolution]") {
    SECTION("with a relation: +2, relation variables are the upper-cased names") {
        terms::Scenario world("World(entities={'orders': ('orders', 95, ('customers', 'placed', 'orders'))})");
        Resolution r;
        terms::run("SUB = sub(objects=['orders']); S.append(ET('customers'))");
        r.resolve("customers", "orders", "Object");
        // The counter goes 1 → 3: one entity type plus one relation.
        CHECK(py_true("names(O) == ['orders'] and RES[5] is O[0] and RES[4] == 3"));
        CHECK(py_true("triples(R) == [('customers', 'placed', 'orders')]"));
        CHECK(py_true("(R[0].schema_relation_subject_var_name, R[0].schema_relation_object_var_name) == "
                      "('CUSTOMERS', 'ORDERS')"));
        CHECK(py_true("(R[0].schema_relation_subject_label, R[0].schema_relation_label, "
                      "R[0].schema_relation_object_label) == ('customers_label', 'placed_label', 'orders_label')"));
        // The entity type is asked for at 80 with this call's flags.
        CHECK(py_true("world.of('entity')[0][2] == dict(subject='customers', modifiers=[[]], type='Object', "
                      "enforce=True, threshold=80, semantic=True)"));
        // 95 is good enough: no attribute search.
        CHECK(py_true("world.of('attribute') == []"));
    }
    SECTION("a subject without a relation: +1, appended once even when already there") {
        terms::Scenario world("World(entities={'customers': ('customers', 100, None)})");
        Resolution r;
        terms::run("SUB = sub(subjects=['customers']); S.append(ET('customers', svo='customers'))");
        r.resolve(" ", "customers", "Subject");
        // The existing 'customers' subject is not appended again; RES[5] equals it, the counter
        // still rises once (1 → 2) and no relation is made.
        CHECK(py_true("names(S) == ['customers'] and R == [] and RES[4] == 2 and RES[5] == S[0]"));
    }
}

TEST_CASE("an object without a relation from the resolution asks both ways", "[resolution]") {
    // The schema's relation runs from the object to the subject: names swap,
    // labels stay those of the first resolution.
    terms::Scenario world("World(entities={'buyers': ('customers', 95, None)}, "
                          "relations=[('customers', 'placed', 'orders')])");
    Resolution r;
    terms::run("SUB = sub(objects=['buyers']); S.append(ET('orders'))");
    // The stand-in reports the relation's ends as (" " , "customers") when none was found;
    // make the ends the pair to look up.
    terms::run("world.entities['buyers'] = ('customers', 95, None)\n"
               "_entity = world.entity\n"
               "def entity(*a, **k):\n"
               "    res = list(_entity(*a, **k)); res[1], res[5] = 'orders', 'customers'; return tuple(res)\n"
               "install(determine_SO_entity_type_and_relation_in_schema=entity)");
    // The entity lookup now reports ends 'orders' and 'customers' with no relation, so the
    // resolver has to ask the both-ways lookup itself.
    r.resolve("orders", "buyers", "Object");
    CHECK(py_true("world.of('both_ways')[0][1] == ('orders', 'customers')"));
    // The both-ways lookup gets empty variable names here.
    CHECK(py_true("world.of('both_ways')[0][2] == dict(vars=('', ''))"));
    // The relation is stored in the schema's direction, customers to orders, even though it was
    // asked for as (orders, customers).
    CHECK(py_true("triples(R) == [('customers', 'placed', 'orders')]"));
    CHECK(py_true("(R[0].schema_relation_subject_var_name, R[0].schema_relation_object_var_name) == "
                  "('CUSTOMERS', 'ORDERS')"));
    // One relation and one object entity type take the counter from 1 to 3.
    CHECK(py_true("RES[4] == 3 and names(O) == ['customers']"));
}

TEST_CASE("the attribute search runs only below the good-enough probability", "[resolution]") {
    // 90 is the good-enough limit and it is inclusive: 90.0 and 95.0 skip the attribute search,
    // while 89.9 runs it and the attribute is taken.
    auto [entity_probability, searched] = GENERATE(table<double, bool>({{90.0, false}, {89.9, true}, {95.0, false}}));
    terms::Scenario world("World(entities={'city': ('customers', " + std::to_string(entity_probability) +
                          ", None)}, attributes={'city': ([('customers', 'city')], 99)})");
    Resolution r;
    terms::run("SUB = sub(objects=['city'])");
    r.resolve(" ", "city", "Object");
    CHECK((py::len(ev("world.of('attribute')")) == 1) == searched);
    // When the attribute wins, its owner 'customers' is appended to the objects alongside it.
    CHECK(py_true(searched ? "names(A) == ['city'] and O[0].schema_entity_type_name == 'customers'"
                           : "A == [] and names(O) == ['customers']"));
}

// With the entity type at 80, an attribute at 85 wins, one at 80 ties and loses, and one named ' '
// loses even at 99.
TEST_CASE("the attribute wins only with a strictly higher probability and a name", "[resolution]") {
    auto [attribute_name, attribute_probability, attribute_wins] =
        GENERATE(table<std::string, int, bool>({{"city", 85, true}, {"city", 80, false}, {" ", 99, false}}));
    // attribute_name is spliced into a Python string literal inside the scenario expression.
    terms::Scenario world("World(entities={'town': ('customers', 80, None)}, attributes={'town': ([('customers', '" +
                          attribute_name + "')], " + std::to_string(attribute_probability) + ")})");
    Resolution r;
    terms::run("SUB = sub(objects=['town'])");
    r.resolve(" ", "town", "Object");
    if (attribute_wins) {
        CHECK(py_true("names(A) == ['city'] and RES[5] is A[0]"));
        // The owner is an object entity type built from the attribute.
        CHECK(py_true("type(O[0]) is sm.schema_object_entity_type_class"));
        // The owner is built from the attribute's entity name: the variable is that name
        // upper-cased, the label is the name itself, and it has no modifiers.
        CHECK(py_true("(O[0].schema_entity_type_name, O[0].schema_entity_type_var_name, "
                      "O[0].schema_entity_type_label, O[0].schema_entity_type_modifiers) == "
                      "('customers', 'CUSTOMERS', 'customers', [])"));
    } else {
        CHECK(py_true("A == [] and names(O) == ['customers'] and RES[5] is O[0]"));
    }
}

// The attribute probability of 88 lies below 90 and no entity type matches 'name', so the
// attribute candidates decide.
TEST_CASE("attribute candidates of one name on two entity types", "[resolution]") {
    terms::Scenario world("World(attributes={'name': ([('customers', 'name'), ('products', 'name'), "
                          "('orders', 'total')], 88)}, relations=[('customers', 'placed', 'orders'), "
                          "('products', 'sold_to', 'customers')])");
    Resolution r;
    terms::run("SUB = sub(subjects=['name']); O.append(ET('orders', kind='object'))");
    // A subject term whose subject name is the existing object 'orders'.
    r.resolve("orders", "name", "Subject");
    // Both candidates of the first candidate's name, in order; the third is left out.
    CHECK(py_true("[(a.schema_attribute_subject_name, a.schema_attribute_name) for a in A] == "
                  "[('customers', 'name'), ('products', 'name')]"));
    // RES[5] is the last attribute appended, the 'products' one.
    CHECK(py_true("RES[5] is A[1]"));
    // Owners go to the subjects for a subject term.
    CHECK(py_true("names(S) == ['customers', 'products'] and names(O) == ['orders']"));
    // The first owner relates to orders (the earlier entity type, owner-from);
    // the second relates to the first owner (owner-to), which was appended before it.
    CHECK(py_true("triples(R) == [('customers', 'placed', 'orders'), ('products', 'sold_to', 'customers')]"));
    CHECK(py_true("[(x.schema_relation_subject_var_name, x.schema_relation_object_var_name) for x in R] == "
                  "[('CUSTOMERS', 'ORDERS'), ('PRODUCTS', 'CUSTOMERS')]"));
    // Owner lookups carry this call's subject name upper-cased.
    CHECK(py_true("world.of('both_ways')[0][2] == dict(vars=('ORDERS', 'CUSTOMERS'))"));
    // The counter ends at 3 after two owners and two relations have been appended.
    CHECK(py_true("RES[4] == 3"));
}

TEST_CASE("an attribute found before any entity type has its owner and no relation", "[resolution]") {
    terms::Scenario world("World(attributes={'city': ([('customers', 'city')], 70)})");
    Resolution r;
    terms::run("SUB = sub(objects=['city'])");
    // With no entity type listed before it, the owner cannot be related to anything, so the
    // counter stays at 1.
    r.resolve(" ", "city", "Object");
    CHECK(py_true("names(A) == ['city'] and names(O) == ['customers'] and R == [] and RES[4] == 1"));
}

TEST_CASE("a subject term that names no entity type goes straight to the attribute search", "[resolution]") {
    terms::Scenario world("World(unrelated={'stock': ('products', 90)}, paths={('customers', 'products'): "
                          "['customers', 'orders', 'products']})");
    Resolution r;
    terms::run("SUB = sub(subjects=['stock']); S.append(ET('customers'))");
    r.resolve(" ", "stock", "Subject");
    // Only one entity lookup runs and no path is searched, even though the world has a
    // customers-to-products path.
    CHECK(py::len(ev("world.of('entity')")) == 1);
    CHECK(py_true("world.of('path') == [] and len(world.of('attribute')) == 1"));
    CHECK(py_true("RES[5] is None and names(S) == ['customers']"));
}

TEST_CASE("an object reached through a path of relations", "[resolution]") {
    terms::Scenario world("World(unrelated={'stock': ('products', 70)}, relations=[('customers', 'placed', "
                          "'orders'), ('orders', 'contains', 'products')], paths={('customers', 'products'): "
                          "['customers', 'orders', 'products']})");
    Resolution r;
    // A blank entity type is put before 'customers' to show that path starts skip blank names.
    terms::run("SUB = sub(objects=['stock']); S.append(ET(' ', var=' ')); S.append(ET('customers'))");
    r.resolve("customers", "stock", "Object");
    // The second resolution drops the relation rule.
    CHECK(py_true("[c[2]['enforce'] for c in world.of('entity')] == [True, False]"));
    // Blank entity types are not tried as path starts.
    CHECK(py_true("[c[1] for c in world.of('path')] == [('customers', 'products')]"));
    // Each step of the path gets its own both-ways lookup, in path order.
    CHECK(py_true("[c[1] for c in world.of('both_ways')] == [('customers', 'orders'), ('orders', 'products')]"));
    CHECK(py_true("triples(R) == [('customers', 'placed', 'orders'), ('orders', 'contains', 'products')]"));
    // Two relations and the object take the counter from 1 to 3.
    CHECK(py_true("names(O) == ['products'] and RES[5] is O[0] and RES[4] == 3"));
    // The names reached are added to the sub-sentence's objects once.
    CHECK(py_true("SUB.objects == ['stock', 'orders', 'products']"));
    // The path's probability (70) is below 90: the attribute search ran and found nothing.
    CHECK(py::len(ev("world.of('attribute')")) == 1);
}

TEST_CASE("a path of a single name appends nothing and lets the value search run", "[resolution]") {
    terms::Scenario world("World(unrelated={'acme': ('customers', 70)}, paths={('customers', 'customers'): "
                          "['customers']}, classified={'acme': ('customers', 'name')}, "
                          "entities={'customers': ('customers', 100, None)}, "
                          "attributes={'name': ([('customers', 'name')], 100)})");
    Resolution r;
    terms::run("SUB = sub(objects=['acme']); S.append(ET('customers'))");
    // Classification is on, so after the path fails to add anything the term goes to the value
    // search.
    r.resolve("customers", "acme", "Object", 0, /*classification=*/true);
    CHECK(py_true("world.of('both_ways') == []"));
    CHECK(py_true("[c[1] for c in world.of('classify')] == ['acme']"));
    CHECK(py_true("world.of('classify')[0][2]['method'] == 'value_search'"));
    // The value search result becomes an attribute whose modifier is ['similar', term].
    CHECK(py_true("names(A) == ['name'] and A[0].schema_attribute_modifiers == [['similar', 'acme']]"));
    CHECK(py_true("RES[5] is A[0]"));
}

TEST_CASE("without classification a term that matched nothing stays unresolved", "[resolution]") {
    terms::Scenario world("World(classified={'zzz': ('customers', 'name')})");
    Resolution r;
    terms::run("SUB = sub(objects=['zzz'])");
    r.resolve(" ", "zzz", "Object", 0, /*classification=*/false);
    // With classification off no classify call is made, and every list stays empty.
    CHECK(py_true("RES[5] is None and world.of('classify') == [] and S == O == R == A == []"));
}

TEST_CASE("positions beyond the tokens and modifiers", "[resolution]") {
    terms::Scenario world("World(entities={'orders': ('orders', 100, None)})");
    Resolution r;
    // The term at position 2 has no token (no tag) and no modifier entry.
    terms::run("SUB = sub(objects=['it', 'x'], object_pos=['PRON'], object_modifiers=[[['big']]])");
    // Position 2 has no tag and no modifier entry, so the lookup gets one empty modifier group and
    // the term resolves normally.
    r.resolve(" ", "orders", "Object", 2);
    CHECK(py_true("names(O) == ['orders']"));
    CHECK(py_true("world.of('entity')[0][2]['modifiers'] == [[]]"));
    // Position 0 carries the 'PRON' tag, so the same term is now skipped.
    r.resolve(" ", "orders", "Object", 0);
    CHECK(py_true("RES[5] is None"));  // position 0 is the pronoun
    // A token without a tag counts as untagged.
    terms::run("SUB.object_tokens = [NS(text='orders')]; O.clear()");
    r.resolve(" ", "orders", "Object", 0);
    CHECK(py_true("names(O) == ['orders']"));
}

TEST_CASE("a failing service reaches the caller with the lists as far as appended", "[resolution]") {
    // At 50 the entity type is not good enough, so the attribute search runs and the broken
    // service raises.
    terms::Scenario world("World(entities={'orders': ('orders', 50, None)})");
    terms::run("def broken(*a, **k):\n    raise LookupError('attributes table unreadable')\n"
               "install(determine_attribute_in_schema=broken)");
    Resolution r;
    terms::run("SUB = sub(objects=['orders'])");
    CHECK_THROWS_AS(r.resolve(" ", "orders", "Object"), py::error_already_set);
    // The lists keep their state from before the failure: the entity type is appended only after
    // the attribute search, so O is still empty.
    CHECK(py_true("O == [] and A == []"));
}
