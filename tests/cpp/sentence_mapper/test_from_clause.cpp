// FROM list: order of first mention, one table per schema name.
#include "clause_fixture.hpp"

#include <string>
#include <vector>

using test::ClauseFixture;
using test::eval;
using test::show;
using test::text;

namespace {

// Carries the clause, the count and the list of recorded names across add calls, as the builder's
// caller would. The check on r[2] requires the builder to return the same list object it was
// given, changed in place.
struct From {
    From(ClauseFixture& fixture, const char* command_type) : f(fixture), dialect(command_type) {}
    ClauseFixture& f;
    const char* dialect;
    py::object clause = py::str("");
    py::object count = py::int_(0);
    py::list names;

    std::string add(const char* group, const char* element_type) {
        py::tuple r = py::cast(f.clauses.add_schema_element_to_from_clause(
            py::str(dialect), clause, eval(group), count, names, py::str(element_type)));
        // The comma operator runs both assignments, so the next add starts from this call's clause
        // and count.
        clause = r[0], count = r[1];
        CHECK(r[2].ptr() == names.ptr());
        return text(clause);
    }
};

}  // namespace

// Customer maps to customers, and Order maps to the quoted "order" table. The relation adds its
// own table customer_places_order. Three names are recorded and the count is 3, for both SQL
// dialects.
TEST_CASE("FROM list of subjects, objects and relations", "[from]") {
    ClauseFixture f;
    for (const char* dialect : {"SQL", "ORM SQL"}) {
        From b(f, dialect);
        b.add("[ent('Customer', 'C')]", "entity_type");
        b.add("[ent('Order', 'O', kind='object')]", "entity_type");
        CHECK(b.add("[rel('Customer', 'C', 'places_order', 'Order', 'O')]", "relation_type") ==
              " customers , \"order\" , customer_places_order");
        CHECK(b.count.cast<long>() == 3);
        CHECK(show(b.names) == "['Customer', 'Order', 'places_order']");
    }
}

TEST_CASE("FROM list cases", "[from]") {
    ClauseFixture f;
    struct Case {
        const char* group;
        const char* element_type;
        const char* clause;
    };
    // An 'identity' relation adds no table of its own. Between one entity type and itself it gives
    // a single table. 'buys' from Customer to Customer adds customer_referrals. Sides with blank
    // or empty names add nothing, and attribute_type elements are ignored.
    const std::vector<Case> cases = {
        {"[rel('Customer', 'C', 'places_order', 'Order', 'O')]", "relation_type",
         " customers , \"order\" , customer_places_order"},
        {"[rel('Customer', 'C', 'identity', 'Order', 'O')]", "relation_type", " customers , \"order\""},
        {"[rel('Customer', 'C', 'identity', 'Customer', 'C2')]", "relation_type", " customers"},
        {"[rel('Customer', 'C', 'buys', 'Customer', 'C2')]", "relation_type", " customers , customer_referrals"},
        // A relation side is tested on its name only.
        {"[rel('Customer', ' ', 'places_order', 'Order', '')]", "relation_type",
         " customers , \"order\" , customer_places_order"},
        {"[rel(' ', 'C', ' ', '', 'O')]", "relation_type", ""},
        {"[ent('Customer', ' '), ent('Order', '')]", "entity_type", ""},
        // Names, not tables, are recorded: two entity types on one table.
        {"[ent('Customer', 'C'), ent('Client', 'CL'), ent('Customer', 'C3')]", "entity_type", " customers , customers"},
        {"[ent('User', 'U')]", "entity_type", " \"user\""},
        {"[ent('Customer', 'C')]", "attribute_type", ""},
    };
    for (const auto& c : cases) {
        INFO(c.group << " " << c.element_type);
        From b(f, "SQL");
        CHECK(b.add(c.group, c.element_type) == c.clause);
    }
}

// The relation recorded 'places_order' first, so an entity type of that name finds it already
// listed and the clause is unchanged.
TEST_CASE("an entity type named like a recorded relation adds nothing", "[from]") {
    ClauseFixture f;
    From b(f, "SQL");
    b.add("[rel('Customer', 'C', 'places_order', 'Order', 'O')]", "relation_type");
    CHECK(b.add("[ent('places_order', 'PO')]", "entity_type") == " customers , \"order\" , customer_places_order");
}

// RQL and SPARQL build no FROM list: the seeded clause, the count 4 and the empty name list all
// come back unchanged.
TEST_CASE("FROM list in RQL and other dialects", "[from]") {
    ClauseFixture f;
    for (const char* dialect : {"RQL", "SPARQL"}) {
        From b(f, dialect);
        b.clause = py::str(" kept");
        b.count = py::int_(4);
        b.add("[rel('Customer', 'C', 'places_order', 'Order', 'O')]", "relation_type");
        CHECK(b.add("[ent('Customer', 'C')]", "entity_type") == " kept");
        CHECK(b.count.cast<long>() == 4);
        CHECK(py::len(b.names) == 0);
    }
}

// places_order is only defined from Customer to Order, so asking for it from Order to Customer
// raises IndexError inside the builder.
TEST_CASE("a relation without a row in that direction fails the FROM builder", "[from]") {
    ClauseFixture f;
    From b(f, "SQL");
    try {
        b.add("[rel('Order', 'O', 'places_order', 'Customer', 'C')]", "relation_type");
        FAIL("expected an IndexError");
    } catch (py::error_already_set& e) {
        CHECK(e.matches(PyExc_IndexError));
    }
}

// Names are matched without regard to case, and the first spelling seen is the one recorded:
// 'Customer', then 'order'.
TEST_CASE("a name written in another case adds no second table", "[from]") {
    ClauseFixture f;
    From b(f, "SQL");
    b.add("[ent('Customer', 'C')]", "entity_type");
    CHECK(b.add("[ent('customer', 'C2'), ent('CUSTOMER', 'C3')]", "entity_type") == " customers");
    CHECK(b.add("[ent('order', 'O'), ent('Order', 'O2')]", "entity_type") == " customers , \"order\"");
    CHECK(show(b.names) == "['Customer', 'order']");
}
