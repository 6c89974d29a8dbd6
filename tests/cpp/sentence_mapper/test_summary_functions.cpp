// Summary functions and grouping of select terms.
#include "clause_fixture.hpp"

#include <string>
#include <vector>

using test::ClauseFixture;
using test::eval;

namespace {

// (prefix, suffix, include, label suffix) as a Python repr.
std::string wrapping(ClauseFixture& f, bool force, const char* element, const char* groups, const char* dialect,
                     bool apply_to_others = true) {
    // The element's kind is judged by which attribute it has. It is an entity if it has
    // schema_entity_type_name, an attribute if it has schema_attribute_name, and otherwise it is
    // read from its relation subject side.
    py::object e = eval(element);
    bool entity = py::hasattr(e, "schema_entity_type_name");
    bool attribute = py::hasattr(e, "schema_attribute_name");
    // The subject passed on is None for an entity, the attribute's subject name for an attribute,
    // and a single blank string for a relation.
    py::object subject = entity ? py::object(py::none())
                                : attribute ? py::object(e.attr("schema_attribute_subject_name")) : py::object(py::str(" "));
    py::object name = entity      ? e.attr("schema_entity_type_name")
                      : attribute ? e.attr("schema_attribute_name")
                                  : e.attr("schema_relation_subject_name");
    py::object var = entity      ? e.attr("schema_entity_type_var_name")
                     : attribute ? e.attr("schema_attribute_var_name")
                                 : e.attr("schema_relation_subject_var_name");
    // The summary callback ignores its synonyms argument and forwards the phrase to
    // identify_summary_function. It captures the fixture by reference, so it is only valid during
    // this call.
    py::cpp_function summary([&f](py::object phrase, py::object /*synonyms_df*/) {
        return f.clauses.identify_summary_function(phrase);
    });
    // The result tuple is shown as its Python repr, so the cases below compare against literal
    // text of the form (prefix, suffix, include, label suffix).
    return test::show(py::cast(f.clauses.apply_group_by_logic_to_any_element(
        py::bool_(force), summary, subject, e, name, var, eval(groups), py::str(dialect), apply_to_others)));
}

}  // namespace

// 'Total' gives sum, so keywords match regardless of case and the filler word 'the' is skipped.
// For ['average', 'max'] the first keyword wins and gives avg. A phrase without a keyword, or an
// empty phrase, gives an empty string.
TEST_CASE("summary keyword of a modifier phrase", "[summary]") {
    ClauseFixture f;
    CHECK(test::text(f.clauses.identify_summary_function(eval("['the', 'Total']"))) == "sum");
    CHECK(test::text(f.clauses.identify_summary_function(eval("['average', 'max']"))) == "avg");
    CHECK(test::text(f.clauses.identify_summary_function(eval("['red']"))) == "");
    CHECK(test::text(f.clauses.identify_summary_function(eval("[]"))) == "");
}

