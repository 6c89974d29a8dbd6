// A schema whose tables, main attributes and key columns are SQL reserved
// words: the select list, FROM, GROUP BY and ORDER BY built for it must quote
// every such name, and the assembled query must run on a database that has
// them.
#include "clause_fixture.hpp"

#include <string>
#include <vector>

using test::ClauseFixture;
using test::eval;
using test::exec_once;
using test::text;

namespace {

// Builds the schema through exec_once. It holds frames for two entity types whose tables, main
// attributes and key columns are reserved words, models whose primary key column is "key", and an
// in-memory SQLite database with those tables and rows. reserved_models returns None for any other
// name.
void define_reserved_schema() {
    exec_once(R"PY(
import sqlite3 as _sqlite3
import pandas as _pd
import sqlalchemy as _sa
from sqlalchemy.orm import declarative_base as _declarative_base

RESERVED_TYPES = _pd.DataFrame([
    ["Order", "order", "['key', 'group']"],
    ["User", "user", "['group']"],
], columns=["ENTITY_TYPE_NAME", "ENTITY_TYPE_DB_NAME", "ENTITY_TYPE_MAIN_ATTRIBUTE_NAMES"])
RESERVED_ATTRIBUTES = _pd.DataFrame([
    ["Order", "group", "group", "VARCHAR(20)"],
    ["Order", "status", "status", "VARCHAR(20)"],
    ["User", "group", "group", "VARCHAR(20)"],
    ["User", "login", "login", "VARCHAR(20)"],
], columns=["ENTITY_TYPE_NAME", "ENTITY_ATTR_NAME", "ENTITY_ATTR_DB_NAME", "ATTRIBUTE_TYPE_NAME"])
RESERVED_ATTRIBUTES["CONSTRAINT_VALUE"] = ""
RESERVED_RELATIONS = _pd.DataFrame([
    ["Order", "placed_by", "User", "references"],
], columns=["SUBJECT_ENTITY_TYPE_NAME", "ENTITY_RELATION_NAME", "OBJECT_ENTITY_TYPE_NAME", "ENTITY_RELATION_DB_NAME"])

_ReservedBase = _declarative_base()

class Order(_ReservedBase):
    __tablename__ = "order"
    key = _sa.Column("key", _sa.Integer, primary_key=True)

class User(_ReservedBase):
    __tablename__ = "user"
    key = _sa.Column("key", _sa.Integer, primary_key=True)

def reserved_models(name):
    return {"order": Order, "user": User}.get(name)

RESERVED_DB = _sqlite3.connect(":memory:")
RESERVED_DB.executescript("""
CREATE TABLE "user" ("key" INTEGER PRIMARY KEY, "group" TEXT, login TEXT);
CREATE TABLE "order" ("key" INTEGER PRIMARY KEY, "group" TEXT, status TEXT);
CREATE TABLE "references" (user_key INTEGER, order_key INTEGER);
INSERT INTO "user" VALUES (1, 'staff', 'ann'), (2, 'admin', 'bob'), (3, 'staff', 'cy');
INSERT INTO "order" VALUES (10, 'web', 'open'), (11, 'shop', 'paid'), (12, 'web', 'paid'), (13, 'web', 'open');
INSERT INTO "references" VALUES (1, 10), (2, 11);
""")

def run_on_reserved_db(sql):
    return RESERVED_DB.execute(sql).fetchall()
)PY");
}

// One query case holds the schema groups fed to the builders, the expected text of each clause and
// the rows that the assembled query must return.
struct Query {
    // Set when the fixture uses the local connector, whose select terms become key-column aliases
    // such as user__eid.
    bool local;
    const char* subjects;
    const char* relations;
    const char* attributes;
    const char* groups;
    const char* orders;
    const char* select;
    const char* from;
    const char* group_by;
    const char* order_by;
    const char* rows;  // Python repr of the fetched rows, sorted unless the ORDER BY decides
    // True when the ORDER BY fixes the row order, so rows are compared as fetched rather than
    // sorted.
    bool ordered;
};

// The clause builders called in the order a composed command calls them.
struct Composer {
    ClauseFixture& f;
    const Query& q;
    // The same summary map goes to the select builder and then to the ORDER BY builder, so select
    // must run first. In the first case, the empty map passed in leads the ORDER BY to wrap the
    // order key in MAX.
    py::dict aggregated;

    // Subjects, relations and attributes go in that order into one clause, sharing count, keys and
    // labels. Relations get None, so they record no summary.
    std::string select() {
        py::object clause = py::str(""), count = py::int_(0);
        py::list keys, labels;
        auto add = [&](const char* group, const char* kind, py::object recorded) {
            py::tuple r = py::cast(f.clauses.add_schema_element_to_any_clause(
                py::str("SQL"), clause, eval(group), count, keys, labels, py::str(kind), eval(q.groups), py::list(),
                true, recorded));
            clause = r[0], count = r[1];
        };
        add(q.subjects, "entity_type", aggregated);
        add(q.relations, "relation_type", py::none());
        add(q.attributes, "attribute_type", aggregated);
        return text(clause);
    }

