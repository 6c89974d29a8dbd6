// The WHERE builder: relation joins, entity-type restrictions with their
// constrained values, and attribute bindings with their conditions.
#include "where_fixture.hpp"

#include <string>
#include <vector>

using where_test::conversion;
using where_test::run_sql;
using where_test::text;

namespace {

// Mirrors the builder's accumulator: the clause text so far, the count of terms written, and the
// Python list of items recorded as added.
struct Where {
    std::string clause;
    long count;
    py::list added;
};

// One builder call on an accumulator; `group` is a Python expression.
Where add(sm::QueryConversion& qc, const char* dialect, const std::string& group, const char* element_type,
          Where acc = {"", 0, py::list()}, bool with_attributes = true) {
    // The accumulator's clause, count and list go in as Python values. The builder returns a tuple
    // of the new clause, count and recorded list.
    py::tuple r = py::cast(sm::ClauseBuilder(qc).add_schema_element_to_where_clause(
        py::str(dialect), py::str(acc.clause), test::eval(group), py::int_(acc.count), acc.added,
        py::str(element_type), with_attributes));
    return {text(r[0]), r[1].cast<long>(), py::list(r[2])};
}

// A relation named customer from orders (variable O) to customers (variable C).
const std::string kOrdersToCustomers = "[w_rel('orders', 'O', 'customer', 'customers', 'C')]";

}  // namespace

TEST_CASE("relations become RQL triples and SQL joins by column pairs", "[where][relation]") {
    auto qc = conversion();
    SECTION("RQL triple") {
        Where w = add(qc, "RQL", kOrdersToCustomers, "relation_type");
        // The RQL triple is subject variable, relation name and object variable, with a leading
        // blank and a trailing newline. The recorded item is (relation, subject variable, object
        // variable).
        CHECK(w.clause == " O customer C\n");
        CHECK(w.count == 1);
        CHECK(test::show(w.added) == "[('customer', 'O', 'C')]");
    }
    SECTION("SQL join by the foreign-key columns, for SQL and ORM SQL alike") {
        for (const char* dialect : {"SQL", "ORM SQL"}) {
            Where w = add(qc, dialect, kOrdersToCustomers, "relation_type");
            // In the sample schema this relation joins the orders column customer_id to
            // customers.id, and the SQL and ORM SQL dialects give the same text.
            CHECK(w.clause == " orders.customer_id = customers.id\n");
            CHECK(w.count == 1);
            CHECK(py::len(w.added) == 1);
        }
    }
    SECTION("the second relation is joined with AND in SQL and a comma in RQL") {
        const std::string two = "[w_rel('orders', 'O', 'customer', 'customers', 'C'), "
                                "w_rel('orders', 'O', 'employee', 'employees', 'E')]";
        CHECK(add(qc, "SQL", two, "relation_type").clause ==
              " orders.customer_id = customers.id\n AND orders.employee_id = employees.id\n");
        CHECK(add(qc, "RQL", two, "relation_type").clause == " O customer C\n , O employee E\n");
    }
    // Passing the first result back in shows that a relation already in the recorded list is not
    // written twice. A blank object variable gives a count of 0.
    SECTION("a recorded relation, a blank variable and an empty group add nothing") {
        for (const char* dialect : {"SQL", "RQL"}) {
            Where first = add(qc, dialect, kOrdersToCustomers, "relation_type");
            Where again = add(qc, dialect, kOrdersToCustomers, "relation_type", first);
            CHECK(again.clause == first.clause);
            CHECK(again.count == 1);
            CHECK(add(qc, dialect, "[w_rel('orders', 'O', 'customer', 'customers', ' ')]", "relation_type").count == 0);
            CHECK(add(qc, dialect, "[]", "relation_type").clause.empty());
        }
    }
    // In SQL, identity writes no join and records nothing. In RQL it is written like any other
    // relation.
    SECTION("identity adds nothing in SQL and is an ordinary triple in RQL") {
        const std::string identity = "[w_rel('orders', 'O', 'identity', 'orders', 'P')]";
        Where sql = add(qc, "SQL", identity, "relation_type");
        CHECK(sql.clause.empty());
        CHECK(sql.count == 0);
        CHECK(py::len(sql.added) == 0);
        CHECK(add(qc, "RQL", identity, "relation_type").clause == " O identity P\n");
    }
    // The builder raises a Python exception for the missing relation row, and it reaches C++ as
    // py::error_already_set.
    SECTION("a relation without a row in the schema makes the SQL call fail") {
        CHECK_THROWS_AS(add(qc, "SQL", "[w_rel('orders', 'O', 'buys', 'products', 'P')]", "relation_type"),
                        py::error_already_set);
    }
    SECTION("other dialects and kinds leave the accumulator unchanged") {
        CHECK(add(qc, "Cypher", kOrdersToCustomers, "relation_type").count == 0);
        CHECK(add(qc, "SQL", kOrdersToCustomers, "group_type").clause.empty());
    }
}

