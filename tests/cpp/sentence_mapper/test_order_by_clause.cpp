// ORDER BY terms: direction words and summary wrapping.
#include "clause_fixture.hpp"

#include <string>
#include <vector>

using test::ClauseFixture;
using test::eval;
using test::show;
using test::text;

namespace {

// Keeps the running clause text, term count, key list and summary map between calls, so each add
// continues from the clause that the previous add returned.
struct OrderBy {
    OrderBy(ClauseFixture& fixture, const char* command_type) : f(fixture), dialect(command_type) {}
    ClauseFixture& f;
    const char* dialect;
    py::object clause = py::str("");
    py::object count = py::int_(0);
    py::list keys;
    // None means no summary wrapping; the SQL cases set a dict of (prefix, suffix) pairs before
    // adding.
    py::object aggregated = py::none();

    // Gives the builder the current clause and count, keeps the returned pair for the next call
    // and returns the clause text.
    std::string add(const char* group) {
        py::tuple r = py::cast(f.clauses.add_schema_element_to_order_by_clause(
            py::str(dialect), clause, eval(group), count, keys, aggregated));
        clause = r[0], count = r[1];
        // The builder hands back the same key list it was given, so keys gathered over several
        // calls stay in this one list.
        CHECK(r[2].ptr() == keys.ptr());
        return text(clause);
    }
};

}  // namespace

TEST_CASE("RQL sort terms and their direction", "[order_by]") {
    ClauseFixture f;
    OrderBy b(f, "RQL");
    CHECK(b.add("[ent('Customer', 'X')]") == " X ");
    // A second term is added after the first with a comma, which gives the double space in " X  ,
    // Y DESC" and a count of 2.
    CHECK(b.add("[ent('Order', 'Y', modifiers=[['by', 'descending']])]") == " X  , Y DESC");
    CHECK(b.count.cast<long>() == 2);
    CHECK(show(b.keys) == "['X', 'Y']");

    struct Case {
        const char* modifiers;
        const char* term;
    };
    const std::vector<Case> cases = {
        {"[]", " V "},
        {"[['desc']]", " V DESC"},
        {"[['largest']]", " V DESC"},
        {"[['top', '3']]", " V DESC"},         // a limit word sorts the largest first
        {"[['first']]", " V DESC"},
        {"[['top'], ['ascending']]", " V DESC"},  // a later word cannot undo it
        {"[['ascending']]", " V "},
        {"[['descendin']]", " V "},            // below the highest probability
        {"[['red', 'big']]", " V "},
    };
    for (const auto& c : cases) {
        INFO(c.modifiers);
        // Each case gets a fresh builder, so one case's direction or keys cannot reach the next.
        OrderBy one(f, "RQL");
        CHECK(one.add((std::string("[att('Product', 'price', 'V', modifiers=") + c.modifiers + ")]").c_str()) == c.term);
    }
}

TEST_CASE("SQL sort terms", "[order_by]") {
    ClauseFixture f;
    struct Case {
        const char* group;
        const char* aggregated;
        const char* term;
    };
    // Summary keys are (entity, attribute) tuples for attributes and the variable name for
    // entities. A key for another attribute of the same table, such as ('Parcel', 'code'), leaves
    // the weight column bare.
    const std::vector<Case> cases = {
        {"[att('Parcel', 'weight', 'W')]", "{('Parcel', 'weight'): ('SUM(', ')')}", " SUM(parcel_item.weight) "},
        {"[att('Parcel', 'weight', 'W')]", "None", " parcel_item.weight "},
        {"[att('Parcel', 'weight', 'W')]", "{}", " parcel_item.weight "},
        {"[att('Parcel', 'weight', 'W')]", "{('Parcel', 'code'): ('SUM(', ')')}", " parcel_item.weight "},
        {"[att('Order', 'group', 'G', modifiers=[['highest']])]", "None", " \"order\".\"group\" DESC"},
        {"[att('Product', 'price', 'P')]",
         "{('Product', 'price'): ('ROUND(CAST(SUM(', ') AS DECIMAL(38, 10)), 2)')}",
         " ROUND(CAST(SUM(products.price) AS DECIMAL(38, 10)), 2) "},
        {"[ent('Customer', 'C')]", "None", " customers.id "},
        {"[ent('Customer', 'C', modifiers=[['top', '5']])]", "{'C': ('MAX(', ')')}", " MAX(customers.id) DESC"},
        // No host model for the table: the key column is taken to be id.
        {"[ent('Order', 'O')]", "None", " \"order\".id "},
        {"[ent('User', 'U')]", "None", " \"user\".id "},
        // Relations are not sorted by.
        {"[rel('Customer', 'C', 'places_order', 'Order', 'O')]", "None", ""},
    };
    // Both dialects must build the same terms from the same input.
    for (const char* dialect : {"SQL", "ORM SQL"}) {
        for (const auto& c : cases) {
            INFO(dialect << " " << c.group << " " << c.aggregated);
            OrderBy b(f, dialect);
            b.aggregated = eval(c.aggregated);
            CHECK(b.add(c.group) == c.term);
        }
    }
}

TEST_CASE("SQL entity sort term uses the host model's key column", "[order_by]") {
    ClauseFixture f;
    {
        // The replacement is scoped to the block, so the model lookup is put back before the
        // failing lookup replaces it.
        test::ReplaceInModule models("vq_obtain_model_by_name", eval("models_with_order"));
        OrderBy b(f, "SQL");
        CHECK(b.add("[ent('Order', 'O', modifiers=[['descending']])]") == " \"order\".order_id DESC");
    }
    // When the model lookup raises, the entity term still falls back to the id column.
    test::ReplaceInModule failing("vq_obtain_model_by_name", eval("failing_model_lookup"));
    OrderBy b(f, "SQL");
    CHECK(b.add("[ent('Customer', 'C')]") == " customers.id ");
}

TEST_CASE("ORDER BY repeats, blanks and other dialects", "[order_by]") {
    ClauseFixture f;
    OrderBy b(f, "SQL");
    // Both terms name the same column, and the next add names it again. The clause holds it once
    // and the count stays 1.
    b.add("[att('Product', 'price', 'P'), att('Product', 'price', 'P2')]");
    // Entities with a blank or empty variable name add no term.
    CHECK(b.add("[att('Product', 'price', 'P'), ent('Customer', ' '), ent('Customer', '')]") == " products.price ");
    CHECK(b.count.cast<long>() == 1);

    // A dialect other than the SQL ones builds no term, count or key.
    OrderBy other(f, "SPARQL");
    CHECK(other.add("[ent('Customer', 'C'), att('Product', 'price', 'P')]") == "");
    CHECK(other.count.cast<long>() == 0);
    CHECK(py::len(other.keys) == 0);
}

TEST_CASE("an unknown table fails the ORDER BY builder", "[order_by]") {
    ClauseFixture f;
    OrderBy b(f, "SQL");
    try {
        b.add("[att('Nowhere', 'price', 'P')]");
        // This is reached only if the builder returns; an unknown table is expected to raise
        // IndexError.
        FAIL("expected an IndexError");
    } catch (py::error_already_set& e) {
        CHECK(e.matches(PyExc_IndexError));
    }
}
