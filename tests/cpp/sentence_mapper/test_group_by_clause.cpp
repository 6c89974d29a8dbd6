// GROUP BY terms per dialect.
#include "clause_fixture.hpp"

#include <string>
#include <vector>

using test::ClauseFixture;
using test::eval;
using test::show;
using test::text;

namespace {

// Same accumulation as the FROM helper. The check on r[2] requires the list of keys to be returned
// as the same object.
struct GroupBy {
    GroupBy(ClauseFixture& fixture, const char* command_type) : f(fixture), dialect(command_type) {}
    ClauseFixture& f;
    const char* dialect;
    py::object clause = py::str("");
    py::object count = py::int_(0);
    py::list keys;

    std::string add(const char* group) {
        py::tuple r = py::cast(f.clauses.add_schema_element_to_group_by_clause(
            py::str(dialect), clause, eval(group), count, keys));
        clause = r[0], count = r[1];
        CHECK(r[2].ptr() == keys.ptr());
        return text(clause);
    }
};

}  // namespace

// RQL groups by variable name. The relation and the entity with a blank variable add nothing, and
// a second 'X' is not repeated. An attribute is keyed by its (entity type, attribute) pair, so two
// keys give a count of 2.
TEST_CASE("RQL groups by variable", "[group_by]") {
    ClauseFixture f;
    GroupBy b(f, "RQL");
    CHECK(b.add("[ent('Customer', 'X'), rel('Customer', 'X', 'places_order', 'Order', 'O')]") == " X");
    CHECK(b.add("[att('Product', 'price', 'Y'), ent('Customer', 'X'), ent('Order', ' ')]") == " X , Y");
    CHECK(show(b.keys) == "['X', ('Product', 'price')]");
    CHECK(b.count.cast<long>() == 2);
}

TEST_CASE("SQL groups by column or main attributes", "[group_by]") {
    struct Case {
        bool local;
        const char* group;
        const char* clause;
    };
    const std::vector<Case> cases = {
        // Main attributes less the key column id, each after the quoted table.
        {false, "[ent('Customer', 'C')]", "  customers.name, customers.city"},
        {false, "[ent('Product', 'P')]", "  products.id"},  // only the key column is named
        {false, "[ent('customer', 'C')]", "  customers.id"},  // table found, main attributes not
        {false, "[ent('User', 'U')]", "  \"user\".\"order\", \"user\".login"},
        {false, "[ent('Order', 'O')]", "  \"order\".status"},
        // The application's own database: the key column alone.
        {true, "[ent('Customer', 'C')]", "  customers.id"},
        {true, "[ent('Order', 'O')]", "  \"order\".status"},  // no model, no key
        // Nothing names a row: every column of the entity type.
        {false, "[ent('Parcel', 'PA')]", "  parcel_item.weight, parcel_item.code"},
        {false, "[ent('Ghost', 'GH')]", ""},
        {false, "[att('Order', 'group', 'G')]", " \"order\".\"group\""},
        {false, "[ent('Customer', 'C'), att('Product', 'price', 'P'), att('Product', 'price', 'P')]",
         "  customers.name, customers.city , products.price"},
        {false, "[att('Product', 'price', 'P'), ent('Customer', 'C')]",
         " products.price ,  customers.name, customers.city"},
    };
    // Each case runs in both SQL dialects with a fresh fixture, because the local connector
    // changes the fixture's state.
    for (const auto& c : cases) {
        for (const char* dialect : {"SQL", "ORM SQL"}) {
            INFO(dialect << " " << c.group << (c.local ? " local" : " external"));
            ClauseFixture f;
            if (c.local) f.use_local_connector();
            GroupBy b(f, dialect);
            CHECK(b.add(c.group) == c.clause);
        }
    }
}

TEST_CASE("SQL GROUP BY with a failing or custom model lookup", "[group_by]") {
    ClauseFixture f;
    {
        // The replacement of vq_obtain_model_by_name lasts only for this block. With a failing
        // lookup, Customer groups by its main attributes followed by the key column id.
        test::ReplaceInModule failing("vq_obtain_model_by_name", eval("failing_model_lookup"));
        GroupBy b(f, "SQL");
        CHECK(b.add("[ent('Customer', 'C')]") == "  customers.name, customers.city, customers.id");
    }
    // From here on the fixture uses the local connector and a model lookup that knows Order, so
    // Order groups by the key column order_id.
    f.use_local_connector();
    test::ReplaceInModule models("vq_obtain_model_by_name", eval("models_with_order"));
    GroupBy b(f, "SQL");
    CHECK(b.add("[ent('Order', 'O')]") == "  \"order\".order_id");
}

TEST_CASE("GROUP BY counts, other dialects and unknown names", "[group_by]") {
    ClauseFixture f;
    // Ghost adds nothing, so only Customer is recorded: the count is 1 and the only key is 'C'.
    GroupBy ghost(f, "SQL");
    CHECK(ghost.add("[ent('Ghost', 'GH'), ent('Customer', 'C')]") == "  customers.name, customers.city");
    CHECK(ghost.count.cast<long>() == 1);
    CHECK(show(ghost.keys) == "['C']");

    GroupBy other(f, "SPARQL");
    CHECK(other.add("[ent('Customer', 'C'), att('Product', 'price', 'P')]") == "");
    CHECK(other.count.cast<long>() == 0);

    // A Customer attribute absent from the tables raises IndexError inside the builder.
    GroupBy unknown(f, "SQL");
    try {
        unknown.add("[att('Customer', 'nowhere', 'N')]");
        FAIL("expected an IndexError");
    } catch (py::error_already_set& e) {
        CHECK(e.matches(PyExc_IndexError));
    }
}