// W_SMALL's contains relation has cardinality ** and goes through its DB name, order_lines, even
// though it also lists id columns on both sides.
TEST_CASE("many-to-many relations join through their relation table", "[where][relation]") {
    auto qc = conversion("W_SMALL");
    SECTION("cardinality ** wins over join columns; the table's model gives links and keys") {
        Where w = add(qc, "SQL", "[w_rel('Order', 'O', 'contains', 'Product', 'P')]", "relation_type");
        CHECK(w.clause == " orders.id = order_lines.order_id  AND products.id = order_lines.product_id \n");
        // The join must give exactly as many rows as order_lines, so each line matches one order
        // and one product.
        CHECK(run_sql("SELECT * FROM orders, products, order_lines WHERE \n" + w.clause) ==
              run_sql("SELECT * FROM order_lines"));
    }
    SECTION("a relation table without a model takes eid_from, eid_to and the tables' keys") {
        Where w = add(qc, "SQL", "[w_rel('Order', 'O', 'tagged', 'Product', 'P')]", "relation_type");
        CHECK(w.clause == " orders.id = order_tags.eid_from  AND products.id = order_tags.eid_to \n");
    }
    // W_TINY maps entity S to the reserved name order and relation r to the reserved name group.
    // Relation q names its own columns, select and id.
    SECTION("tables without models key on cw_eid; reserved names are quoted everywhere") {
        test::exec(R"PY(
W_TINY = (
    _pd.DataFrame({"ENTITY_TYPE_NAME": ["S", "O"], "ENTITY_TYPE_DB_NAME": ["order", "o"]}),
    _pd.DataFrame({"ENTITY_TYPE_NAME": [], "ENTITY_ATTR_NAME": [], "CONSTRAINT_VALUE": []}),
    _pd.DataFrame({"SUBJECT_ENTITY_TYPE_NAME": ["S", "S"], "ENTITY_RELATION_NAME": ["r", "q"],
                   "OBJECT_ENTITY_TYPE_NAME": ["O", "O"], "ENTITY_RELATION_DB_NAME": ["group", "q"],
                   "CARDINALITY": ["?*", "?*"], "SUBJECT_ENTITY_TYPE_COLUMNS": [[], ["select"]],
                   "OBJECT_ENTITY_TYPE_COLUMNS": [[], ["id"]]}))
W_TINY_NO_COLUMNS = (W_TINY[0], W_TINY[1], W_TINY[2][["SUBJECT_ENTITY_TYPE_NAME", "ENTITY_RELATION_NAME",
                                             "OBJECT_ENTITY_TYPE_NAME", "ENTITY_RELATION_DB_NAME"]])
)PY");
        auto tiny = conversion("W_TINY");
        // Relation r has empty column lists, so it goes through its table group with eid_from and
        // eid_to, keyed on cw_eid.
        CHECK(add(tiny, "SQL", "[w_rel('S', 'X', 'r', 'O', 'Y')]", "relation_type").clause ==
              " \"order\".cw_eid = \"group\".eid_from  AND o.cw_eid = \"group\".eid_to \n");
        CHECK(add(tiny, "SQL", "[w_rel('S', 'X', 'q', 'O', 'Y')]", "relation_type").clause ==
              " \"order\".\"select\" = o.id\n");
        // W_TINY_NO_COLUMNS drops the cardinality and column fields, so even q, which had columns,
        // goes through its table with eid_from and eid_to.
        auto bare = conversion("W_TINY_NO_COLUMNS");
        CHECK(add(bare, "SQL", "[w_rel('S', 'X', 'q', 'O', 'Y')]", "relation_type").clause ==
              " \"order\".cw_eid = q.eid_from  AND o.cw_eid = q.eid_to \n");
    }
}

