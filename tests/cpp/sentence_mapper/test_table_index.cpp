// Lookups in the schema tables give the same rows through the conversion's
// index as with a DataFrame mask, for texts, other cells and case variants.
#include "harness.hpp"

#include "sentence_mapper/schema_resolution/metadata_lookups.hpp"
#include "sentence_mapper/schema_resolution/table_index.hpp"

#include <string>

using test::eval;
using test::exec;
using test::exec_once;
using test::show;

namespace {

// The tables are defined once per process. INDEX_TYPES carries index labels 5 to 12, a duplicate
// 'Order', case variants, None, NaN, the integer 12 and non-ASCII text, so an indexed lookup must
// keep the same labels, order and dtypes as a mask. same_frame checks values, index labels and
// dtypes, because equals alone does not check labels or dtypes.
void define_tables() {
    exec_once(R"PY(
import numpy as _np
import pandas as _pd
INDEX_TYPES = _pd.DataFrame({
    "ENTITY_TYPE_NAME": ["Customer", "customer", "Order", None, _np.nan, 12, "Ünïcode", "Order"],
    "ENTITY_TYPE_DB_NAME": ["c1", "c2", "o1", "n1", "n2", "i1", "u1", "o2"],
}, index=[5, 6, 7, 8, 9, 10, 11, 12])
INDEX_ATTRIBUTES = _pd.DataFrame({
    "ENTITY_TYPE_NAME": ["Customer", "Customer", "Order", "order", None],
    "ENTITY_ATTR_NAME": ["name", "City", "total", "Total", "name"],
    "ATTRIBUTE_TYPE_NAME": ["VARCHAR(20)", "VARCHAR(30)", "NUMERIC(10, 2)", "INTEGER", "TEXT"],
    "CONSTRAINT_VALUE": ["", "['Paris']", "", "", ""],
})
INDEX_RELATIONS = _pd.DataFrame({
    "SUBJECT_ENTITY_TYPE_NAME": ["Order", "Order", "Customer"],
    "ENTITY_RELATION_NAME": ["placed_by", "contains", "placed_by"],
    "OBJECT_ENTITY_TYPE_NAME": ["Customer", "Product", "Order"],
})
def same_frame(a, b):
    return a.equals(b) and list(a.index) == list(b.index) and list(a.dtypes) == list(b.dtypes)
)PY");
}

// Runs `lookup` outside and inside an index scope (twice inside: the second
// reads the index built by the first) and requires the same result.
template <typename Lookup>
void require_same_through_index(Lookup lookup, const std::string& what) {
    // This first call runs before any TableIndexScope exists, so it takes the plain DataFrame-mask
    // path.
    py::object masked = lookup();
    // Lookups made while the scope object is alive go through the index.
    sm::TableIndexScope scope;
    py::object indexed = lookup();
    py::object again = lookup();
    py::object same = eval("same_frame");
    INFO(what << ": " << show(masked) << " / " << show(indexed));
    // Tuple results compare by value. Frames go through same_frame, because DataFrame == compares
    // element by element rather than giving one truth value.
    if (py::isinstance<py::tuple>(masked)) {
        REQUIRE(masked.equal(indexed));
        REQUIRE(masked.equal(again));
    } else {
        REQUIRE(same(masked, indexed).cast<bool>());
        REQUIRE(same(masked, again).cast<bool>());
    }
}

}  // namespace

TEST_CASE("entity type rows through the index", "[table index]") {
    define_tables();
    py::object types = eval("INDEX_TYPES");
    // Quoted names are Python strings and bare ones are objects. The list pairs '12' with 12 and
    // 'None' with None, so the index must separate text from other cells exactly as the mask does,
    // and also match the case variants and misses the same way.
    for (const char* name : {"'Customer'", "'customer'", "'CUSTOMER'", "'Order'", "'order'", "'None'", "'nan'",
                             "'12'", "12", "None", "'ünïcode'", "'Missing'", "''"}) {
        require_same_through_index([&] { return sm::obtain_entity_type_metadata(eval(name), types); }, name);
    }
}

TEST_CASE("attribute rows and attribute info through the index", "[table index]") {
    define_tables();
    py::object attributes = eval("INDEX_ATTRIBUTES");
    // Each pair is (entity type, attribute). None on either side and an unknown entity type are
    // included as edge cases.
    const char* pairs[][2] = {{"'Customer'", "'name'"}, {"'customer'", "'city'"}, {"'Order'", "'Total'"},
                              {"'ORDER'", "'TOTAL'"},    {"None", "'name'"},      {"'Customer'", "None"},
                              {"'Nobody'", "'name'"}};
    for (const auto& pair : pairs) {
        std::string what = std::string(pair[0]) + ", " + pair[1];
        require_same_through_index(
            [&] { return sm::obtain_entity_attribute_metadata(eval(pair[0]), eval(pair[1]), attributes); }, what);
        // get_attribute_info takes the attribute first and the entity type second. Its result is
        // cast to a Python object so both runs can be compared.
        require_same_through_index(
            [&] { return py::cast(sm::get_attribute_info(eval(pair[1]), eval(pair[0]), attributes)); }, what);
    }
}

TEST_CASE("relation rows through the index", "[table index]") {
    define_tables();
    py::object relations = eval("INDEX_RELATIONS");
    // Each triple is (relation, subject, object), with '*' as the wildcard on any side. There are
    // also a fully wildcarded query, a miss on the object and a None relation name.
    const char* triples[][3] = {{"'placed_by'", "'*'", "'*'"},         {"'placed_by'", "'Order'", "'*'"},
                                {"'*'", "'*'", "'Product'"},           {"'*'", "'*'", "'*'"},
                                {"'placed_by'", "'Order'", "'Order'"}, {"None", "'*'", "'*'"}};
    for (const auto& triple : triples) {
        std::string what = std::string(triple[0]) + ", " + triple[1] + ", " + triple[2];
        require_same_through_index(
            [&] {
                return sm::obtain_relation_metadata(eval(triple[0]), relations, eval(triple[1]), eval(triple[2]));
            },
            what);
    }
}

// The first lookup builds the index over the eight copied rows. Adding row 99 changes the table's
// length, so the second lookup must see one 'Added' row instead of zero, which requires the index
// to be rebuilt.
TEST_CASE("a table changed in length is read again", "[table index]") {
    define_tables();
    exec("INDEX_GROWING = INDEX_TYPES.copy()");
    py::object table = eval("INDEX_GROWING");
    sm::TableIndexScope scope;
    REQUIRE(py::len(sm::obtain_entity_type_metadata(py::str("Added"), table)) == 0);
    exec("INDEX_GROWING.loc[99] = ['Added', 'a1']");
    REQUIRE(py::len(sm::obtain_entity_type_metadata(py::str("Added"), table)) == 1);
}
