// Select-list terms per dialect.
#include "clause_fixture.hpp"

#include <string>
#include <vector>

using test::ClauseFixture;
using test::eval;
using test::show;
using test::text;
using namespace pybind11::literals;

namespace {

// The result of one add call as text: clause and count as returned, keys and labels shown as
// Python reprs, and row_limit as the repr of the fifth returned item.
struct Select {
    std::string clause;
    long count;
    std::string keys, labels, row_limit;
};

// Keeps the builder's running state across add calls, so each call appends to what earlier calls
// wrote, as successive passes over groups would.
struct SelectBuilder {
    SelectBuilder(ClauseFixture& fixture, const char* command_type) : f(fixture), dialect(command_type) {}
    ClauseFixture& f;
    const char* dialect;
    // The clause starts as an empty Python string and the element count at 0.
    py::object clause = py::str("");
    py::object count = py::int_(0);
    py::list keys, labels;
    // A list of groups, each a list of elements; an empty list means no grouping.
    py::object groups = py::list();
    py::object all_elements = py::list();
    // Filled by the builder with the opening and closing text of the wrapping it chose per key,
    // for later use by the order-by builder.
    py::dict aggregated;
    // Passed straight through as the builder's main-attribute switch.
    bool include_main = true;

    Select add(const char* group, const char* element_type) {
        // eval turns the group text into a list of elements built by the ent, att and rel helpers.
        py::tuple r = py::cast(f.clauses.add_schema_element_to_any_clause(
            py::str(dialect), clause, eval(group), count, keys, labels, py::str(element_type), groups, all_elements,
            include_main, aggregated));
        // Clause and count come back as new objects and are rebound; keys and labels must be the
        // same list objects passed in, which the next two checks verify.
        clause = r[0], count = r[1];
        CHECK(r[2].ptr() == keys.ptr());
        CHECK(r[3].ptr() == labels.ptr());
        // row_limit is the repr of the fifth item, "None" when no limit applies.
        return {text(clause), count.cast<long>(), show(keys), show(labels), show(r[4])};
    }
};

}  // namespace

TEST_CASE("RQL select terms", "[select]") {
    ClauseFixture f;
    SelectBuilder b{f, "RQL"};
    // In RQL an entity type is written as its variable alone, with a leading space.
    Select s = b.add("[ent('Customer', 'C', 'Customer')]", "entity_type");
    CHECK(s.clause == " C");
    CHECK(s.count == 1);
    CHECK(s.keys == "['C']");
    CHECK(s.labels == "[('Customer', 'Customer')]");
    CHECK(s.row_limit == "None");

    // The second P is written only once; the attribute goes into the list by its variable, while
    // its key is the (owner, name) pair and its label the (name, label) pair.
    s = b.add("[ent('Product', 'P'), ent('Product', 'P'), att('Order', 'status', 'S', 'State')]", "entity_type");
    CHECK(s.clause == " C , P , S");
    CHECK(s.count == 3);
    CHECK(s.keys == "['C', 'P', ('Order', 'status')]");
    CHECK(s.labels == "[('Customer', 'Customer'), ('Product', 'Product'), ('status', 'State')]");

    // The subjects pass already wrote C: the relation adds its object only.
    s = b.add("[rel('Customer', 'C', 'places_order', 'Order', 'O')]", "relation_type");
    // The object side is written with a quoted alias, and only O is added, because C is already in
    // keys.
    CHECK(s.clause == " C , P , S , O as \"O\"");
    CHECK(s.labels == "[('Customer', 'Customer'), ('Product', 'Product'), ('status', 'State'), ('Order', 'Order')]");
}

TEST_CASE("RQL relation writes both sides", "[select]") {
    ClauseFixture f;
    SelectBuilder b{f, "RQL"};
    // On a fresh builder both the subject variable and the aliased object variable are written.
    Select s = b.add("[rel('Customer', 'C', 'places_order', 'Order', 'O')]", "relation_type");
    CHECK(s.clause == " C , O as \"O\"");
    CHECK(s.keys == "['C', 'O']");
    CHECK(s.labels == "[('Customer', 'Customer'), ('Order', 'Order')]");
    // Blank variables write nothing.
    s = b.add("[rel('Customer', ' ', 'places_order', 'Order', '')]", "relation_type");
    CHECK(s.count == 2);
}