TEST_CASE("entity types are restricted by type and by their constrained values", "[where][entity]") {
    auto qc = conversion("W_SMALL");
    const std::string shipped = "[w_ent('Order', 'O', [['shipped', 'shipped']])]";
    SECTION("RQL restriction and value condition") {
        Where w = add(qc, "RQL", shipped, "entity_type");
        // RQL writes a type restriction and a value condition, so the count is 2, and it records
        // the variable O. Passing w back in leaves the clause unchanged.
        CHECK(w.clause == " O is Order\n , O status \"shipped\"\n");
        CHECK(w.count == 2);
        CHECK(test::show(w.added) == "['O']");
        Where again = add(qc, "RQL", shipped, "entity_type", w);
        CHECK(again.clause == w.clause);
    }
    SECTION("SQL value condition; a repeated entity type adds it again") {
        // SQL writes only the value condition and records nothing, so a second call with the same
        // entity type appends the condition again with AND.
        Where w = add(qc, "SQL", shipped, "entity_type");
        CHECK(w.clause == " orders.status = 'shipped'\n");
        CHECK(w.count == 1);
        CHECK(py::len(w.added) == 0);
        CHECK(add(qc, "SQL", shipped, "entity_type", w).clause ==
              " orders.status = 'shipped'\n AND orders.status = 'shipped'\n");
        CHECK(run_sql("SELECT * FROM orders WHERE \n" + w.clause) ==
              run_sql("SELECT * FROM orders WHERE status = 'shipped'"));
    }
    SECTION("numbers match by their decimal text; bad JSON rows are passed over") {
        // Product name's CONSTRAINT_VALUE is 'not json' and 'open' is not among stock's values, so
        // nothing is written. '20' matches the JSON number 20 of stock.
        CHECK(add(qc, "SQL", "[w_ent('Product', 'P', [['open']])]", "entity_type").clause.empty());
        Where w = add(qc, "SQL", "[w_ent('Product', 'P', [['20']])]", "entity_type");
        CHECK(w.clause == " products.stock = '20'\n");
        // This check only requires the generated SQL to run.
        CHECK(run_sql("SELECT * FROM products WHERE \n" + w.clause) >= 0);
    }
    SECTION("quotes inside valid values stay inside the literal") {
        // SQL doubles the single quote inside the literal, and RQL escapes the double quote with a
        // backslash.
        CHECK(add(qc, "SQL", "[w_ent('Customer', 'C', [[\"O'Land\"]])]", "entity_type").clause ==
              " customers.country = 'O''Land'\n");
        CHECK(add(qc, "RQL", "[w_ent('Customer', 'C', [['Sa\"lt']])]", "entity_type").clause ==
              " C is Customer\n , C country \"Sa\\\"lt\"\n");
        // The query runs and matches no row of the sample database.
        CHECK(run_sql("SELECT * FROM customers WHERE \n customers.country = 'O''Land'\n") == 0);
    }
    SECTION("a blank name or variable adds nothing") {
        CHECK(add(qc, "RQL", "[w_ent('Order', ' ', [['shipped']])]", "entity_type").count == 0);
        CHECK(add(qc, "RQL", "[w_ent('', 'O', [['shipped']])]", "entity_type").count == 0);
    }
}

TEST_CASE("attributes are bound in RQL and get their composed condition", "[where][attribute]") {
    auto qc = conversion();
    const std::string price = "[w_attr('price', 'A', 'products', 'P', [['larger', '10']])]";
    SECTION("RQL binding then condition") {
        Where w = add(qc, "RQL", price, "attribute_type");
        // The RQL binding of P's price to A comes first, then the condition. The count ends at 3
        // and one item is recorded.
        CHECK(w.clause == " P price A\n ,  ( P price > 10 ) \n");
        CHECK(w.count == 3);
        CHECK(py::len(w.added) == 1);
    }
    SECTION("SQL condition only, never recorded, composed again in a later group") {
        Where w = add(qc, "SQL", price, "attribute_type");
        // SQL writes only the condition, prefixed by a newline and with no binding.
        CHECK(w.clause == "\n  ( products.price > 10 ) ");
        CHECK(w.count == 1);
        Where again = add(qc, "SQL", price, "attribute_type", w);
        CHECK(again.clause == w.clause + "\n AND  ( products.price > 10 ) ");
        CHECK(run_sql("SELECT * FROM products WHERE \n" + again.clause) ==
              run_sql("SELECT * FROM products WHERE price > 10"));
    }
    SECTION("repeated attributes are merged before writing; the schema's own elements stay as they were") {
        // The two elements for the same attribute split the phrase larger 10 between them. Merged,
        // they give one condition, while the original elements keep their own modifiers.
        test::exec("W_TWICE = [w_attr('price', 'A', 'products', 'P', [['larger']]), "
                   "w_attr('price', 'A', 'products', 'P', [['10']])]");
        Where w = add(qc, "RQL", "W_TWICE", "attribute_type");
        CHECK(w.clause == " P price A\n ,  ( P price > 10 ) \n");
        CHECK(test::show(test::eval("[a.schema_attribute_modifiers for a in W_TWICE]")) == "[[['larger']], [['10']]]");
    }
    SECTION("a row-limit word leaves the binding without a condition") {
        // The modifier 'top 5' is taken as a row limit, so only the binding is written and the
        // count is 1.
        Where w = add(qc, "RQL", "[w_attr('price', 'A', 'products', 'P', [['top', '5']])]", "attribute_type");
        CHECK(w.clause == " P price A\n");
        CHECK(w.count == 1);
    }
    SECTION("an attribute without a name adds nothing") {
        CHECK(add(qc, "RQL", "[w_attr('', 'A', 'products', 'P', [['10']])]", "attribute_type").count == 0);
    }
    SECTION("negated city values exclude every one of them on the sample database") {
        // The negated list 'not Paris or Lyon' must select the same rows as NOT IN with both
        // cities.
        Where w = add(qc, "SQL", "[w_attr('city', 'A', 'customers', 'C', [['not', 'Paris', 'or', 'Lyon']])]",
                      "attribute_type");
        CHECK(run_sql("SELECT * FROM customers WHERE \n" + w.clause) ==
              run_sql("SELECT * FROM customers WHERE city NOT IN ('Paris', 'Lyon')"));
    }
}
