// Row limit read from an entity type's modifiers; variable names of a group.
#include "clause_fixture.hpp"

#include <vector>

using test::ClauseFixture;
using test::eval;

TEST_CASE("row limit from modifier phrases", "[row_limit]") {
    ClauseFixture f;
    struct Case {
        const char* modifiers;  // Python literal
        const char* expected;   // Python literal
    };
    const std::vector<Case> cases = {
        {"[]", "None"},
        {"[['red', 'big']]", "None"},
        {"[['tops', '3']]", "None"},  // near match: not at the highest probability
        {"[['top', '5']]", "5"},
        {"[['TOP', '3']]", "3"},
        {"[['first']]", "1"},
        {"[['limit', '5', '10']]", "10"},
        {"[['top', '5'], ['red']]", "1"},  // the last phrase decides
        {"[['red'], ['top', '5']]", "5"},
        {"[['top'], ['5']]", "5"},
        {"[['top', '0']]", "0"},
        {"[['top', '007']]", "7"},
        {"[['top', '\\u0663']]", "3"},  // Arabic-Indic three
        // Numeric characters that are not digits of a number are no count.
        {"[['top', '\\u00bd']]", "1"},
        {"[['top', '5', '\\u00b2']]", "5"},
    };
    for (const auto& c : cases) {
        INFO(c.modifiers);
        py::object limit = f.clauses.detect_row_limit_from_schema_element_modifiers(eval(c.modifiers));
        CHECK(test::show(limit) == test::show(eval(c.expected)));
        if (!limit.is_none()) CHECK(PyLong_CheckExact(limit.ptr()));
    }
}

TEST_CASE("row limit reads the conversion's keyword table", "[row_limit]") {
    ClauseFixture f("SYNONYMS[SYNONYMS.keyword_type != 'limit_operand']");
    CHECK(f.clauses.detect_row_limit_from_schema_element_modifiers(eval("[['top', '5']]")).is_none());
}

TEST_CASE("variable names of a group entry", "[row_limit]") {
    ClauseFixture f;
    py::object group = eval("[ent('Product', 'ITEM'), rel('Order', 'O', 'contains', 'Product', 'ITEM'), "
                            "att('Product', 'price', 'PRICE'), ent('Product', 'ITEM', kind='object')]");
    CHECK(test::show(sm::ClauseBuilder::obtain_all_sentence_elements(group)) == "['ITEM', 'PRICE', 'ITEM']");
    CHECK(py::len(sm::ClauseBuilder::obtain_all_sentence_elements(eval("[]"))) == 0);
}
