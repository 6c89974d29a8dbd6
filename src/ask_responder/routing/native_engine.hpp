// The native engine: one sentence answered by the rule-based machinery alone.
// The router makes one engine per call of its own and runs it once per
// relation-candidate attempt; an engine call first builds the sentence
// schemas of every main sub-sentence (recording an answer per schema), then
// hands each action entry to the host's executors and judges the outcome.
#pragma once

#include "ask_responder/routing/sentence_state.hpp"
#include "common/py.hpp"

#include <vector>

namespace ar {

// (schemas, action, specifics, main sub-sentence structures, deterministic-first flag)
struct ActionEntry {
    py::object schemas, action, specifics, structures;
    bool deterministic_first = false;
};

// How one native attempt ended; the state it leaves is the engine's `state()`.
struct NativeEngineResult {
    py::object view_content;
    py::object sentence_action_to_execute;
    bool sentence_ask_successfully_answered = false;
    bool all_query_actions_returned_no_rows = false;
};

class NativeEngine {
public:
    explicit NativeEngine(SentenceState state);

    // The whole call: phase 1, phase 2, and the result.
    NativeEngineResult parse_and_execute_actions_for_a_sentence_via_vq();

    // Phase 1 steps.
    void use_stored_schemas();
    void process_main_sub_sentence(std::size_t i, const py::list& slice);
    // The insert command of an insert sentence, or the report of why the mapper refused it.
    void insert_parse(const py::list& slice);
    void record_native_answers();
    void deduplicate_action_entries();
    static py::tuple _dedup_key_for_SRO_sentence_schemas_tuple(const ActionEntry& entry);

    // Phase 2 steps.
    void dispatch(const ActionEntry& entry);
    void _note_query_action_result(py::handle this_query_action_row_count, py::handle executed_SRO_sentence_schemas);
    void carry_out_insert();
    void judge_outcome();

    // Read by tests and the router.
    const std::vector<ActionEntry>& action_entries() const { return SRO_sentence_schemas_for_all_sentences_; }
    py::object action() const { return sentence_action_to_execute_; }
    bool answered() const { return sentence_ask_successfully_answered_; }
    bool all_query_actions_returned_no_rows() const { return all_query_actions_returned_no_rows_; }
    NativeEngineResult result() const;
    const SentenceState& state() const { return sentence_; }

private:
    py::object query_parse(py::handle slice, py::handle start_schemas, py::handle command_type, bool enforce_relations,
                           py::handle main_sub_sentence_applies, bool pass_applies);
    void reuse_earlier_schema_for(py::handle current_specifics);
    void run_query_executor(const char* view_type, bool pass_sequence, bool pass_relations);
    void mark_recorded_answers_unconfident(py::handle executed_schemas);
    void build_and_dispatch_action_entries();
    void mark_answers_of_undispatched_entries_unconfident();
    void switch_to_own_store();
    // The steps of `dispatch`, one per action (or group of actions).
    void execute_connect();
    void execute_disconnect();
    void take_included_action();
    void take_apply_option_action();
    void execute_include_learn_delimit();
    void execute_import();
    void execute_explain();
    void execute_perform();
    void execute_play();
    void execute_tivrane();
    py::object sentence_ask_text() const;

    SentenceState sentence_;
    std::vector<ActionEntry> SRO_sentence_schemas_for_all_sentences_;
    py::object objects_ = py::list();
    py::object view_content_ = py::str("");
    py::object sentence_action_to_execute_ = py::none();
    py::object sentence_action_specifics_ = py::list();
    py::object current_structures_ = py::list();
    bool current_deterministic_first_ = false;
    bool sentence_ask_successfully_answered_ = false;
    py::object SRO_to_SVO_match_probability_ = py::float_(0.0);
    py::object schema_SOs_to_insert_ = py::list();
    py::object executable_insert_command_ = py::str("");
    py::object required_possible_relations_ = py::none();
    py::object required_possible_relations_with_entity_names_ = py::none();
    bool any_query_action_ran_sql_ = false;
    bool any_query_action_returned_rows_ = false;
    bool any_empty_query_result_not_trusted_ = false;
    bool all_query_actions_returned_no_rows_ = false;
    // Answers recorded before their command ran, by schema: a command that
    // then fails must not leave its answer looking confident.
    std::vector<std::pair<py::object, py::object>> recorded_answer_eids_;
    std::size_t dispatched_entries_ = 0;
};

}  // namespace ar
