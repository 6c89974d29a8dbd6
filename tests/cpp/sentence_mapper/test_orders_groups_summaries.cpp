// Order, group and summary requests recorded while the objects are mapped.
#include "term_fixtures.hpp"

using terms::ev;
using terms::py_true;

namespace {

// These keyword rows are spliced into every World. Sort and order words are of order_type, group
// of group_type, descending maps to desc and total of attribute_aggregate_modifier. The tests then
// check which types and thresholds were asked for.
const char* const KEYWORDS =
    "keywords={'order_type': {'order': 'order', 'sort': 'order', 'descending': 'desc'}, "
    "'group_type': {'group': 'group'}, 'attribute_aggregate_modifier': {'total': 'sum'}}";

// Owns one query conversion set up with the named synonyms, and keeps the explicit-group flag of
// the last walk.
struct Requests {
    sm::QueryConversion qc;
    bool explicit_group = false;
    // The argument names a Python value, so a test can pass another synonym table by its name.
    explicit Requests(const char* synonyms = "SYNONYMS") : qc(terms::inputs(synonyms)) { terms::set_up(qc); }

    // Walks the sub-sentences in SUBS, which terms::run must set first. main_sub_sentence_applies
    // carries the applied "order" or "group", or None for neither.
    void walk(py::object main_sub_sentence_applies = py::none()) {
        sm::SubSentenceWalk w = terms::make_walk(qc, ev("SUBS"));
        w.main_sub_sentence_applies = main_sub_sentence_applies;
        terms::walk_sub_sentences(qc, w);
        explicit_group = w.sentence_has_explicit_group_request;
        // The found objects, attributes, orders, groups and unmatched terms are published under
        // short names so that the py_true checks can read them.
        py::dict g = terms::ns();
        g["O"] = w.sentence_schema_objects;
        g["A"] = w.sentence_schema_attributes;
        g["ORDERS"] = qc.sentence_schema_orders;
        g["GROUPS"] = qc.sentence_schema_groups;
        g["UNMATCHED_LIST"] = qc.sentence_schema_unmatched_svo_terms;
    }
};

// The extra text goes just before the closing parenthesis, so it must start with a comma, as in ",
// attributes={...}".
std::string world_with(const std::string& more = "") {
    return std::string("World(entities={'orders': ('orders', 100, None), 'products': ('products', 100, None), "
                       "'customers': ('customers', 100, None)}, ") +
           KEYWORDS + more + ")";
}

}  // namespace

TEST_CASE("explicit group request", "[orders]") {
    terms::Scenario world(world_with());
    Requests r;
    SECTION("a group verb in any sub-sentence") {
        terms::run("SUBS = [sub(subjects=['customers'], verb='show'), sub(subjects=['orders'], verb='group')]");
        r.walk();
        CHECK(r.explicit_group);
        // The verb words are tested as parsed, for group words only.
        CHECK(py_true("('group', dict(types=['group_type'], threshold=85)) in [c[1:] for c in world.of('keywords')]"));
    }
    SECTION("the applied group of the main sub-sentence") {
        terms::run("SUBS = [sub(subjects=['customers'], verb='show')]");
        // The applied "group" counts as an explicit group request even though no verb asks for
        // one.
        r.walk(py::str("group"));
        CHECK(r.explicit_group);
    }
    SECTION("neither") {
        terms::run("SUBS = [sub(subjects=['customers'], verb='show')]");
        r.walk(py::str("order"));
        CHECK_FALSE(r.explicit_group);
    }
}

TEST_CASE("an order verb orders by every resolved object of its sub-sentence", "[orders]") {
    terms::Scenario world(world_with());
    Requests r;
    SECTION("each resolved object, the unresolved one not") {
        // 'zzz' resolves to no object and is left out, while the others keep their order.
        terms::run("SUBS = [sub(objects=['orders', 'zzz', 'products'], verb='sort')]");
        r.walk();
        CHECK(py_true("names(ORDERS) == ['orders', 'products'] and GROUPS == []"));
    }
    SECTION("once per matching keyword word, so repeats are possible") {
        // Both words of the one verb token match order keywords, so the object is ordered twice.
        terms::run("SUBS = [sub(objects=['orders'], verb='sort')]; SUBS[0].verb_tokens = [tok('VERB', 'sort order')]");
        r.walk();
        CHECK(py_true("names(ORDERS) == ['orders', 'orders']"));
    }
    SECTION("a sub-sentence without objects adds nothing and does not test its verb") {
        terms::run("SUBS = [sub(subjects=['orders'], verb='sort')]");
        r.walk();
        CHECK(py_true("ORDERS == [] and GROUPS == []"));
        // No keyword lookup for the order and group types took place.
        CHECK(py_true("[c for c in world.of('keywords') if c[2]['types'] == ['order_type', 'group_type']] == []"));
    }
}

