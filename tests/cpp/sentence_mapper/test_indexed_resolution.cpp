// Resolution steps that read the schema tables through the conversion's index
// give what they give with DataFrame masks: the same answers, the same log
// lines, the same errors, for texts in any case, cells that are not texts,
// keyword types that are not texts, and a text subclass (read with a mask).
#include "harness.hpp"

#include "sentence_mapper/schema_resolution/attribute_determination.hpp"
#include "sentence_mapper/schema_resolution/entity_type_and_relation.hpp"
#include "sentence_mapper/schema_resolution/entity_type_resolution.hpp"
#include "sentence_mapper/schema_resolution/relation_names.hpp"
#include "sentence_mapper/schema_resolution/table_index.hpp"

#include <string>
#include <type_traits>

using test::eval;
using test::exec;
using test::exec_once;
using test::show;

namespace {

// Defines the Python tables only once per process. They mix cases, None, NaN, a non-text cell (12)
// and a non-default index. The subclass copies put _Text cells, whose lower() always returns
// "clients", into the frames. _fingerprint compares frames by content, dtypes and index.
// _recording_log keeps each log call's level and fingerprinted parts in LOOKUP_LINES.
void define_tables() {
    exec_once(R"PY(
import numpy as _np
import pandas as _pd
import zorvane.modules.nlp.nlp_chat_logic.sentence_mapper as _sm

class _Text(str):
    def lower(self):
        return "clients"

LOOKUP_SYNONYMS = _pd.DataFrame({
    "term": ["customers", "customers", "orders", "products", "city", None, "orders", "employees"],
    "synonym": ["Clients", "buyer", "Purchases", "item", "town", "clients", 12, "Staff"],
    "keyword_type": ["entity_type", "", "entity_type", "attribute", "attribute", "entity_type", "entity_type", None],
    "source_attribute": [None, _np.nan, None, "name", None, None, None, None],
}, index=[3, 4, 5, 6, 7, 8, 9, 10])
LOOKUP_SYNONYMS_SUBCLASS = LOOKUP_SYNONYMS.copy()
LOOKUP_SYNONYMS_SUBCLASS.loc[4, "synonym"] = _Text("Buyer")
LOOKUP_TYPES = _pd.DataFrame({
    "ENTITY_TYPE_NAME": ["customers", "orders", "order_lines", None, "Products"],
    "ENTITY_TYPE_NAME_LOCALE": ["Customers", "Orders", "order lines", "nothing", "products"],
}, index=[10, 11, 12, 13, 14])
LOOKUP_ATTRIBUTES = _pd.DataFrame({
    "ENTITY_TYPE_NAME": ["customers", "customers", "orders", "orders", "Products", None],
    "ENTITY_TYPE_NAME_LOCALE": ["Customers", "Customers", "Orders", "Orders", "products", "x"],
    "ENTITY_ATTR_NAME": ["name", "City", "total", "status", "price", "name"],
    "ENTITY_ATTR_NAME_LOCALE": ["Name", "city", "Total", "state", "Price", None],
    "ATTRIBUTE_TYPE_NAME": ["VARCHAR(20)", "VARCHAR(30)", "NUMERIC(10, 2)", "TEXT", "NUMERIC", "TEXT"],
})
LOOKUP_RELATIONS = _pd.DataFrame({
    "SUBJECT_ENTITY_TYPE_NAME": ["orders", "Orders", "order_lines", "customers", None, "orders"],
    "SUBJECT_ENTITY_TYPE_NAME_LOCALE": ["orders", "Orders", "order lines", "customers", "x", "orders"],
    "ENTITY_RELATION_NAME": ["customer", "buyer", "order", "friend", "n", "self"],
    "ENTITY_RELATION_NAME_LOCALE": ["customer", "buyer", "order", "friend", "n", "self"],
    "OBJECT_ENTITY_TYPE_NAME": ["customers", "Customers", "orders", "customers", "orders", "orders"],
    "OBJECT_ENTITY_TYPE_NAME_LOCALE": ["customers", "Customers", "orders", "customers", "orders", "orders"],
})

LOOKUP_RELATIONS_SUBCLASS = LOOKUP_RELATIONS.copy()
LOOKUP_RELATIONS_SUBCLASS.loc[1, "OBJECT_ENTITY_TYPE_NAME"] = _Text("Customers")
LOOKUP_RELATIONS_SUBCLASS.loc[2, "SUBJECT_ENTITY_TYPE_NAME"] = _Text("Orders")

def _fingerprint(value):
    if isinstance(value, _pd.DataFrame):
        return ("frame", repr(value.to_dict("split")), [str(d) for d in value.dtypes], list(value.index))
    if isinstance(value, (list, tuple)):
        return (type(value).__name__, [_fingerprint(item) for item in value])
    return repr(value)

_saved_log = _sm.vq_log
LOOKUP_LINES = []

def _recording_log(level, *parts, **kw):
    LOOKUP_LINES.append((level, tuple(_fingerprint(p) for p in parts)))
)PY");
}

// Runs `call` (a resolution step of this program, which sees the index
// scope below) outside and inside an index scope, twice inside: the second
// reads the indexes built by the first. The log lines and the error, if any,
// must be the same, and so must the answer where it is a Python value.
template <typename Call>
void require_same_through_index(const std::string& what, Call call) {
    define_tables();
    // Each run records log lines afresh and turns the answer, or the raised Python error's type
    // name and message, into a comparable tuple. It then puts the saved logger back.
    auto run = [&] {
        exec("LOOKUP_LINES = []\n_sm.vq_log = _recording_log");
        py::object answer;
        try {
            auto result = call();
            // Results that are not Python values are compared only through the log lines they
            // produce.
            if constexpr (std::is_convertible_v<decltype(result), py::object>) {
                answer = eval("_fingerprint")(py::object(result));
            } else {
                answer = py::str("an answer compared through its log lines");
            }
        } catch (py::error_already_set& e) {
            answer = py::make_tuple("raised", e.type().attr("__name__"), py::str(e.value()));
        }
        exec("_sm.vq_log = _saved_log");
        return py::make_tuple(answer, eval("LOOKUP_LINES"));
    };
    // The first run happens before the scope exists, so it uses masks. The scope lives to the end
    // of the function, so both later runs see it, and the third reuses the indexes that the second
    // built.
    py::tuple masked = run();
    sm::TableIndexScope scope;
    py::tuple indexed = run();
    py::tuple again = run();
    INFO(what << "\n" << show(masked) << "\n" << show(indexed));
    // Answer and log lines must match as a pair, for the first indexed run and for the run that
    // reuses the indexes.
    REQUIRE(masked.equal(indexed));
    REQUIRE(masked.equal(again));
}

py::object ev(const std::string& expression) { return eval(expression); }

}  // namespace

