// Steps of one native engine call that are no module functions: the query
// result note with the outcome judged from it, and the key that drops
// duplicate action entries.
#include "harness.hpp"

#include "ask_responder/module.hpp"
#include "ask_responder/routing/native_engine.hpp"

#include <optional>
#include <string>
#include <vector>

namespace {

// An engine whose current action is `action` (through one stored schema),
// with the trust test of empty results replaced by a fixed answer.
ar::NativeEngine engine_with_action(const char* action, bool empty_result_trusted, std::vector<std::string>& asked) {
    // The trust test is replaced in ar, and every question it gets is recorded in _ne_asked.
    // _ne_saved is taken anew on each call, so restore() must run before the next engine is built,
    // or the saved value would be the previous replacement.
    test::exec(std::string(R"(
from types import SimpleNamespace as _NS
_ne_asked = []
_ne_saved = ar.native_zero_row_result_is_trustworthy
def _ne_trust(probability, schemas):
    _ne_asked.append(probability)
    return )") + (empty_result_trusted ? "True" : "False") + R"(
ar.native_zero_row_result_is_trustworthy = _ne_trust
)");
    asked.clear();
    ar::SentenceState in;
    // The entity holds only the two attributes set here: nl_sentence and maximum_chart_columns.
    in.entity = test::eval("_NS(nl_sentence='s', maximum_chart_columns=2)");
    // A null action becomes Python None in the stored schema, which is the case where there is no
    // action.
    py::object action_value = action ? py::object(py::str(action)) : py::object(py::none());
    py::dict fields;
    fields["sentence_action_to_execute"] = action_value;
    fields["sentence_action_specifics"] = py::list();
    py::list stored;
    // The stored schema is a SimpleNamespace built from the dict as keyword arguments.
    stored.append(test::eval("_NS")(**fields));
    in.existing_SRO_sentence_schemas_in_one_sentence = stored;
    ar::NativeEngine engine(std::move(in));
    engine.use_stored_schemas();
    return engine;
}

void restore() { test::exec("ar.native_zero_row_result_is_trustworthy = _ne_saved"); }

// nullopt stands for a query that did not run and is passed as None; any other count is passed as
// a Python int.
py::object rows(std::optional<int> count) { return count ? py::object(py::int_(*count)) : py::object(py::none()); }

// trust_questions is how many times the replaced trust test must be asked across all results of
// the case.
struct OutcomeCase {
    const char* action;
    std::vector<std::optional<int>> row_counts;
    bool trusted;
    bool answered;
    bool all_no_rows;
    int trust_questions;
};

}  // namespace

TEST_CASE("query results decide whether the sentence is answered", "[native engine]") {
    const std::vector<OutcomeCase> cases = {
        {"query", {std::nullopt}, false, true, false, 0},  // nothing ran: flags untouched
        {"query", {0}, true, true, true, 1},                // an empty result believed
        {"query", {0}, false, false, true, 1},              // an empty result not believed
        {"chart", {0}, true, false, true, 0},               // only a "query" may be empty
        {"query", {0, 3}, false, true, false, 1},           // one result with rows is enough
        {"query", {-1}, false, false, true, 1},             // below zero counts as empty
        {"edit", {5}, false, false, false, 0},              // an edit is never answered by itself
        {"agentic_action", {}, false, false, false, 0},
        {nullptr, {2}, false, false, false, 0},             // no action, no answer
    };
    for (const OutcomeCase& c : cases) {
        std::vector<std::string> asked;
        ar::NativeEngine engine = engine_with_action(c.action, c.trusted, asked);
        py::list schemas;
        // Every result is noted before the one judge_outcome call. For {0, 3}, the trust test is
        // still asked once even though the second result has rows.
        for (std::optional<int> count : c.row_counts) engine._note_query_action_result(rows(count), schemas);
        engine.judge_outcome();
        INFO("action " << (c.action ? c.action : "None") << ", " << c.row_counts.size() << " results");
        CHECK(engine.answered() == c.answered);
        CHECK(engine.all_query_actions_returned_no_rows() == c.all_no_rows);
        // The count comes from the Python list _ne_asked, which the replaced trust test appends
        // to.
        CHECK(py::len(test::eval("_ne_asked")) == static_cast<std::size_t>(c.trust_questions));
        // Restoring per case lets the next engine_with_action save the original trust test rather
        // than this case's replacement.
        restore();
    }
}

TEST_CASE("the result carries the action and the judged outcome", "[native engine]") {
    std::vector<std::string> asked;
    ar::NativeEngine engine = engine_with_action("query", true, asked);
    engine._note_query_action_result(py::int_(0), py::list());
    engine.judge_outcome();
    ar::NativeEngineResult result = engine.result();
    CHECK(test::show(result.sentence_action_to_execute) == "'query'");
    CHECK(result.sentence_ask_successfully_answered);
    CHECK(result.all_query_actions_returned_no_rows);
    restore();
}

TEST_CASE("duplicate entries are told apart by commands, action and specifics only", "[native engine]") {
    test::exec("from types import SimpleNamespace as _NS");
    py::object with_command = test::eval("[_NS(sentence_executable_command='SELECT 1'), _NS()]");
    // The last two fields, the structure list and the flag, differ between entry and other, yet
    // they never show up in either key.
    ar::ActionEntry entry{with_command, py::str("query"), py::list(), test::eval("['a structure']"), true};
    // The entry without a command attribute gives None, and the list of specifics becomes a tuple;
    // an empty list gives ().
    CHECK(test::show(ar::NativeEngine::_dedup_key_for_SRO_sentence_schemas_tuple(entry)) ==
          "(('SELECT 1', None), 'query', ())");

    ar::ActionEntry other{with_command, py::str("query"), test::eval("['bar', 'chart']"), py::list(), false};
    CHECK(test::show(ar::NativeEngine::_dedup_key_for_SRO_sentence_schemas_tuple(other)) ==
          "(('SELECT 1', None), 'query', ('bar', 'chart'))");
}

TEST_CASE("a native attempt hands on the schema it answered against, not its document or lists", "[native engine]") {
    ar::SentenceState router;
    router.sentence_doc_as_html = py::str("<p>asked</p>");
    router.DF_DataLake = py::list();
    router.SVO_structure_sequence = py::int_(3);
    router.SRO_sentence_schemas_for_one_sentence = test::eval("['schema of the sentence']");
    router.SRO_sentence_schemas_for_multiple_sentences = test::eval("['left from before']");
    // The snapshot is taken before the attempt; it holds a None connector and the sentence's own
    // schema list, which restore brings back below.
    ar::SentenceState::AttemptStart start = router.attempt_start();

    ar::SentenceState attempt = router.for_native_attempt();
    // The attempt's list for multiple sentences is the router's list for one sentence, the same
    // object rather than an equal copy.
    CHECK(attempt.SRO_sentence_schemas_for_multiple_sentences.is(router.SRO_sentence_schemas_for_one_sentence));
    attempt.sentence_doc_as_html = py::str("<p>asked</p><br>INSERT ...");
    attempt.DF_DataLake = py::list();
    attempt.SVO_structure_sequence = py::int_(301);
    attempt.DbConnector_entity = py::str("another connector");
    attempt.schema_entity_types = py::str("its tables");
    attempt.SRO_sentence_schemas_for_one_sentence = test::eval("['a new schema']");
    attempt.vq_render_views_content = test::eval("['a view']");
    router.carry_on_from(attempt);

    CHECK(test::show(router.DbConnector_entity) == "'another connector'");
    CHECK(test::show(router.schema_entity_types) == "'its tables'");
    CHECK(test::show(router.SRO_sentence_schemas_for_one_sentence) == "['a new schema']");
    CHECK(test::show(router.vq_render_views_content) == "['a view']");
    // The next attempt starts from the router's own document, data-lake list and sequence number.
    CHECK(test::show(router.sentence_doc_as_html) == "'<p>asked</p>'");
    CHECK_FALSE(router.DF_DataLake.is(attempt.DF_DataLake));
    CHECK(test::show(router.SVO_structure_sequence) == "3");

    // restore puts back the connector, the entity types and the one-sentence schemas, but
    // vq_render_views_content keeps the value carried over from the attempt.
    router.restore(start);
    CHECK(router.DbConnector_entity.is_none());
    CHECK(test::show(router.schema_entity_types) == "None");
    CHECK(test::show(router.SRO_sentence_schemas_for_one_sentence) == "['schema of the sentence']");
    CHECK(test::show(router.vq_render_views_content) == "['a view']");
}
