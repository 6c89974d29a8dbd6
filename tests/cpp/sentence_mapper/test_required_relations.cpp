// The required-relation steps of one insert parse, called directly: the
// entities of one relation from the data lake, and the table filled from it.
#include "harness.hpp"
#include "sentence_mapper/insert_and_answers/insert_sentences.hpp"

#include <vector>

using test::eval;
using test::exec;
using test::show;

namespace {

// A lake of (result set, frame) pairs and a name lookup that records what it was handed.
void set_up_lake() {
    exec(R"(
import pandas as pd
NAMED = []
NAMES = {5: 'Ana', 3: 'Bo', 8: 'Ana'}
def named(frame, rset):
    NAMED.append(rset)
    return frame.apply(lambda column: column.map(lambda v: NAMES.get(v, v)))
sm.replace_df_values_with_rset_entity_names = named
sm.vq_log = lambda *parts, **kw: None
def lake(*frames):
    return [('rset%d' % i, pd.DataFrame(f)) for i, f in enumerate(frames)]
)");
}

struct Restore {
    py::object names = sm::global("replace_df_values_with_rset_entity_names");
    py::object log = sm::global("vq_log");
    ~Restore() {
        test::module().attr("replace_df_values_with_rset_entity_names") = names;
        test::module().attr("vq_log") = log;
    }
};

}  // namespace

TEST_CASE("entities of one relation from the data lake", "[required_relations]") {
    Restore restore;
    set_up_lake();
    struct Case {
        const char* name;
        const char* locale_name;
        const char* cardinality;
        const char* lake;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"Customer", "client", "1", "lake()", "([], [])"},
        {"Customer", "client", "*", "lake({'Customer': [5, 3, 5, 8]})", "([5, 3, 8], ['Ana', 'Bo'])"},
        {"Customer", "client", "1", "lake({'Customer': [5, 3, 5, 8]})", "([5], ['Ana'])"},
        {"Customer", "client", "?", "lake({'Customer': [3, 5]})", "([3], ['Bo'])"},
        {"Customer", "client", "+", "lake({'client': [3, 5]})", "([3, 5], ['Bo', 'Ana'])"},
        {"Customer", "client", "*", "lake({'Customer': [3]}, {'Customer': [8]})", "([8], ['Ana'])"},
        {"Customer", "client", "*", "lake({'Customer': [3]}, {'City': [1]}, {'Customer': []})", "([3], ['Bo'])"},
        {"Customer", "client", "*", "lake({'Customers': [3]})", "([], [])"},  // a near name is no match at 99
    };
    for (const auto& c : cases) {
        INFO(c.lake << " " << c.cardinality);
        exec("NAMED.clear()");
        sm::InsertSentenceParse parse;
        py::object lake = eval(c.lake);
        py::tuple found = py::cast(parse.obtain_values_for_required_relation_from_Data_Lake(
            py::str(c.name), py::str(c.locale_name), py::str(c.cardinality), lake));
        CHECK(show(found) == show(eval(c.expected)));
        CHECK(PyList_CheckExact(found[0].ptr()));
        // Every pair is named, also one whose frame has no row.
        CHECK(py::len(eval("NAMED")) == py::len(lake));
    }
}

TEST_CASE("a data-lake item without its frame fails the search", "[required_relations]") {
    Restore restore;
    set_up_lake();
    sm::InsertSentenceParse parse;
    CHECK_THROWS_AS(parse.obtain_values_for_required_relation_from_Data_Lake(py::str("Customer"), py::str("client"),
                                                                            py::str("*"), eval("[('rset',)]")),
                    py::error_already_set);
}

TEST_CASE("the table gains its values column in place, the copy holds names", "[required_relations]") {
    Restore restore;
    set_up_lake();
    exec(R"(
TABLE = pd.DataFrame({'SUBJECT_ENTITY_TYPE_NAME': ['Invoice', 'Order'], 'SUBJECT_ENTITY_TYPE_NAME_LOCALE': ['invoice', 'order'],
                      'ENTITY_RELATION_NAME': ['billed_to', 'invoiced_by'], 'OBJECT_ENTITY_TYPE_NAME': ['Customer', 'Invoice'],
                      'OBJECT_ENTITY_TYPE_NAME_LOCALE': ['client', 'invoice'], 'CARDINALITY': ['1*', '*1'],
                      'RELATION_DIRECTION': ['to', 'from']})
)");
    sm::InsertSentenceParse parse;
    py::object table = eval("TABLE");
    py::tuple filled = py::cast(parse.determine_values_for_required_relation(
        table, eval("lake({'Customer': [5, 3], 'Order': [8, 5]})")));
    CHECK(filled[0].ptr() == table.ptr());
    CHECK(show(eval("TABLE['VALUES_TO_INSERT'].tolist()")) == show(eval("[(5,), (8,)]")));
    CHECK(show(filled[1].attr("__getitem__")("VALUES_TO_INSERT").attr("tolist")()) ==
          show(eval("[('Ana',), ('Ana',)]")));
}

TEST_CASE("relations of the entity type in both directions", "[required_relations]") {
    Restore restore;
    set_up_lake();
    exec(R"(
RELATIONS = pd.DataFrame({'SUBJECT_ENTITY_TYPE_NAME': ['Invoice', 'Order', 'Invoice', 'Customer'],
                          'SUBJECT_ENTITY_TYPE_NAME_LOCALE': ['invoice', 'order', 'invoice', 'client'],
                          'ENTITY_RELATION_NAME': ['billed_to', 'invoiced_by', 'replaces', 'lives_in'],
                          'ENTITY_RELATION_NAME_LOCALE': ['billed to', 'invoiced by', 'replaces', 'lives in'],
                          'OBJECT_ENTITY_TYPE_NAME': ['Customer', 'Invoice', 'Invoice', 'City'],
                          'OBJECT_ENTITY_TYPE_NAME_LOCALE': ['client', 'invoice', 'invoice', 'city'],
                          'CARDINALITY': ['1*', '*?', '??', '?*']})
SNAPSHOT = RELATIONS.copy()
ELEMENT = sm.schema_object_entity_type_class(schema_entity_type_name='Invoice', schema_entity_type_var_name='INVOICE',
    schema_entity_type_label='Invoice', schema_entity_type_modifiers=[], match_probability=100)
)");
    sm::InsertSentenceParse parse;
    py::object table =
        parse.determine_required_possible_relations_for_composing_insert_command(eval("ELEMENT"), eval("RELATIONS"));
    py::globals()["REQUIRED"] = table;
    CHECK(show(eval("REQUIRED[['ENTITY_RELATION_NAME', 'RELATION_DIRECTION']].values.tolist()")) ==
          show(eval("[['billed_to', 'to'], ['invoiced_by', 'from'], ['replaces', 'from']]")));
    CHECK(show(eval("list(REQUIRED.index)")) == "[0, 1, 2]");
    CHECK(show(eval("list(REQUIRED.columns)")) ==
          show(eval("list(SNAPSHOT.columns) + ['RELATION_DIRECTION']")));
    // The schema table itself is left as it was.
    CHECK(test::show(eval("RELATIONS.equals(SNAPSHOT)")) == "True");
}