TEST_CASE("schema names by synonym through the index", "[table index][resolution]") {
    // 10 names, 7 keyword-type forms and 2 tables make 140 comparisons. The type forms include
    // '*', a tuple, a None element, a bare string and an empty list. Trailing blanks, upper case
    // and the cell 12 read as text are covered.
    for (const char* name : {"'clients'", "'CLIENTS'", "'Buyer'", "'purchases'", "'item'", "'town'", "'staff'",
                             "'12'", "'nobody'", "'clients '"}) {
        for (const char* types : {"['entity_type']", "['*']", "['attribute']", "('attribute', 'entity_type')",
                                  "['entity_type', None]", "'entity_type'", "[]"}) {
            for (const char* table : {"LOOKUP_SYNONYMS", "LOOKUP_SYNONYMS_SUBCLASS"}) {
                require_same_through_index(std::string(name) + types + table, [&] {
                    return sm::determine_schema_name_by_synonym(py::str(" "), ev(name), ev(types), ev(table));
                });
            }
        }
    }
}

TEST_CASE("entity types by synonym, name and label through the index", "[table index][resolution]") {
    for (const char* name : {"'Clients'", "'buyer'", "'Purchases'", "'orders'", "'ORDERS'", "'products'",
                             "'order lines'", "'lines'", "'nothing'", "'zzz'"}) {
        // None stands for no synonym table. The second call keeps 'customers' as the name and
        // passes each name as the source term.
        for (const char* table : {"LOOKUP_SYNONYMS", "LOOKUP_SYNONYMS_SUBCLASS", "None"}) {
            require_same_through_index(std::string(name) + table, [&] {
                return sm::determine_SO_entity_type_in_schema(ev(name), ev("[[]]"), ev("LOOKUP_TYPES"),
                                                              py::str("Object"), py::int_(80), ev(table),
                                                              py::bool_(false), py::none(), py::none());
            });
            require_same_through_index(std::string("source term ") + name + table, [&] {
                return sm::determine_SO_entity_type_in_schema(py::str("customers"), ev("[[]]"), ev("LOOKUP_TYPES"),
                                                              py::str("Subject"), py::int_(80), ev(table),
                                                              py::bool_(false), ev(name), py::none());
            });
        }
    }
}