    // Lists the tables of subjects, then of relations, then the subject table of each attribute.
    // The shared names list keeps "user" from appearing twice in the second case.
    std::string from() {
        py::object clause = py::str(""), count = py::int_(0);
        py::list names;
        auto add = [&](py::object group, const char* kind) {
            py::tuple r = py::cast(f.clauses.add_schema_element_to_from_clause(
                py::str("SQL"), clause, group, count, names, py::str(kind)));
            clause = r[0], count = r[1];
        };
        add(eval(q.subjects), "entity_type");
        add(eval(q.relations), "relation_type");
        // Tables of attributes not otherwise named.
        for (py::handle a : eval(q.attributes)) {
            py::list one;
            // A throwaway entity with variable X stands for the attribute's table.
            one.append(eval("ent")(a.attr("schema_attribute_subject_name"), "X"));
            add(one, "entity_type");
        }
        return text(clause);
    }

    // Makes one builder call per group list in the case.
    std::string group_by() {
        py::object clause = py::str(""), count = py::int_(0);
        py::list keys;
        for (py::handle group : eval(q.groups)) {
            py::tuple r = py::cast(f.clauses.add_schema_element_to_group_by_clause(
                py::str("SQL"), clause, py::reinterpret_borrow<py::object>(group), count, keys));
            clause = r[0], count = r[1];
        }
        return text(clause);
    }

    // Starts from an empty clause, count and key list, but reads the summary map that select
    // filled.
    std::string order_by() {
        py::tuple r = py::cast(f.clauses.add_schema_element_to_order_by_clause(
            py::str("SQL"), py::str(""), eval(q.orders), py::int_(0), py::list(), aggregated));
        return text(r[0]);
    }
};

}  // namespace

TEST_CASE("reserved table, main attribute and key column names are quoted and run", "[reserved][sqlite]") {
    test::define_clause_helpers();
    define_reserved_schema();
    // The model lookup returns the models whose primary key column is "key", so entity terms use
    // that column.
    test::ReplaceInModule models("vq_obtain_model_by_name", eval("reserved_models"));

    const std::vector<Query> queries = {
        // Users by group, with the number of orders and the latest order first.
        {false, "[ent('User', 'U'), ent('Order', 'O', kind='object')]", "[]", "[]", "[[ent('User', 'U')]]",
         "[ent('Order', 'O', modifiers=[['top']])]",
         " \"user\".\"group\" as \"U\" , COUNT(\"order\".\"key\") as \"Order (count)\"", " \"user\" , \"order\"",
         "  \"user\".\"group\"", " MAX(\"order\".\"key\") DESC", "[('admin', 4), ('staff', 8)]", false},
        // A relation's subject by its main attributes (key column dropped),
        // its relation table a reserved word too.
        {false, "[]", "[rel('Order', 'O', 'placed_by', 'User', 'U')]", "[att('User', 'login', 'L', 'Login')]", "[]",
         "[ent('User', 'U', modifiers=[['descending']]), ent('Order', 'O')]",
         " \"order\".\"group\" as \"O\" , \"user\".login as \"Login\"", " \"order\" , \"user\" , \"references\"", "",
         " \"user\".\"key\" DESC , \"order\".\"key\" ", "", true},
        // The application's own database: rows named by their key columns.
        {true, "[ent('User', 'U')]", "[rel('Order', 'O', 'placed_by', 'User', 'U')]", "[]", "[[ent('User', 'U')]]",
         "[ent('User', 'U', modifiers=[['descending']])]",
         " \"user\".\"key\" as user__eid , MAX(\"order\".\"key\") as order__eid",
         " \"user\" , \"order\" , \"references\"", "  \"user\".\"key\"", " \"user\".\"key\" DESC",
         "[(3, 13), (2, 13), (1, 13)]", true},
    };
    for (const auto& q : queries) {
        INFO(q.select);
        ClauseFixture f;
        // Swaps in the reserved schema frames before any builder runs.
        f.qc.schema_entity_types = eval("RESERVED_TYPES");
        f.qc.schema_entity_attributes = eval("RESERVED_ATTRIBUTES");
        f.qc.schema_relations = eval("RESERVED_RELATIONS");
        if (q.local) f.use_local_connector();

        Composer c{f, q, py::dict()};
        // The four builders run in the written order, with select before order_by.
        const std::string select = c.select(), from = c.from(), group_by = c.group_by(), order_by = c.order_by();
        CHECK(select == q.select);
        CHECK(from == q.from);
        CHECK(group_by == q.group_by);
        CHECK(order_by == q.order_by);

        // GROUP BY is added only when a group clause was built, while ORDER BY is always added.
        std::string sql = "SELECT " + select + "\n\n FROM " + from;
        if (!group_by.empty()) sql += "\n\n GROUP BY " + group_by;
        sql += "\n\n ORDER BY " + order_by;
        INFO(sql);
        py::object rows;
        try {
            // A query that SQLite rejects, for instance one using an unquoted reserved word, fails
            // the case with the database error.
            rows = eval("run_on_reserved_db")(sql);
        } catch (py::error_already_set& e) {
            FAIL("the query does not run: " << e.what());
        }
        // A cross product without joins: 4 orders x 3 users x 2 links.
        if (*q.rows == '\0') {
            CHECK(py::len(rows) == 24);
        } else {
            // In the first case, staff has 2 users times 4 orders = 8 rows and admin has 1 x 4 =
            // 4. Both groups tie on a MAX key of 13, so their rows are sorted first. In the third
            // case, each user gets 4 x 2 = 8 rows with a MAX of 13, ordered by user key 3, 2, 1.
            CHECK(test::show(q.ordered ? rows : eval("sorted")(rows)) == q.rows);
        }
    }
}
