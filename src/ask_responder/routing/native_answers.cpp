// Native answers: each answerable schema of a main sub-sentence is recorded
// as an NLAnswer before its command runs; a command that then fails takes the
// confidence back.
#include "ask_responder/routing/native_engine.hpp"

#include "ask_responder/routing/routing_support.hpp"

namespace ar {

using namespace routing;

namespace {

// Actions whose schemas are never recorded here: they record their own
// outcome, or have no query to store.
bool never_recorded_here(py::handle action) {
    return is_one_of(action, {"tivrane", "include", "prepare", "insert", "card", "dashboard", "perform"});
}

}  // namespace

// Records one NLAnswer per eligible schema of this sentence and keeps (schema, eid) pairs in
// recorded_answer_eids_. Later failures are matched to these pairs by schema identity. The
// per-entity probabilities are extracted once for all schemas.
void NativeEngine::record_native_answers() {
    py::object schemas = sentence_.SRO_sentence_schemas_for_one_sentence;
    py::object stamp = call("_extract_per_entity_probabilities", schemas);
    py::object apply_options = global("apply_options");
    for (py::handle schema : schemas) {
        py::object action = schema.attr("sentence_action_to_execute");
        // Actions from the list above and any apply-option action are skipped.
        if (never_recorded_here(action) || zv::truthy(apply_options.attr("is_apply_option_action")(action))) continue;
        // An NLAnswer entity is the agents' own database ask: nothing is recorded for it.
        if (zv::contains(ZV_TEXT("NLAnswer"), py::type::of(sentence_.entity).attr("__name__"))) continue;
        try {
            py::object reporting = confidence_reporting();
            // Confidence is computed from the match probability together with the per-entity
            // probabilities.
            py::object confidence = reporting.attr("compute_native_svo_sro_confidence")(
                SRO_to_SVO_match_probability_, "per_entity_probabilities"_a = stamp);
            py::object answer = call(
                "insert_nl_answer_and_associate_connector", sentence_.self, sentence_.entity,
                "nl_sentence"_a = schema.attr("nl_sentence_text"), "locale"_a = sentence_.locale,
                "db_query_string"_a = schema.attr("sentence_executable_command"),
                "db_query_dialect"_a = schema.attr("sentence_executable_command_type"),
                "DbConnector_entity"_a = sentence_.DbConnector_entity, "action_to_execute"_a = action,
                "action_specifics"_a = schema.attr("sentence_action_specifics"),
                "nl_answer_labels"_a = schema.attr("sentence_executable_command_any_clause_labels"),
                "nl_answer_content_json"_a = schema.attr("to_json_str")(), "answer_confidence"_a = confidence,
                "answering_method_type"_a = reporting.attr("METHOD_TYPE_DETERMINISTIC"),
                "answering_method"_a = reporting.attr("METHOD_NATIVE_SVO_SRO"));
            if (!answer.is_none()) {
                // Only answers that were created are remembered. The eid may be None, and such
                // entries are skipped later when confidence is lowered.
                recorded_answer_eids_.emplace_back(py::reinterpret_borrow<py::object>(schema), attr_or_none(answer, "eid"));
            }
            py::object query_savings = py::module_::import("zorvane.modules.nlp.nlp_agentic_logic.query_savings");
            py::object recorded_action = schema.attr("sentence_action_to_execute");
            // Savings are stamped only for created answers whose action is in
            // SAVINGS_ELIGIBLE_ACTIONS.
            if (!answer.is_none() && zv::contains(query_savings.attr("SAVINGS_ELIGIBLE_ACTIONS"), recorded_action)) {
                query_savings.attr("stamp_native_query_savings")(attr_or_none(answer, "eid"),
                                                                 "action_to_execute"_a = recorded_action);
            }
        } catch (py::error_already_set& e) {
            // A failure on one schema is logged, and the loop goes on to the next schema.
            if (!zv::is_ordinary(e)) throw;
            log(1, "An error occurred while inserting a NLAnswer entity: ");
            log(1, e.value());
        }
    }
}

void NativeEngine::mark_recorded_answers_unconfident(py::handle executed_schemas) {
    for (py::handle schema : executed_schemas) {
        for (const auto& [recorded_schema, eid] : recorded_answer_eids_) {
            // Schemas are matched by object identity, not equality, so only the exact schema
            // objects recorded earlier are set to confidence 0.
            if (!recorded_schema.is(schema) || eid.is_none()) continue;
            try {
                py::object reporting = confidence_reporting();
                reporting.attr("stamp_nlanswer_confidence")(eid, "answer_confidence"_a = 0.0,
                                                            "answering_method_type"_a =
                                                                reporting.attr("METHOD_TYPE_DETERMINISTIC"),
                                                            "answering_method"_a = reporting.attr("METHOD_NATIVE_SVO_SRO"));
                log(1, "The command of a recorded native answer did not run; its confidence is now 0:", eid);
            } catch (py::error_already_set& e) {
                if (!zv::is_ordinary(e)) throw;
                log(1, "Could not lower the confidence of a native answer whose command did not run:", e.value());
            }
        }
    }
}

void NativeEngine::mark_answers_of_undispatched_entries_unconfident() {
    const auto& entries = SRO_sentence_schemas_for_all_sentences_;
    py::list not_run;
    for (const auto& recorded : recorded_answer_eids_) {
        bool dispatched = false;
        // Entries at positions below dispatched_entries_ count as run. Example: with
        // dispatched_entries_ = 2, a schema found only in entry 2 is collected as not run.
        for (std::size_t i = 0; i < dispatched_entries_ && i < entries.size() && !dispatched; ++i) {
            for (py::handle schema : entries[i].schemas) {
                if (schema.is(recorded.first)) {
                    dispatched = true;
                    break;
                }
            }
        }
        if (!dispatched) not_run.append(recorded.first);
    }
    // Every recorded schema that was not dispatched has its answer's confidence set to 0.
    mark_recorded_answers_unconfident(not_run);
}

}  // namespace ar