TEST_CASE("relations from the entity types so far through the index", "[table index][resolution]") {
    for (const char* subject : {"'orders'", "'ORDERS'", "'customers'", "'nobody'"}) {
        // LOOKUP_SO_FAR holds one subject entity type for the current subject, with its uppercased
        // name as the variable.
        exec(std::string("LOOKUP_SO_FAR = [_sm.schema_subject_entity_type_class(schema_entity_type_name=n, "
                         "schema_entity_type_var_name=n.upper(), schema_entity_type_label=n, "
                         "schema_entity_type_modifiers=[[]]) for n in [") +
             subject + "]]");
        for (const char* term : {"'customers'", "'Customers'", "'clients'", "'orders'", "'order lines'", "'buyers'"}) {
            for (const char* relations : {"LOOKUP_RELATIONS", "LOOKUP_RELATIONS_SUBCLASS"}) {
                // The relation name is tried both blank and equal to the subject name. The one-way
                // lookup below is tried once per term and relation table with the word 'buy'.
                for (const char* named : {"' '", subject}) {
                    require_same_through_index(std::string(subject) + term + named + relations, [&] {
                        return sm::determine_SO_entity_type_and_relation_in_schema(
                            ev(named), ev(term), ev("[[]]"), ev("LOOKUP_SO_FAR"), ev("[]"), ev("LOOKUP_TYPES"),
                            ev(relations), py::none(), py::str("Object"), py::bool_(true), py::int_(80),
                            py::bool_(false), py::none());
                    });
                }
                require_same_through_index(std::string("one way ") + subject + term + relations, [&] {
                    return sm::determine_one_way_relation_name_in_schema(ev(subject), py::str("buy"), ev(term),
                                                                         ev(relations), ev("LOOKUP_ATTRIBUTES"),
                                                                         py::none(), py::str("en"), py::bool_(false));
                });
            }
        }
    }
}

TEST_CASE("attributes of the entity types so far through the index", "[table index][resolution]") {
    for (const char* names : {"['orders']", "['customers', 'Products']", "[]"}) {
        // The entity types found so far include an empty list and a name whose case differs from
        // the table, 'Products'.
        exec(std::string("LOOKUP_SO_FAR = [_sm.schema_subject_entity_type_class(schema_entity_type_name=n, "
                         "schema_entity_type_var_name=n.upper(), schema_entity_type_label=n, "
                         "schema_entity_type_modifiers=[[]]) for n in ") +
             names + "]");
        for (const char* term : {"'city'", "'CITY'", "'Total'", "'price'", "'state'", "'name'", "'nothing'"}) {
            for (bool exact : {true, false}) {
                // The attribute-type filters are '*', a list of two types, and a list holding
                // None.
                for (const char* types : {"['*']", "['TEXT', 'NUMERIC']", "['TEXT', None]"}) {
                    require_same_through_index(std::string(names) + term + types, [&] {
                        return sm::determine_attribute_in_schema(
                            py::str(" "), ev(term), py::int_(0), py::none(), ev("LOOKUP_ATTRIBUTES"),
                            ev("LOOKUP_SO_FAR"), ev("[]"), py::none(), py::str("Object"), py::bool_(exact),
                            py::str("en"), py::int_(85), ev(types), py::int_(0), py::float_(1.5), py::bool_(false));
                    });
                }
            }
        }
    }
}
