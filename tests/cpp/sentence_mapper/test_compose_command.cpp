// Composition of a whole sentence schema into an RQL or SQL command, and the
// stored form of that command. Every SQL command composed here runs on the
// sample database.
#include "where_fixture.hpp"

#include <string>

using where_test::conversion;
using where_test::run_sql;
using where_test::text;

namespace {

// One composed result: the command text, and the second element of the returned pair, which the
// tests treat as the clause labels.
struct Composed {
    std::string command;
    py::object labels;
};

// The schema text is evaluated in Python and passed to ClauseBuilder, which returns a pair; only
// its first element is turned into a std::string.
Composed compose(sm::QueryConversion& qc, const std::string& schema) {
    py::tuple r = py::cast(sm::ClauseBuilder(qc).compose_executable_query_command(test::eval(schema)));
    return {text(r[0]), r[1]};
}

// Builds the Python call text, e.g. schema_of("SQL", "") gives "w_sentence('SQL')" and a non-empty
// list gives "w_sentence('SQL', subjects=...)".
std::string schema_of(const char* dialect, const std::string& elements) {
    return std::string("w_sentence('") + dialect + "'" + (elements.empty() ? "" : ", " + elements) + ")";
}

// The search resumes one past each hit, so overlapping matches count: "aa" occurs 3 times in
// "aaaa".
long occurrences(const std::string& haystack, const std::string& needle) {
    long n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// Orders of customers outside Paris: a subject, an object, the relation
// between them and a negated attribute condition.
const std::string kOrdersOutsideParis =
    "subjects=[[w_ent('orders', 'O')]], objects=[[w_ent('customers', 'C', cls='object')]], "
    "relations=[[w_rel('orders', 'O', 'customer', 'customers', 'C')]], "
    "attributes=[[w_attr('city', 'A', 'customers', 'C', [['not', 'Paris']])]]";

}  // namespace

// The expected texts are compared character for character, including the double blanks and the
// trailing newlines that empty clauses leave behind.
TEST_CASE("a sentence schema becomes one SQL or RQL command", "[compose]") {
    auto qc = conversion();
    SECTION("SQL: select list, FROM, then WHERE with the join and the condition") {
        Composed c = compose(qc, schema_of("SQL", kOrdersOutsideParis));
        CHECK(c.command ==
              "SELECT  orders.id as orders__eid , customers.id as customers__eid , customers.city as \"city\"\n\n"
              " FROM  orders , customers\n\n"
              " WHERE \n orders.customer_id = customers.id\n\n AND   NOT (  LOWER(customers.city)  LIKE LOWER( "
              "'Paris'  )  ) \n\n\n\n\n\n\n\n");
        CHECK(py::len(c.labels) > 0);
        // The composed NOT LIKE condition must give the same run_sql result as a hand-written join
        // with <>, so the composed join and condition are checked against the sample data and not
        // only as text.
        CHECK(run_sql(c.command) ==
              run_sql("SELECT orders.id FROM orders JOIN customers ON customers.id = orders.customer_id "
                      "WHERE customers.city <> 'Paris'"));
    }
    SECTION("ORM SQL composes what SQL composes") {
        CHECK(compose(qc, schema_of("ORM SQL", kOrdersOutsideParis)).command ==
              compose(qc, schema_of("SQL", kOrdersOutsideParis)).command);
    }
    SECTION("RQL: Any, the select list, then WHERE with triple, restrictions, binding and condition") {
        CHECK(compose(qc, schema_of("RQL", kOrdersOutsideParis)).command ==
              "Any  O , C , A\n\n\n\n\n\n\n\n WHERE \n O customer C\n , O is orders\n , C is customers\n"
              " , C city A\n ,   NOT ( C city ILIKE  'Paris'  ) \n\n\n");
    }
    // An empty schema gives a single blank in RQL, SQL and ORM SQL. 'Cypher' gives an empty string
    // even with a full schema.
    SECTION("a schema naming nothing gives one blank; other dialects give nothing") {
        CHECK(compose(qc, schema_of("RQL", "")).command == " ");
        CHECK(compose(qc, schema_of("SQL", "")).command == " ");
        CHECK(compose(qc, schema_of("ORM SQL", "")).command == " ");
        CHECK(compose(qc, schema_of("Cypher", kOrdersOutsideParis)).command.empty());
    }
    SECTION("SQL whose select list stays empty selects every column") {
        // A relation whose subject variable is blank selects nothing but still names its tables.
        Composed c = compose(qc, schema_of("SQL", "relations=[[w_rel('orders', ' ', 'customer', 'customers', 'C')]]"));
        CHECK(c.command.rfind("SELECT * \n\n FROM  orders , customers", 0) == 0);
        CHECK(run_sql(c.command) > 0);
    }
    // W_SMALL is another sample schema. Order 'contains' Product is stored in order_lines, so that
    // table joins the FROM list once and both key equalities appear once. The query then matches
    // every order line.
    SECTION("a many-to-many relation joins through its relation table") {
        auto small = conversion("W_SMALL");
        Composed c = compose(small, schema_of("SQL", "subjects=[[w_ent('Order', 'O')]], "
                                                     "objects=[[w_ent('Product', 'P', cls='object')]], "
                                                     "relations=[[w_rel('Order', 'O', 'contains', 'Product', 'P')]]"));
        CHECK(occurrences(c.command, " FROM  orders , products , order_lines") == 1);
        CHECK(occurrences(c.command, "orders.id = order_lines.order_id  AND products.id = order_lines.product_id") == 1);
        CHECK(run_sql(c.command) == run_sql("SELECT * FROM order_lines"));
    }
}

TEST_CASE("GROUP BY and ORDER BY are placed per dialect", "[compose]") {
    auto qc = conversion();
    // One customer subject carries a 'descending' order modifier, and the customers grouping
    // attribute 'country' is bound to G.
    const std::string grouped = "subjects=[[w_ent('customers', 'C')]], "
                                "orders=[[w_ent('customers', 'C', [['descending']])]], "
                                "groups=[[w_attr('country', 'G', 'customers', 'C')]]";
    SECTION("RQL orders by the group terms, never by the ORDER BY builder's") {
        std::string command = compose(qc, schema_of("RQL", grouped)).command;
        // In RQL, ORDERBY repeats the GROUPBY variable G and the 'descending' modifier leaves no
        // DESC in the text.
        CHECK(command.find("\n\n GROUPBY  G\n\n ORDERBY  G\n\n") != std::string::npos);
        CHECK(command.find("DESC") == std::string::npos);
    }
    SECTION("SQL keeps both clauses, GROUP BY before ORDER BY, and runs") {
        std::string command = compose(qc, schema_of("SQL", grouped)).command;
        std::size_t group_at = command.find(" GROUP BY  customers.country");
        std::size_t order_at = command.find(" ORDER BY ");
        REQUIRE(group_at != std::string::npos);
        REQUIRE(order_at != std::string::npos);
        CHECK(group_at < order_at);
        // Grouping customers by country must give what run_sql gives for the distinct countries.
        CHECK(run_sql(command) == run_sql("SELECT DISTINCT country FROM customers"));
    }
}

TEST_CASE("a summary without groups is not ordered", "[compose]") {
    // One summary row: PostgreSQL rejects an ORDER BY MAX(x) beside it.
    auto qc = conversion();
    const std::string highest = "attributes=[[w_attr('price', 'P', 'products', 'PR', [['highest']])]], "
                                "orders=[[w_attr('price', 'P', 'products', 'PR', [['highest']])]], "
                                "objects=[[w_ent('products', 'PR', cls='object')]]";
    std::string command = compose(qc, schema_of("SQL", highest)).command;
    INFO(command);
    CHECK(command.find("max(products.price)") != std::string::npos);
    CHECK(command.find("ORDER BY") == std::string::npos);
    // The summary alone gives one row, with the max over all products.
    CHECK(run_sql(command) == 1);
    // Adding a GROUP BY on category_id keeps the ORDER BY on the rounded max, descending. The
    // tests expect 6 groups from run_sql.
    SECTION("with a GROUP BY the order stays") {
        std::string grouped = compose(qc, schema_of("SQL", highest + ", groups=[[w_attr('category_id', 'G', "
                                                                     "'products', 'PR')]]")).command;
        INFO(grouped);
        CHECK(grouped.find(" ORDER BY  ROUND(CAST(max(products.price) AS DECIMAL(38, 10)), 2) DESC") !=
              std::string::npos);
        CHECK(run_sql(grouped) == 6);
    }
}

TEST_CASE("one LIMIT at most, the select list's before the entity's", "[compose]") {
    const std::string top5 = "subjects=[[w_ent('customers', 'C', [['top', '5']])]]";
    const std::string plain = "subjects=[[w_ent('customers', 'C')]]";
    SECTION("entity limit 10 and select-list limit 5") {
        // The second argument to conversion sets up an asker with limit 10, which the tests treat
        // as the entity's limit. The 'top 5' modifier on the select list takes precedence, and
        // only one LIMIT is written.
        auto qc = conversion("W_SAMPLE", "w_Asker(10)");
        std::string command = compose(qc, schema_of("SQL", top5)).command;
        CHECK(occurrences(command, " LIMIT ") == 1);
        CHECK(command.find(" LIMIT 5\n\n") != std::string::npos);
        CHECK(run_sql(command) == 5);
    }
    SECTION("only the entity's limit") {
        auto qc = conversion("W_SAMPLE", "w_Asker(10)");
        std::string command = compose(qc, schema_of("SQL", plain)).command;
        CHECK(command.find(" LIMIT 10\n\n") != std::string::npos);
        CHECK(run_sql(command) == 10);
        CHECK(compose(qc, schema_of("RQL", plain)).command.find("\n\n LIMIT 10\n\n") != std::string::npos);
    }
    // Each of these asker values yields no LIMIT clause: zero, None, a non-numeric text, a
    // fraction, a negative and a boolean.
    SECTION("no limit from 0, none or a value that is no whole number") {
        for (const char* limit : {"0", "None", "'10; DROP TABLE customers'", "2.5", "-3", "True"}) {
            auto qc = conversion("W_SAMPLE", std::string("w_Asker(") + limit + ")");
            CHECK(compose(qc, schema_of("SQL", plain)).command.find("LIMIT") == std::string::npos);
        }
    }
    // Two elements report limits 3 and 7; the later one, 7, is written and the earlier one is
    // dropped.
    SECTION("the last element reporting a limit wins") {
        auto qc = conversion();
        std::string command =
            compose(qc, schema_of("SQL", "subjects=[[w_ent('customers', 'C', [['top', '3']])], "
                                         "[w_ent('products', 'P', [['top', '7']])]]"))
                .command;
        CHECK(occurrences(command, " LIMIT ") == 1);
        CHECK(command.find(" LIMIT 7\n\n") != std::string::npos);
    }
}

// create_SRO_sentence_schema returns the very schema object it was given, and stores the
// normalised command and labels on it.
TEST_CASE("the stored command has plain line breaks and at most one empty line in a row", "[compose][store]") {
    auto qc = conversion();
    test::exec("W_STORED = w_sentence('SQL', " + kOrdersOutsideParis + ")");
    py::object schema = test::eval("W_STORED");
    py::object same = sm::ClauseBuilder(qc).create_SRO_sentence_schema(schema);
    CHECK(same.is(schema));
    std::string stored = text(schema.attr("sentence_executable_command"));
    CHECK(stored.find('\r') == std::string::npos);
    CHECK(stored.find("\n\n\n") == std::string::npos);
    CHECK(stored.rfind("SELECT  orders.id", 0) == 0);
    CHECK(py::len(schema.attr("sentence_executable_command_any_clause_labels")) > 0);
    CHECK(run_sql(stored) > 0);

    // The reference normaliser turns CRLF and lone CR into LF. It then collapses any run of three
    // or more line breaks, with the blanks and tabs after each break, into exactly two. For
    // example "A\n\n\n\n WHERE" becomes "A\n\nWHERE", while a run of two breaks stays as it is.
    SECTION("line breaks of every kind collapse, blanks and tabs after them go with the run") {
        py::object normalise = test::eval(
            "lambda t: __import__('re').sub('\\n[ \\t]*(?:\\n[ \\t]*){2,}', '\\n\\n', "
            "t.replace('\\r\\n', '\\n').replace('\\r', '\\n'))");
        std::string raw =
            text(sm::ClauseBuilder(qc).compose_executable_query_command(schema).sentence_executable_command);
        CHECK(stored == text(normalise(raw)));
    }
    // In the composed RQL, "Any  O , C , A" is followed by eight newlines and " WHERE". After
    // collapsing, the leading blank of " WHERE" is gone. The trailing ") \n\n\n" shrinks to ")
    // \n\n".
    SECTION("the blank that starts the line after a collapsed run goes with it") {
        test::exec("W_STORED_RQL = w_sentence('RQL', " + kOrdersOutsideParis + ")");
        py::object rql = sm::ClauseBuilder(qc).create_SRO_sentence_schema(test::eval("W_STORED_RQL"));
        std::string command = text(rql.attr("sentence_executable_command"));
        CHECK(command.rfind("Any  O , C , A\n\nWHERE \n O customer C\n", 0) == 0);
        REQUIRE(command.size() >= 4);
        CHECK(command.compare(command.size() - 4, 4, ") \n\n") == 0);
    }
    // Passing false skips composing: the command stays the schema's initial " " and the label list
    // stays empty.
    SECTION("not composing leaves the command fields as they were") {
        test::exec("W_UNTOUCHED = w_sentence('SQL', " + kOrdersOutsideParis + ")");
        py::object untouched = test::eval("W_UNTOUCHED");
        sm::ClauseBuilder(qc).create_SRO_sentence_schema(untouched, false);
        CHECK(text(untouched.attr("sentence_executable_command")) == " ");
        CHECK(py::len(untouched.attr("sentence_executable_command_any_clause_labels")) == 0);
    }
}