TEST_CASE("RQL summary wrapping and COUNT-free grouping", "[select]") {
    ClauseFixture f;
    SelectBuilder b{f, "RQL"};
    // One group containing Order: O is written plainly, the attribute is wrapped in SUM and the
    // entity type outside the group in MAX, and aggregated records each wrapping under its key.
    b.groups = eval("[[ent('Order', 'O')]]");
    Select s = b.add("[ent('Order', 'O'), att('Product', 'price', 'P'), ent('Customer', 'C')]", "entity_type");
    CHECK(s.clause == " O , SUM(P) , MAX(C)");
    CHECK(show(b.aggregated) == "{('Product', 'price'): ('SUM(', ')'), 'C': ('MAX(', ')')}");
}

TEST_CASE("SQL relation: the subject side only", "[select]") {
    struct Case {
        bool local;
        const char* relation;
        const char* clause;
        const char* keys;
        const char* labels;
    };
    // Each relation is checked with the external and the local connector; only the subject side is
    // written in SQL.
    const std::vector<Case> cases = {
        // Main attributes of every row of the table, less its key column id.
        // The label keeps the table name as the schema gives it, unquoted.
        {false, "rel('Customer', 'C', 'places_order', 'Order', 'O')", " customers.name, customers.city as \"C\"",
         "['C']", "[('customers', 'Customer')]"},
        {true, "rel('Customer', 'C', 'places_order', 'Order', 'O')", " customers.id as customers__eid", "['C']",
         "[('customers', 'Customer')]"},
        {false, "rel('Order', 'O', 'contains', 'Product', 'P')", " \"order\".status as \"O\"", "['O']",
         "[('order', 'Order')]"},
        {true, "rel('Order', 'O', 'contains', 'Product', 'P')", " \"order\".*", "['O']", "[('order', 'Order')]"},
    };
    for (const auto& c : cases) {
        // Names the failing case in the test output.
        INFO(c.relation << (c.local ? " local" : " external"));
        // A fresh fixture per case, because use_local_connector changes the fixture for the rest
        // of its life.
        ClauseFixture f;
        if (c.local) f.use_local_connector();
        SelectBuilder b{f, "SQL"};
        // The element text is wrapped in brackets to make a one-element group.
        Select s = b.add((std::string("[") + c.relation + "]").c_str(), "relation_type");
        CHECK(s.clause == c.clause);
        CHECK(s.count == 1);
        CHECK(s.keys == c.keys);
        CHECK(s.labels == c.labels);
    }
}

TEST_CASE("SQL relation subject wrapped when outside the group", "[select]") {
    ClauseFixture f;
    f.use_local_connector();
    // ORM SQL with the local connector: Customer is outside the Order group, so its key column is
    // wrapped in MAX.
    SelectBuilder b{f, "ORM SQL"};
    b.groups = eval("[[ent('Order', 'O')]]");
    CHECK(b.add("[rel('Customer', 'C', 'places_order', 'Order', 'O')]", "relation_type").clause ==
          " MAX(customers.id) as customers__eid");
}

