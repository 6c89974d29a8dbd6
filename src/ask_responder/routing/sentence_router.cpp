// The router's first stages: the publish directive and the native pass with
// its relation-candidate retries, each attempt rolled back before the next.
#include "ask_responder/routing/sentence_router.hpp"

#include "ask_responder/routing/native_engine.hpp"
#include "ask_responder/routing/routing_support.hpp"
#include "common/finally.hpp"

#include <string>

namespace ar {

using namespace routing;

namespace {

// `del items[position:]`
void delete_tail(py::handle items, std::size_t position) {
    // Removes everything from `position` to the end in place, so other holders of the list see the
    // cut; Python slice rules make a position at or past the end a no-op, and a failed call is
    // rethrown as the pending Python error.
    if (PySequence_DelSlice(items.ptr(), static_cast<Py_ssize_t>(position), PY_SSIZE_T_MAX) < 0) {
        throw py::error_already_set();
    }
}

// Spells booleans the way Python prints them, for the retry log line.
const char* py_bool_text(bool value) { return value ? "True" : "False"; }

}  // namespace

// Python-facing entry point: moves every argument into one SentenceState for a router that lives
// for this call only; the two list parameters first pass through fresh_list_if_omitted.
RoutedSentence parse_and_execute_actions_for_a_sentence_via_vq_or_llm(
    py::object self, py::object entity, py::object sentence_text, py::object sentence_doc_as_html,
    py::object SVO_sub_sentences_structures_in_a_sentence, py::object sentence_executable_command_type,
    py::object DbConnector_entity, py::object schema_entity_types, py::object schema_entity_attributes,
    py::object schema_relations, py::object synonyms_df, py::object redis_db, py::object locale,
    py::object SRO_sentence_schemas_in_all_ask_sentences, py::object existing_SRO_sentence_schemas_in_one_sentence,
    py::object parse_vq_commands, py::object execute_vq_commands, py::object render_vq_commands_results,
    py::object LLM_SmartDataLake, py::object DF_DataLake, py::object agent_tools, py::object SVO_structure_sequence,
    py::object vq_render_views_content, py::object answer_asks_via_vq) {
    SentenceRouter router(SentenceState{
        .self = std::move(self),
        .entity = std::move(entity),
        .sentence_text = std::move(sentence_text),
        .sentence_doc_as_html = std::move(sentence_doc_as_html),
        .SVO_sub_sentences_structures_in_a_sentence = std::move(SVO_sub_sentences_structures_in_a_sentence),
        .sentence_executable_command_type = std::move(sentence_executable_command_type),
        .DbConnector_entity = std::move(DbConnector_entity),
        .schema_entity_types = std::move(schema_entity_types),
        .schema_entity_attributes = std::move(schema_entity_attributes),
        .schema_relations = std::move(schema_relations),
        .synonyms_df = std::move(synonyms_df),
        .redis_db = std::move(redis_db),
        .locale = std::move(locale),
        .SRO_sentence_schemas_in_all_ask_sentences = std::move(SRO_sentence_schemas_in_all_ask_sentences),
        .existing_SRO_sentence_schemas_in_one_sentence =
            fresh_list_if_omitted(std::move(existing_SRO_sentence_schemas_in_one_sentence)),
        .parse_vq_commands = std::move(parse_vq_commands),
        .execute_vq_commands = std::move(execute_vq_commands),
        .render_vq_commands_results = std::move(render_vq_commands_results),
        .LLM_SmartDataLake = std::move(LLM_SmartDataLake),
        .DF_DataLake = fresh_list_if_omitted(std::move(DF_DataLake)),
        .agent_tools = std::move(agent_tools),
        .SVO_structure_sequence = std::move(SVO_structure_sequence),
        .vq_render_views_content = std::move(vq_render_views_content),
        .answer_asks_via_vq = std::move(answer_asks_via_vq),
    });
    return router.run();
}

RoutedSentence SentenceRouter::run() {
    // None means the caller left the choice open, so the `answer_asks_via_vq` flag in the `nlp`
    // config section decides.
    if (answer_asks_via_vq.is_none()) {
        answer_asks_via_vq = call("vq_obtain_config").attr("getboolean")("nlp", "answer_asks_via_vq");
    }
    // The views list is the ask's; a caller that has none yet gets a new one
    // rather than a failure in the middle of the native pass.
    if (vq_render_views_content.is_none()) vq_render_views_content = call("vq_initialize_views_content");
    // Runs before the native pass because a found directive rebinds sentence_text to the cleaned
    // text, and that text is what the pass parses.
    take_publish_directive();
    // The native pass needs both a non-empty sentence and the flag; the fallback order below runs
    // in either case.
    if (zv::truthy(sentence_text) && zv::truthy(answer_asks_via_vq)) run_native_pass();
    run_fallback_order();
    // The caller gets ten values because items() lists the one-sentence schema list twice, first
    // and third.
    return {SRO_sentence_schemas_for_one_sentence, SRO_sentence_schemas_for_multiple_sentences, LLM_SmartDataLake,
            sentence_executable_command_type, DbConnector_entity, schema_entity_types, schema_entity_attributes,
            schema_relations, vq_render_views_content};
}

void SentenceRouter::take_publish_directive() {
    if (!zv::truthy(sentence_text)) return;
    // The default LLM_SmartDataLake is an empty tuple, so without a NamedDatasetRegistry the
    // directive is never looked for.
    if (!py::isinstance(LLM_SmartDataLake, global("NamedDatasetRegistry"))) return;
    try {
        // An empty or None locale falls back to English for the directive parser.
        py::object language = zv::truthy(locale) ? locale : py::object(py::str("en"));
        auto [cleaned, name] = unpack<2>(call("extract_explicit_publish_directive", sentence_text, language));
        // An empty name means no directive, and the sentence text stays as given.
        if (zv::truthy(name)) {
            sentence_text = cleaned;
            LLM_SmartDataLake.attr("set_pending_name")(name);
        }
    } catch (py::error_already_set& e) {
        // Only errors that zv::is_ordinary accepts are logged and swallowed; any other error
        // propagates out of the router.
        if (!zv::is_ordinary(e)) throw;
        log(1, zv::plus(ZV_TEXT("Could not parse an explicit dataset-publish directive: "), py::str(e.value())));
    }
}

// One attempt allows relation candidates up to `max_relation_index` and runs a fresh engine on a
// copy of the state, then copies the engine's results and rebound objects back into the router.
SentenceRouter::NativeAttemptOutcome SentenceRouter::run_native_attempt(py::handle max_relation_index) {
    py::object sentence_mapper = global("sentence_mapper");
    sentence_mapper.attr("start_relation_candidate_choice")(max_relation_index);
    bool no_rows = false;
    // zv::finally closes the mapper's candidate choice even when the engine throws; the
    // alternative check runs inside the guarded body, before the choice ends.
    py::object alternative = zv::finally(
        [&] {
            NativeEngine engine(for_native_attempt());
            NativeEngineResult outcome = engine.parse_and_execute_actions_for_a_sentence_via_vq();
            view_content = outcome.view_content;
            carry_on_from(engine.state());
            sentence_action_to_execute = outcome.sentence_action_to_execute;
            sentence_ask_successfully_answered = outcome.sentence_ask_successfully_answered;
            // Captured by reference because the lambda's return value is already used for the
            // alternative flag.
            no_rows = outcome.all_query_actions_returned_no_rows;
            return sentence_mapper.attr("relation_alternative_available")();
        },
        [&] { sentence_mapper.attr("end_relation_candidate_choice")(); });
    return {no_rows, zv::truthy(alternative)};
}

void SentenceRouter::run_native_pass() {
    // Views appended after this length belong to native attempts and are what a retry or a failed
    // pass cuts away.
    std::size_t views_len_before_native = py::len(vq_render_views_content);

    py::object reporting = confidence_reporting();
    py::object nlsentence_model = py::module_::import("zorvane.modules.nlp.models").attr("NLSentence");
    // Retries are possible only when commands execute and the entity is an NLSentence; otherwise
    // the limit stays 0 and the loop runs exactly once.
    long max_native_relation_retries = 0;
    if (zv::truthy(execute_vq_commands) && py::isinstance(entity, nlsentence_model)) {
        max_native_relation_retries = reporting.attr("get_too_low_answering_confidence_retries")().cast<long>();
    }
    // Bindings every attempt restarts from, since an attempt may rebind the connector, the schema
    // parts, the command type and the schema list.
    AttemptStart native_attempt_inputs = attempt_start();
    std::size_t DF_DataLake_len_before_native = py::len(DF_DataLake);
    // A new list: py::list of a list would share it.
    py::object delimit_before_native = zv::list_copy(delimit_list());
    // Answers the sentence already had before this pass; retries keep these when clearing the
    // failed attempt's answers, and the empty set is used only when no retry can happen.
    py::object nlanswer_eids_before_native =
        max_native_relation_retries > 0
            ? py::object(reporting.attr("get_nlanswer_eids_for_nlsentence")(entity.attr("eid")))
            : py::object(py::set());

    // With a limit of 2, attempts run at indexes 0, 1 and 2 at most: at index 2 the check `2 < 2`
    // fails and the loop stops.
    for (long max_relation_index = 0;; ++max_relation_index) {
        restore(native_attempt_inputs);

        NativeAttemptOutcome outcome = run_native_attempt(py::int_(max_relation_index));
        bool all_query_actions_returned_no_rows = outcome.all_query_actions_returned_no_rows;
        bool relation_alternative_available = outcome.relation_alternative_available;
        log(1, "Native relation retry check: all_query_actions_returned_no_rows=" +
                   std::string(py_bool_text(all_query_actions_returned_no_rows)) +
                   ", relation_alternative_available=" + py_bool_text(relation_alternative_available) +
                   ", max_relation_index=" + std::to_string(max_relation_index) +
                   ", max_native_relation_retries=" + std::to_string(max_native_relation_retries));
        // Retries only when every query came back empty, the mapper still has another relation and
        // the retry budget is not spent; any other outcome keeps this attempt's results.
        if (!(all_query_actions_returned_no_rows && relation_alternative_available &&
              max_relation_index < max_native_relation_retries)) {
            break;
        }
        std::string next = std::to_string(max_relation_index + 1);
        log(1,
            "  \U0001F501 Native query returned 0 rows -- treating the empty result as suspicious-but-possibly-correct "
            "and retrying with the next alternative relations (max_relation_index " +
                next + ", retry " + next + "/" + std::to_string(max_native_relation_retries) + ").",
            "text_color"_a = "YELLOW");

        // Rolls back what the failed attempt appended to the views and the data lake before the
        // next attempt runs.
        delete_tail(vq_render_views_content, views_len_before_native);
        delete_tail(DF_DataLake, DF_DataLake_len_before_native);
        py::object delimit = delimit_list();
        // Slice assignment refills the delimit list in place, so anyone holding that same list
        // object sees the pre-native contents again.
        if (PySequence_SetSlice(delimit.ptr(), 0, PY_SSIZE_T_MAX, delimit_before_native.ptr()) < 0) {
            throw py::error_already_set();
        }
        reporting.attr("clear_nlanswers_for_nlsentence")(entity.attr("eid"),
                                                         "keep_nlanswer_eids"_a = nlanswer_eids_before_native);
        // Counts the retry in the reporting state, one per rerun attempt.
        reporting.attr("set_current_answer_retries")(
            zv::plus(reporting.attr("get_current_answer_retries")(), py::int_(1)));
    }
    // An unanswered sentence leaves no native views behind, so only views from before the pass
    // remain for the fallback order.
    if (!sentence_ask_successfully_answered) delete_tail(vq_render_views_content, views_len_before_native);
}

void bind_sentence_router(py::module_& m) {
    py::object none = py::none();
    // A None `answer_asks_via_vq` makes run() read the config, and a None
    // `vq_render_views_content` makes it start a new views list.
    m.def("parse_and_execute_actions_for_a_sentence_via_vq_or_llm",
          &parse_and_execute_actions_for_a_sentence_via_vq_or_llm, py::arg("self"), py::arg("entity"),
               py::arg("sentence_text"), py::arg("sentence_doc_as_html"),
               py::arg("SVO_sub_sentences_structures_in_a_sentence"), py::arg("sentence_executable_command_type"),
               py::arg("DbConnector_entity"), py::arg("schema_entity_types"), py::arg("schema_entity_attributes"),
               py::arg("schema_relations"), py::arg("synonyms_df"), py::arg("redis_db"), py::arg("locale"),
               py::arg("SRO_sentence_schemas_in_all_ask_sentences"),
               new_list_arg("existing_SRO_sentence_schemas_in_one_sentence"), py::arg("parse_vq_commands") = true,
               py::arg("execute_vq_commands") = true, py::arg("render_vq_commands_results") = true,
               // One empty tuple for every call: it cannot be added to.
               py::arg("LLM_SmartDataLake") = py::tuple(), new_list_arg("DF_DataLake"), py::arg("agent_tools") = none,
               py::arg("SVO_structure_sequence") = 0, py::arg("vq_render_views_content") = none,
               py::arg("answer_asks_via_vq") = none);
}

}  // namespace ar