TEST_CASE("the applied order and group act on the first sub-sentence only, without repeats", "[orders]") {
    terms::Scenario world(world_with());
    Requests r;
    // The first sub-sentence names orders twice and the second is a Sub Sent 1. Only the first one
    // is acted on, and the repeat is dropped.
    terms::run("SUBS = [sub(objects=['orders', 'orders']), sub(objects=['products'], type='Sub Sent 1')]");
    SECTION("order") {
        r.walk(py::str("order"));
        CHECK(py_true("names(ORDERS) == ['orders'] and GROUPS == []"));
    }
    SECTION("group") {
        r.walk(py::str("group"));
        CHECK(py_true("names(GROUPS) == ['orders'] and ORDERS == []"));
    }
}

TEST_CASE("a remainder of a shortened object is ordered by the verb but never grouped", "[orders]") {
    terms::Scenario world(world_with());
    Requests r;
    SECTION("group verb") {
        // The two-word object is split into its parts, and only the first part is grouped by the
        // group verb.
        terms::run("SUBS = [sub(objects=['orders customers'], verb='group')]");
        r.walk();
        CHECK(py_true("SUBS[0].objects == ['orders', 'customers']"));
        CHECK(py_true("names(O) == ['orders', 'customers'] and names(GROUPS) == ['orders']"));
    }
    SECTION("applied group") {
        terms::run("SUBS = [sub(objects=['orders customers'])]");
        r.walk(py::str("group"));
        CHECK(py_true("names(GROUPS) == ['orders']"));
    }
    SECTION("order verb") {
        terms::run("SUBS = [sub(objects=['orders customers'], verb='sort')]");
        r.walk();
        CHECK(py_true("names(ORDERS) == ['orders', 'customers']"));
    }
}

TEST_CASE("an order word among an attribute's modifiers orders by it once", "[orders]") {
    // The attribute phrase matches the amount attribute of orders with probability 95.
    terms::Scenario world(world_with(", attributes={'total amount': ([('orders', 'amount')], 95)}"));
    Requests r;
    terms::run("SUBS = [sub(objects=['total amount', 'descending', 'zzz'])]");
    r.walk();
    CHECK(py_true("A[0].schema_attribute_modifiers == [['total', 'amount'], ['descending'], ['zzz']]"));
    // The order word among the modifiers orders by the attribute just once.
    CHECK(py_true("names(ORDERS) == ['amount']"));
    CHECK(py_true("('descending', dict(types=['order_type'], threshold=100)) in [c[1:] for c in world.of('keywords')]"));
}

TEST_CASE("summary words", "[orders]") {
    terms::Scenario world(world_with(", attributes={'total sales': ([('orders', 'sales')], 95)}"));
    Requests r;
    SECTION("a summary word elsewhere groups by the last resolved object") {
        // Here total is not part of an attribute, so it stays a modifier of products and asks for
        // grouping by it.
        terms::run("SUBS = [sub(objects=['products', 'total'])]");
        r.walk();
        CHECK(py_true("names(GROUPS) == ['products']"));
        CHECK(py_true("O[0].schema_entity_type_modifiers == [['total']]"));
    }
    SECTION("the element's own summary word becomes its modifier group once, and groups nothing") {
        // Here total is the summary word of the matched attribute itself, so it only becomes that
        // attribute's first modifier group.
        terms::run("SUBS = [sub(objects=['total sales', 'zzz'])]");
        r.walk();
        CHECK(py_true("A[0].schema_attribute_modifiers == [['total', 'sales'], ['zzz']]"));
        CHECK(py_true("GROUPS == []"));
        CHECK(py_true("('total sales', dict(types=['attribute_aggregate_modifier'], threshold=100)) in "
                      "[c[1:] for c in world.of('keywords')]"));
    }
    SECTION("an explicit group request in another sub-sentence stops summary groups") {
        // The group verb of the first sub-sentence is an explicit request, so total in the second
        // sub-sentence adds no group.
        terms::run("SUBS = [sub(subjects=['customers'], verb='group'), "
                   "sub(objects=['products', 'total'], type='Sub Sent 1')]");
        r.walk();
        CHECK(r.explicit_group);
        CHECK(py_true("GROUPS == []"));
    }
}

TEST_CASE("order and summary words of the bundled synonyms", "[orders][synonyms]") {
    // This case runs with real_keywords set and with the English synonyms loaded by the package's
    // own loader.
    terms::Scenario world(world_with(), /*real_keywords=*/true);
    terms::run("from zorvane.modules.nlp.nlp_chat_logic.initialize_SRO_schema import load_synonyms_df\n"
               "BUNDLED_SYNONYMS = load_synonyms_df('en')");
    Requests r("BUNDLED_SYNONYMS");
    // The candidate synonyms are the bundled table too.
    r.qc.candidate_synonyms_df = ev("BUNDLED_SYNONYMS");
    terms::run("SUBS = [sub(subjects=['show'], objects=['orders', 'total', 'zzz'], verb='sort')]");
    r.walk();
    CHECK_FALSE(r.explicit_group);
    // The sort verb orders by orders and total groups by it. The flag stays false because no group
    // verb or applied group was given.
    CHECK(py_true("names(ORDERS) == ['orders'] and names(GROUPS) == ['orders']"));
    CHECK(py_true("O[0].schema_entity_type_modifiers == [['total'], ['zzz']]"));
    // "show" is an action word: never unmatched.
    CHECK(py_true("list(UNMATCHED_LIST) == []"));
}