TEST_CASE("SQL entity-type terms", "[select]") {
    ClauseFixture f;
    struct Case {
        bool local;
        const char* groups;
        const char* element;
        const char* clause;
        const char* keys;
        const char* labels;
    };
    // Expected forms: an entity type with a main attribute adds its (type, attribute) key before
    // the variable; one without gets its key column with the __eid alias; outside a grouping it is
    // counted or wrapped in MAX; reserved table names are quoted; double quotes in a label are
    // doubled in the alias.
    const std::vector<Case> cases = {
        {false, "[]", "ent('Customer', 'C', 'Customer')", " customers.name as \"C\"", "[('Customer', 'name'), 'C']",
         "[('name', 'NAME'), ('Customer', 'Customer')]"},
        {true, "[]", "ent('Customer', 'C', 'Customer')", " customers.id as customers__eid", "['C']",
         "[('Customer', 'Customer')]"},
        {false, "[]", "ent('Product', 'P', 'Product')", " products.id as products__eid", "['P']",
         "[('Product', 'Product')]"},
        {false, "[[ent('Customer', 'C')]]", "ent('Product', 'P', 'Product')",
         " COUNT(products.id) as \"Product (count)\"", "['P']", "[('Product', 'Product')]"},
        {false, "[[]]", "ent('Product', 'P', 'Product')", " products.id as products__eid", "['P']",
         "[('Product', 'Product')]"},
        {false, "[]", "ent('Parcel', 'PA')", " parcel_item.*", "['PA']", "[('Parcel', 'Parcel')]"},
        {false, "[]", "ent('Order', 'O')", " \"order\".status as \"O\"", "[('Order', 'status'), 'O']",
         "[('status', 'STATUS'), ('Order', 'Order')]"},
        {true, "[]", "ent('User', 'U')", " \"user\".*", "['U']", "[('User', 'User')]"},
        {false, "[[ent('Order', 'O')]]", "ent('Customer', 'C', 'Customer')", " MAX(customers.name) as \"C(max)\"",
         "[('Customer', 'name'), 'C']", "[('name', 'NAME'), ('Customer', 'Customer')]"},
        {true, "[[ent('Order', 'O')]]", "ent('Customer', 'C', 'Customer')", " MAX(customers.id) as customers__eid",
         "['C']", "[('Customer', 'Customer')]"},
        // The star and COUNT forms carry no summary wrapping.
        {false, "[[ent('Order', 'O')]]", "ent('Parcel', 'PA')", " parcel_item.*", "['PA']", "[('Parcel', 'Parcel')]"},
        {false, "[[ent('Order', 'O')]]", "ent('Product', 'P', 'Goods \"A\"')",
         " COUNT(products.id) as \"Goods \"\"A\"\" (count)\"", "['P']", "[('Product', 'Goods \"A\"')]"},
    };
    for (const auto& c : cases) {
        INFO(c.element << " groups=" << c.groups << (c.local ? " local" : " external"));
        // A fresh fixture per case, because some cases switch it to the local connector.
        ClauseFixture g;
        if (c.local) g.use_local_connector();
        SelectBuilder b{g, "SQL"};
        // "[[]]" is one empty group, and the Product case using it expects the same output as no
        // groups at all.
        b.groups = eval(c.groups);
        Select s = b.add((std::string("[") + c.element + "]").c_str(), "entity_type");
        CHECK(s.clause == c.clause);
        CHECK(s.count == 1);
        CHECK(s.keys == c.keys);
        CHECK(s.labels == c.labels);
    }
}

TEST_CASE("SQL entity type whose model lookup fails is selected whole", "[select]") {
    ClauseFixture f;
    f.use_local_connector();
    // For the life of `failing`, the module's model lookup raises ZeroDivisionError on every call.
    test::ReplaceInModule failing("vq_obtain_model_by_name", eval("lambda name: 1 / 0"));
    // With the local connector and the failing lookup, Customer is expected to be selected as all
    // of its columns.
    SelectBuilder b{f, "SQL"};
    CHECK(b.add("[ent('Customer', 'C')]", "entity_type").clause == " customers.*");
    // Without key columns to drop, every main attribute of the table stays.
    ClauseFixture g;
    // The second fixture keeps the external connector, and the relation's subject side is expected
    // to list every main attribute, the id column included.
    SelectBuilder r{g, "SQL"};
    CHECK(r.add("[rel('Customer', 'C', 'places_order', 'Order', 'O')]", "relation_type").clause ==
          " customers.name, customers.city, customers.id as \"C\"");
}

TEST_CASE("SQL attribute terms", "[select]") {
    ClauseFixture f;
    struct Case {
        const char* groups;
        const char* element;
        const char* clause;
    };
    // Expected forms: a reserved column name quoted, a label with double quotes doubled, a summed
    // attribute rounded to two decimals over a DECIMAL(38, 10) cast, and the 'cheapest' modifier
    // turning into min.
    const std::vector<Case> cases = {
        {"[]", "att('Product', 'price', 'P', 'Price')", " products.price as \"Price\""},
        {"[]", "att('Order', 'group', 'G', 'Group')", " \"order\".\"group\" as \"Group\""},
        {"[]", "att('Product', 'price', 'P', 'Say \"hi\"')", " products.price as \"Say \"\"hi\"\"\""},
        {"[[ent('Order', 'O')]]", "att('Product', 'price', 'P', 'Price')",
         " ROUND(CAST(SUM(products.price) AS DECIMAL(38, 10)), 2) as \"Price(sum)\""},
        {"[[ent('Order', 'O')]]", "att('Customer', 'name', 'N', 'Name', [['cheapest']])",
         " min(customers.name) as \"Name(min)\""},
    };
    for (const auto& c : cases) {
        INFO(c.element << " groups=" << c.groups);
        // One fixture serves every case, but a new builder per case restarts the clause, count,
        // keys and labels.
        SelectBuilder b{f, "SQL"};
        b.groups = eval(c.groups);
        Select s = b.add((std::string("[") + c.element + "]").c_str(), "attribute_type");
        CHECK(s.clause == c.clause);
    }
}