TEST_CASE("summary wrapping of one select element", "[summary]") {
    ClauseFixture f;
    // Expected wrapping for an element summarised by the default maximum, with no rounding.
    // rounded_sum is the expected wrapping for a numeric attribute in an SQL dialect: the sum is
    // cast to DECIMAL(38, 10) and rounded to two places.
    const char* max_ = "('MAX(', ')', True, '(max)')";
    const std::string rounded_sum =
        "('ROUND(CAST(SUM(', ') AS DECIMAL(38, 10)), 2)', True, '(sum)')";
    // One table row: the force flag, the element and groups as Python expressions, the dialect
    // name, and the expected repr of the wrapping tuple.
    struct Case {
        bool force;
        const char* element;
        const char* groups;
        const char* dialect;
        std::string expected;
    };
    // Only the last group entry counts as grouped: a Customer found in an earlier entry is still
    // summarised with MAX. Forced cases with an empty or blank group list drop keyword-less
    // elements by setting include to False.
    const std::vector<Case> cases = {
        // No groups, no keyword anywhere: plain terms.
        {false, "ent('Customer', 'C')", "[]", "RQL", "('', '', True, '')"},
        {false, "ent('Customer', 'C')", "[[]]", "SQL", "('', '', True, '')"},
        {false, "att('Product', 'price', 'P')", "[]", "SQL", "('', '', True, '')"},
        // Grouped element: plain; outside the last entry: maximum.
        {false, "ent('Customer', 'C')", "[[ent('Customer', 'C')]]", "SQL", "('', '', True, '')"},
        {false, "ent('Customer', 'C')", "[[ent('Customer', 'C')], [ent('Order', 'O')]]", "SQL", max_},
        {false, "ent('Customer', 'C')", "[[ent('Order', 'O')], [ent('Customer', 'C')]]", "SQL", "('', '', True, '')"},
        // Keyword of a text attribute outside the group.
        {false, "att('Customer', 'name', 'N', modifiers=[['lowest']])", "[[ent('Order', 'O')]]", "SQL",
         "('min(', ')', True, '(min)')"},
        // Numeric attribute outside the group: sum, average, or its keyword.
        {false, "att('Product', 'price', 'P')", "[[ent('Order', 'O')]]", "SQL", rounded_sum},
        {false, "att('Product', 'price', 'P')", "[[ent('Order', 'O')]]", "ORM SQL", rounded_sum},
        {false, "att('Product', 'price', 'P')", "[[ent('Order', 'O')]]", "RQL", "('SUM(', ')', True, '(sum)')"},
        {false, "att('Product', 'price', 'P', modifiers=[['red']])", "[[ent('Order', 'O')]]", "SQL",
         "('ROUND(CAST(AVG(', ') AS DECIMAL(38, 10)), 2)', True, '(avg)')"},
        {false, "att('Product', 'price', 'P', modifiers=[['red'], ['highest']])", "[[ent('Order', 'O')]]", "SQL",
         "('ROUND(CAST(max(', ') AS DECIMAL(38, 10)), 2)', True, '(max)')"},
        {false, "att('Product', 'price', 'P', modifiers=[['highest']])", "[[ent('Order', 'O')]]", "RQL",
         "('max(', ')', True, '(max)')"},
        {false, "att('Product', 'volume', 'V')", "[[ent('Order', 'O')]]", "SQL", rounded_sum},
        // "DOUBLE PRECISION" with a blank is no numeric type here.
        {false, "att('Product', 'weight', 'W')", "[[ent('Order', 'O')]]", "SQL", max_},
        // Numeric attribute inside the group: plain.
        {false, "att('Product', 'price', 'P')", "[[att('Product', 'price', 'P')]]", "SQL", "('', '', True, '')"},
        // Forced summaries: elements without a keyword leave the list.
        {true, "ent('Customer', 'C')", "[]", "SQL", "('MAX(', ')', False, '(max)')"},
        {true, "att('Customer', 'name', 'N', modifiers=[['red'], ['total']])", "[]", "SQL",
         "('sum(', ')', True, '(sum)')"},
        {true, "att('Customer', 'name', 'N', modifiers=[['total'], ['red']])", "[]", "SQL",
         "('sum(', ')', True, '(sum)')"},
        {true, "att('Customer', 'name', 'N', modifiers=[['red']])", "[[]]", "RQL", "('MAX(', ')', False, '(max)')"},
        {true, "ent('Customer', 'C')", "[[ent('Customer', 'C')]]", "SQL", "('', '', True, '')"},
        // Relation sides have no phrases.
        {false, "rel('Customer', 'C', 'places_order', 'Order', 'O')", "[[ent('Order', 'O')]]", "SQL", max_},
        {true, "rel('Customer', 'C', 'places_order', 'Order', 'O')", "[[ent('Order', 'O')]]", "SQL", max_},
        {true, "rel('Customer', 'C', 'places_order', 'Order', 'O')", "[]", "SQL", "('MAX(', ')', False, '(max)')"},
    };
    // INFO names the failing row, since every case runs under one TEST_CASE on the same fixture.
    for (const auto& c : cases) {
        INFO(c.element << " groups=" << c.groups << " " << c.dialect << " force=" << c.force);
        CHECK(wrapping(f, c.force, c.element, c.groups, c.dialect) == c.expected);
    }
}

// With apply_to_others False, a non-numeric element outside the group is neither wrapped nor
// included.
TEST_CASE("elements outside the group can be left out instead of summarised", "[summary]") {
    ClauseFixture f;
    const char* groups = "[[ent('Order', 'O')]]";
    CHECK(wrapping(f, false, "ent('Customer', 'C')", groups, "SQL", false) == "('', '', False, '')");
    // The numeric step still applies, and its phrases include it again.
    CHECK(wrapping(f, false, "att('Product', 'price', 'P')", groups, "RQL", false) ==
          "('SUM(', ')', False, '(sum)')");
    // The phrase 'red' holds no keyword, so the numeric step uses AVG, and the result has include
    // True, unlike the plain price above.
    CHECK(wrapping(f, false, "att('Product', 'price', 'P', modifiers=[['red']])", groups, "RQL", false) ==
          "('AVG(', ')', True, '(avg)')");
}

// The module's `_` is replaced by a lambda that prefixes 'T:', so a default label suffix such as
// max comes back as '(T:max)'.
TEST_CASE("label suffixes go through the host's translation", "[summary]") {
    ClauseFixture f;
    test::ReplaceInModule translate("_", eval("lambda text: 'T:' + text"));
    CHECK(wrapping(f, false, "ent('Customer', 'C')", "[[ent('Order', 'O')]]", "SQL") == "('MAX(', ')', True, '(T:max)')");
    // An explicit keyword in SQL keeps its own spelling in the label.
    CHECK(wrapping(f, false, "att('Product', 'price', 'P', modifiers=[['highest']])", "[[ent('Order', 'O')]]", "SQL") ==
          "('ROUND(CAST(max(', ') AS DECIMAL(38, 10)), 2)', True, '(max)')");
}