TEST_CASE("main-attribute switch, dialects and element kinds", "[select]") {
    ClauseFixture f;
    {
        SelectBuilder b{f, "SQL"};
        // With the switch off, entity types and attributes passed as entity_type write nothing and
        // count nothing.
        b.include_main = false;
        Select s = b.add("[ent('Customer', 'C'), att('Product', 'price', 'P', 'Price')]", "entity_type");
        CHECK(s.clause == "");
        CHECK(s.count == 0);
        // An attribute passed as attribute_type is still written with the switch off.
        s = b.add("[att('Product', 'price', 'P', 'Price')]", "attribute_type");
        CHECK(s.clause == " products.price as \"Price\"");
        CHECK(s.keys == "[('Product', 'price')]");
    }
    // SQL and ORM SQL are expected to give the same output for an entity type.
    for (const char* dialect : {"SQL", "ORM SQL"}) {
        SelectBuilder b{f, dialect};
        CHECK(b.add("[ent('Customer', 'C')]", "entity_type").clause == " customers.name as \"C\"");
    }
    {
        SelectBuilder b{f, "SPARQL"};
        b.groups = eval("[[ent('Order', 'O')]]");
        // In SPARQL nothing is written, yet the 'top' modifier's 4 is reported as the row limit
        // and Customer's MAX wrapping is still recorded.
        Select s = b.add("[ent('Customer', 'C', modifiers=[['top', '4']])]", "entity_type");
        CHECK(s.clause == "");
        CHECK(s.count == 0);
        CHECK(s.keys == "[]");
        CHECK(s.row_limit == "4");
        CHECK(show(b.aggregated) == "{'C': ('MAX(', ')')}");
    }
    {
        SelectBuilder b{f, "RQL"};
        // The group_type kind writes nothing here.
        CHECK(b.add("[ent('Customer', 'C')]", "group_type").clause == "");
    }
}

TEST_CASE("row limits reported by the group's entity types", "[select]") {
    ClauseFixture f;
    SelectBuilder b{f, "RQL"};
    // With limits 3 and 7 in one group, the call reports 7.
    CHECK(b.add("[ent('Customer', 'C', modifiers=[['top', '3']]), ent('Order', 'O', modifiers=[['top', '7']])]",
                "entity_type")
              .row_limit == "7");
    SelectBuilder c{f, "RQL"};
    // An entity type without a limit does not clear the other one's 5.
    CHECK(c.add("[ent('Customer', 'C', modifiers=[['top', '5']]), ent('Order', 'O')]", "entity_type").row_limit == "5");
    // An entity type already written still reports its limit.
    CHECK(c.add("[ent('Customer', 'C', modifiers=[['first', '2']])]", "entity_type").row_limit == "2");
}

TEST_CASE("forced summaries: elements without a keyword leave the list but stay recorded", "[select]") {
    ClauseFixture f;
    SelectBuilder b{f, "RQL"};
    // all_elements holds an attribute with a 'total' modifier alongside an entity type without a
    // keyword.
    b.all_elements = eval("[[att('Product', 'price', 'P', modifiers=[['total']])], [ent('Customer', 'C')]]");
    // Customer is left out of the list and its keys, but its MAX wrapping is still recorded in
    // aggregated.
    Select s = b.add("[ent('Customer', 'C')]", "entity_type");
    CHECK(s.clause == "");
    CHECK(s.keys == "[]");
    s = b.add("[att('Product', 'price', 'P', modifiers=[['total']])]", "attribute_type");
    // The 'total' attribute is written in lowercase sum(P), and that wrapping is added to
    // aggregated after C's.
    CHECK(s.clause == " sum(P)");
    CHECK(show(b.aggregated) == "{'C': ('MAX(', ')'), ('Product', 'price'): ('sum(', ')')}");
}

// Builds a select, from, group-by and order-by clause with the builders, joins them into a query
// and runs it on the sample database.
TEST_CASE("a built select list runs on the sample database", "[select][sqlite]") {
    ClauseFixture f;
    f.use_sample_schema();
    struct Case {
        const char* subjects;
        const char* attributes;
        const char* groups;
        const char* select;
        const char* orders;
        const char* order_by;
        long rows;
    };
    const std::vector<Case> cases = {
        {"[ent('categories', 'CAT')]", "[att('products', 'price', 'P', 'Price')]", "[[ent('categories', 'CAT')]]",
         " categories.name as \"CAT\" , ROUND(CAST(SUM(products.price) AS DECIMAL(38, 10)), 2) as \"Price(sum)\"",
         "[att('products', 'price', 'P', modifiers=[['highest']])]",
         " ROUND(CAST(SUM(products.price) AS DECIMAL(38, 10)), 2) DESC", 6},
        {"[ent('order_lines', 'L')]", "[att('customers', 'city', 'CI', 'City \"x\"')]",
         "[[att('customers', 'city', 'CI')]]",
         " COUNT(order_lines.id) as \"order_lines (count)\" , customers.city as \"City \"\"x\"\"\"",
         "[ent('order_lines', 'L', modifiers=[['top']])]", " MAX(order_lines.id) DESC", 10},
        {"[ent('customers', 'C')]", "[att('customers', 'email', 'E', 'Mail')]", "[]",
         " customers.name as \"C\" , customers.email as \"Mail\"", "[att('customers', 'name', 'N')]",
         " customers.name ", 80},
    };
    for (const auto& c : cases) {
        INFO(c.select);
        SelectBuilder b{f, "SQL"};
        b.groups = eval(c.groups);
        // The subjects are written before the attributes, on the same builder, so the expected
        // select list joins both with " , ".
        b.add(c.subjects, "entity_type");
        Select s = b.add(c.attributes, "attribute_type");
        CHECK(s.clause == c.select);

        py::object from = py::str("");
        py::object count = py::int_(0);
        py::list added;
        // The loop runs only once, over the subjects group, and starts the FROM clause.
        for (const char* group : {c.subjects}) {
            py::tuple r = py::cast(f.clauses.add_schema_element_to_from_clause(
                py::str("SQL"), from, eval(group), count, added, py::str("entity_type")));
            from = r[0], count = r[1];
        }
        py::object tables = eval(c.attributes);
        // The table owning each attribute joins FROM as a one-entity group named after the owner,
        // with the variable "X"; the same `added` list is passed to every call.
        for (py::handle a : tables) {
            py::list one;
            one.append(test::eval("ent")(a.attr("schema_attribute_subject_name"), "X"));
            py::tuple r = py::cast(f.clauses.add_schema_element_to_from_clause(
                py::str("SQL"), from, one, count, added, py::str("entity_type")));
            from = r[0], count = r[1];
        }
        py::object group_by = py::str("");
        py::object group_count = py::int_(0);
        py::list group_keys;
        // One group-by call per group; with no groups, group_by stays empty and no GROUP BY clause
        // is written.
        for (py::handle group : b.groups) {
            py::tuple r = py::cast(f.clauses.add_schema_element_to_group_by_clause(
                py::str("SQL"), group_by, py::reinterpret_borrow<py::object>(group), group_count, group_keys));
            group_by = r[0], group_count = r[1];
        }
        // Given the aggregated map filled by the select calls, so a summed price sorts on the same
        // ROUND(CAST(SUM(...))) expression it was selected as.
        py::tuple ordered = py::cast(f.clauses.add_schema_element_to_order_by_clause(
            py::str("SQL"), py::str(""), eval(c.orders), py::int_(0), py::list(), b.aggregated));
        CHECK(text(ordered[0]) == c.order_by);

        // Clauses are joined with blank lines and the keywords the builders leave out.
        std::string sql = "SELECT " + s.clause + "\n\n FROM " + text(from);
        if (!text(group_by).empty()) sql += "\n\n GROUP BY " + text(group_by);
        sql += "\n\n ORDER BY " + text(ordered[0]);
        INFO(sql);
        py::tuple result = test::module().attr("vq_execute_sql")(py::none(), py::none(), sql);
        // Each query is expected to leave the fourth result item as None and to return c.rows rows
        // in the first item.
        CHECK(result[3].is_none());
        CHECK(static_cast<long>(py::len(result[0])) == c.rows);
        // The first query sorts its totals largest first.
        if (c.rows == 6) {
            // Takes rows 0 to 5 of column 1, the summed price, and checks that they are in
            // descending order.
            py::object totals = result[1].attr("iloc")[py::make_tuple(py::slice(0, 6, 1), 1)].attr("tolist")();
            CHECK(zv::eq(totals, eval("sorted")(totals, "reverse"_a = true)));
        }
    }
}
