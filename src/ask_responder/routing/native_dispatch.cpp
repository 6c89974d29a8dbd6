// Phase 2 of a native engine call: every action entry through the host's
// executors, the insert the sentence asked for, and the call's outcome.
#include "ask_responder/routing/native_engine.hpp"

#include "ask_responder/routing/insert_prerequisites.hpp"
#include "ask_responder/routing/routing_support.hpp"

#include <array>
#include <string>
#include <tuple>

namespace ar {

using namespace routing;

namespace {

py::object executor(const char* name) { return global(name); }

py::object html_escape(py::handle text) {
    return zv::lib::html_escape()(py::str(text));
}

// Each row's array holds up to three names, and a row written with fewer names, such as
// {"connect"}, has its unused slots left null. Those null slots are skipped, so only the names
// actually given are compared with the action.
bool names_action(const std::array<const char*, 3>& actions, py::handle action) {
    for (const char* name : actions) {
        if (name != nullptr && is_text(action, name)) return true;
    }
    return false;
}

// What the host's executors give back, in their order.
struct QueryCommandResult {
    // items() ties the fields as references in the order they are declared here, which is the
    // order in which the executor's returned items are assigned. Reordering these fields would put
    // each returned value into a different field.
    py::object sentence_doc_as_html, LLM_SmartDataLake, DF_DataLake, vq_render_views_content, row_count;
    auto items() { return std::tie(sentence_doc_as_html, LLM_SmartDataLake, DF_DataLake, vq_render_views_content, row_count); }
};
struct ConnectCommandResult {
    // Unlike the other result types, the document HTML comes last here, after the four schema
    // items.
    py::object DbConnector_entity, schema_entity_types, schema_entity_attributes, schema_relations,
        sentence_doc_as_html;
    auto items() {
        return std::tie(DbConnector_entity, schema_entity_types, schema_entity_attributes, schema_relations,
                        sentence_doc_as_html);
    }
};
struct ImportCommandResult {
    py::object sentence_doc_as_html, LLM_SmartDataLake, DF_DataLake;
    auto items() { return std::tie(sentence_doc_as_html, LLM_SmartDataLake, DF_DataLake); }
};
struct PerformCommandResult {
    // A fallback_action that is not None replaces the action for the rows dispatched after
    // "perform", and has_answer is read only in that case.
    py::object answer_dict, has_answer, fallback_action, sentence_doc_as_html, LLM_SmartDataLake, DF_DataLake,
        vq_render_views_content;
    auto items() {
        return std::tie(answer_dict, has_answer, fallback_action, sentence_doc_as_html, LLM_SmartDataLake, DF_DataLake,
                        vq_render_views_content);
    }
};
struct TivraneCommandResult {
    // Only this executor returns schemas for several sentences, and execute_tivrane stores them on
    // the sentence state.
    py::object sentence_doc_as_html, LLM_SmartDataLake, DF_DataLake, SRO_sentence_schemas_for_multiple_sentences;
    auto items() {
        return std::tie(sentence_doc_as_html, LLM_SmartDataLake, DF_DataLake,
                        SRO_sentence_schemas_for_multiple_sentences);
    }
};

}  // namespace

// Rebuilds the three schema tables from the engine's in-memory store, which is keyed by the
// sentence's redis_db, and swaps them into the sentence state. DbConnector_entity is left alone:
// disconnect clears it itself before calling this, and connect's own-database path leaves it as it
// was.
void NativeEngine::switch_to_own_store() {
    auto own = zv::from_sequence<SchemaTables>(
        global("initialize_SRO_schema")
            .attr("initialize_SRO_schema_data_model_in_memory_db")(sentence_.self, sentence_.entity, sentence_.redis_db));
    sentence_.schema_entity_types = own.schema_entity_types;
    sentence_.schema_entity_attributes = own.schema_entity_attributes;
    sentence_.schema_relations = own.schema_relations;
}

// Shared by every query-like action. The flags pick which optional arguments are sent: the
// structure sequence for "query", the relations for "decompose", and a view type for "edit" and
// "export". A null view_type leaves the key out altogether, so the executor's own default applies.
// The four returned pieces of state replace the sentence's, and the row count decides the
// confidence bookkeeping.
void NativeEngine::run_query_executor(const char* view_type, bool pass_sequence, bool pass_relations) {
    py::dict kwargs;
    kwargs["DbConnector_entity"] = sentence_.DbConnector_entity;
    kwargs["SRO_to_SVO_match_probability"] = SRO_to_SVO_match_probability_;
    kwargs["action_specifics"] = sentence_action_specifics_;
    kwargs["execute_vq_commands"] = sentence_.execute_vq_commands;
    kwargs["LLM_SmartDataLake"] = sentence_.LLM_SmartDataLake;
    kwargs["DF_DataLake"] = sentence_.DF_DataLake;
    if (pass_sequence) kwargs["SVO_structure_sequence"] = sentence_.SVO_structure_sequence;
    kwargs["vq_render_views_content"] = sentence_.vq_render_views_content;
    if (view_type != nullptr) kwargs["view_type"] = view_type;
    if (pass_relations) kwargs["schema_relations"] = sentence_.schema_relations;
    // Held in a local so that the schema object given to the executor is the same one later marked
    // unconfident and judged.
    py::object schemas = sentence_.SRO_sentence_schemas_for_one_sentence;
    auto ran = zv::from_sequence<QueryCommandResult>(
        executor("execute_query_type_commands")(sentence_.self, sentence_.entity, sentence_action_to_execute_, schemas,
                                                sentence_.sentence_text, sentence_.sentence_doc_as_html, **kwargs));
    sentence_.sentence_doc_as_html = ran.sentence_doc_as_html;
    sentence_.LLM_SmartDataLake = ran.LLM_SmartDataLake;
    sentence_.DF_DataLake = ran.DF_DataLake;
    sentence_.vq_render_views_content = ran.vq_render_views_content;
    py::object row_count = ran.row_count;
    // Nothing ran although commands were to be run: the answers recorded for
    // these schemas before the run would otherwise keep their confidence.
    if (row_count.is_none() && zv::truthy(sentence_.execute_vq_commands)) mark_recorded_answers_unconfident(schemas);
    // Called with a None row count as well; in that case the note records nothing.
    _note_query_action_result(row_count, schemas);
}

// A None row count means no SQL ran, so none of the three flags change. A positive count sets the
// rows flag, while zero rows counts as untrusted unless the action is "query" and the
// trustworthiness check accepts this match probability and these schemas. For example, an "export"
// returning 0 rows always sets the untrusted flag. The flags are only ever set, never cleared, so
// they add up over every entry of the call for judge_outcome.
void NativeEngine::_note_query_action_result(py::handle this_query_action_row_count,
                                             py::handle executed_SRO_sentence_schemas) {
    if (this_query_action_row_count.is_none()) return;
    any_query_action_ran_sql_ = true;
    if (zv::gt(this_query_action_row_count, py::int_(0))) {
        any_query_action_returned_rows_ = true;
        return;
    }
    if (is_text(sentence_action_to_execute_, "query") &&
        zv::truthy(call("native_zero_row_result_is_trustworthy", SRO_to_SVO_match_probability_,
                        executed_SRO_sentence_schemas))) {
        return;
    }
    any_empty_query_result_not_trusted_ = true;
}

// Runs one action entry. The entry's schemas, action, specifics, structures and
// deterministic-first flag are loaded into the engine first, so every step below reads this
// entry's context. Insert and prepare return untouched here, because carry_out_insert handles them
// after all entries have run, using the action left by the last entry. Agentic and
// prior-conversation actions, and a None action, have no native step at all.
void NativeEngine::dispatch(const ActionEntry& entry) {
    sentence_.SRO_sentence_schemas_for_one_sentence = entry.schemas;
    sentence_action_to_execute_ = entry.action;
    sentence_action_specifics_ = entry.specifics;
    current_structures_ = entry.structures;
    current_deterministic_first_ = entry.deterministic_first;
    if (sentence_action_to_execute_.is_none() ||
        is_one_of(sentence_action_to_execute_,
                  {"insert", "prepare", "agentic_action", "from_prior_conversation_responses_action"})) {
        return;
    }
    // Each row in turn, for the action as it stands when the row is reached:
    // a row may hand the rows after it another action (an "include" the
    // previous sentence's, an apply option the one it applies to, a "perform"
    // its fallback). A row naming no action is tried for every action.
    using Step = void (*)(NativeEngine&);
    struct Row {
        std::array<const char*, 3> actions;
        Step step;
    };
    // Table order matters. The "include" row and the unnamed apply-option row may change the
    // action before the action rows are reached. For example, an "include" after a "chart"
    // sentence becomes "chart" and then runs the chart row. A fallback from "perform" can only
    // reach "play" or "tivrane", the rows listed after it.
    static constexpr Row rows[] = {
        {{"connect"}, [](NativeEngine& e) { e.execute_connect(); }},
        {{"disconnect"}, [](NativeEngine& e) { e.execute_disconnect(); }},
        {{"include"}, [](NativeEngine& e) { e.take_included_action(); }},
        {{}, [](NativeEngine& e) { e.take_apply_option_action(); }},
        {{"query"}, [](NativeEngine& e) { e.run_query_executor(nullptr, true, false); }},
        {{"include", "learn", "delimit"}, [](NativeEngine& e) { e.execute_include_learn_delimit(); }},
        {{"edit"}, [](NativeEngine& e) { e.run_query_executor("editable-table", false, false); }},
        {{"import"}, [](NativeEngine& e) { e.execute_import(); }},
        {{"export"}, [](NativeEngine& e) { e.run_query_executor("csvexport", false, false); }},
        {{"chart", "card", "summarize"}, [](NativeEngine& e) { e.run_query_executor(nullptr, false, false); }},
        {{"decompose"}, [](NativeEngine& e) { e.run_query_executor(nullptr, false, true); }},
        {{"explain"}, [](NativeEngine& e) { e.execute_explain(); }},
        {{"perform"}, [](NativeEngine& e) { e.execute_perform(); }},
        {{"play"}, [](NativeEngine& e) { e.execute_play(); }},
        {{"tivrane"}, [](NativeEngine& e) { e.execute_tivrane(); }},
    };
    // Every row is checked, so one entry may run several steps. An "include" whose previous
    // sentence has no falsy-free schema list keeps its action and runs both the take-included step
    // and the include/learn/delimit executor.
    for (const Row& row : rows) {
        if (row.actions[0] == nullptr || names_action(row.actions, sentence_action_to_execute_)) row.step(*this);
    }
}

// A specific whose lowercase text equals the literal checked below selects the engine's own store
// instead of an external database. Any other connect goes to the host's connect executor with
// execute_vq_commands forced to true, whatever the sentence's own setting.
void NativeEngine::execute_connect() {
    bool own_database = false;
    // Each specific must offer a lower() method; the loop stops at the first match.
    for (py::handle specific : sentence_action_specifics_) {
        if (zv::eq(zv::call_method(specific, ZV_TEXT("lower")), ZV_TEXT("pelterwick"))) {
            own_database = true;
            break;
        }
    }
    if (own_database) {
        sentence_.sentence_executable_command_type = global("native_data_access_dialect");
        switch_to_own_store();
        return;
    }
    auto connected = zv::from_sequence<ConnectCommandResult>(executor("execute_connect_to_db_type_commands")(
        sentence_.self, sentence_.entity, sentence_action_to_execute_, current_structures_,
        sentence_.sentence_doc_as_html, sentence_.sentence_text, sentence_.locale,
        "action_specifics"_a = sentence_action_specifics_, "execute_vq_commands"_a = true));
    // The connector and the document are overwritten even when the connect fails. The command type
    // and the schemas change only when a connector comes back truthy, so a failed connect keeps
    // the schemas that were already loaded.
    sentence_.DbConnector_entity = connected.DbConnector_entity;
    sentence_.sentence_doc_as_html = connected.sentence_doc_as_html;
    if (zv::truthy(connected.DbConnector_entity)) {
        sentence_.sentence_executable_command_type = py::str("SQL");
        sentence_.schema_entity_types = connected.schema_entity_types;
        sentence_.schema_entity_attributes = connected.schema_entity_attributes;
        sentence_.schema_relations = connected.schema_relations;
    }
}

// Clearing the connector before reloading makes later query parses and executors see no external
// database, and the schemas come from the engine's own store again.
void NativeEngine::execute_disconnect() {
    sentence_.DbConnector_entity = py::none();
    sentence_.sentence_executable_command_type = global("native_data_access_dialect");
    switch_to_own_store();
}

// Adopts the action of the most recent earlier sentence, as stored on its first schema. With no
// earlier sentences, or with a falsy last entry, the action stays "include".
void NativeEngine::take_included_action() {
    py::object all_ask = sentence_.SRO_sentence_schemas_in_all_ask_sentences;
    if (py::len(all_ask) == 0) return;
    py::object previous = last_item(all_ask);
    if (zv::truthy(previous)) sentence_action_to_execute_ = previous[py::int_(0)].attr("sentence_action_to_execute");
}

// Runs for every action, because its row names none; anything that is not an apply-option action
// returns straight away. An apply option takes the previous sentence's action when that sentence
// has a populated schema, and otherwise takes the fallback action.
void NativeEngine::take_apply_option_action() {
    py::object apply_options = global("apply_options");
    if (!zv::truthy(apply_options.attr("is_apply_option_action")(sentence_action_to_execute_))) return;
    py::object all_ask = sentence_.SRO_sentence_schemas_in_all_ask_sentences;
    py::object previous = py::len(all_ask) > 0 ? last_item(all_ask) : py::object(py::list());
    sentence_action_to_execute_ = zv::truthy(call("identify_a_populated_SRO_sentence_schema", previous))
                                      ? py::object(previous[py::int_(0)].attr("sentence_action_to_execute"))
                                      : py::object(apply_options.attr("APPLY_FALLBACK_ACTION"));
    // These are the entry's own schema objects, as loaded by dispatch, so the new action is
    // written onto the schemas that were already recorded for this entry.
    for (py::handle schema : sentence_.SRO_sentence_schemas_for_one_sentence) {
        schema.attr("sentence_action_to_execute") = sentence_action_to_execute_;
    }
}

// Include, learn and delimit all run the plain query executor first. Only "delimit" then extends
// the chat's delimit list in place with this sentence's sub-sentence structures and the current
// colloquial structures. Later parses and tivrane commands receive that same list object, so they
// see these additions.
void NativeEngine::execute_include_learn_delimit() {
    run_query_executor(nullptr, false, false);
    if (!is_text(sentence_action_to_execute_, "delimit")) return;
    py::object delimit = delimit_list();
    delimit.attr("extend")(sentence_.SVO_sub_sentences_structures_in_a_sentence);
    delimit.attr("extend")(global("colloquial_terms").attr("current_colloquial_SVO_structures")());
    py::str rule(std::string(95, '_'));
    log(1, rule);
    log(1, "SVO_sub_sentences_structures_to_append_to_sentences:");
    log(1, delimit);
    log(1, rule);
}

// The row limit comes from the entity itself, not from the sentence, and the two data lakes are
// threaded through and replaced by what the executor returns.
void NativeEngine::execute_import() {
    auto imported = zv::from_sequence<ImportCommandResult>(executor("execute_import_type_commands")(
        sentence_.self, sentence_.entity, sentence_action_to_execute_, sentence_.sentence_text,
        sentence_.sentence_doc_as_html, "action_specifics"_a = sentence_action_specifics_,
        "execute_vq_commands"_a = sentence_.execute_vq_commands, "results_row_limit"_a = sentence_.entity.attr("row_limit"),
        "LLM_SmartDataLake"_a = sentence_.LLM_SmartDataLake, "DF_DataLake"_a = sentence_.DF_DataLake));
    sentence_.sentence_doc_as_html = imported.sentence_doc_as_html;
    sentence_.LLM_SmartDataLake = imported.LLM_SmartDataLake;
    sentence_.DF_DataLake = imported.DF_DataLake;
}

void NativeEngine::execute_explain() {
    // Nothing is produced unless the commands are both executed and rendered.
    if (!zv::truthy(sentence_.execute_vq_commands) || !zv::truthy(sentence_.render_vq_commands_results)) return;
    py::object info = executor("execute_info_type_commands")(
        sentence_.self, sentence_.entity, sentence_.sentence_text, sentence_action_specifics_, objects_,
        sentence_.schema_entity_types, sentence_.schema_relations, sentence_.schema_entity_attributes,
        sentence_.synonyms_df, "execute_vq_commands"_a = sentence_.execute_vq_commands,
        "sentence_executable_command_type"_a = sentence_.sentence_executable_command_type,
        "sentence_text"_a = sentence_.sentence_text);
    // A falsy info result, such as None or an empty text, adds no view.
    if (!zv::truthy(info)) return;
    sentence_.vq_render_views_content = call(
        "vq_append_view_content", sentence_.vq_render_views_content, "sentence_ask_text"_a = sentence_ask_text(),
        "element_to_render_as_view"_a = call("vq_reformat_content_as_html", info),
        "maximum_columns_per_row"_a = sentence_.entity.attr("maximum_chart_columns"));
}

// The deterministic-first flag of the entry is sent as always_fall_back_to_agentic_action. When a
// fallback action comes back, it replaces the current action and the answered flag is set from
// has_answer. Without a fallback, the answered flag keeps whatever value it had.
void NativeEngine::execute_perform() {
    auto performed = zv::from_sequence<PerformCommandResult>(executor("execute_perform_type_commands")(
        sentence_.self, sentence_.entity, sentence_action_to_execute_, sentence_.SRO_sentence_schemas_for_one_sentence,
        sentence_.sentence_text, sentence_.sentence_doc_as_html, "schema_entity_types"_a = sentence_.schema_entity_types,
        "schema_entity_attributes"_a = sentence_.schema_entity_attributes,
        "schema_relations"_a = sentence_.schema_relations, "synonyms_df"_a = sentence_.synonyms_df,
        "sentence_executable_command_type"_a = sentence_.sentence_executable_command_type,
        "locale"_a = sentence_.locale, "action_specifics"_a = sentence_action_specifics_,
        "execute_vq_commands"_a = sentence_.execute_vq_commands, "LLM_SmartDataLake"_a = sentence_.LLM_SmartDataLake,
        "DF_DataLake"_a = sentence_.DF_DataLake, "SVO_structure_sequence"_a = sentence_.SVO_structure_sequence,
        "vq_render_views_content"_a = sentence_.vq_render_views_content,
        "always_fall_back_to_agentic_action"_a = py::bool_(current_deterministic_first_)));
    sentence_.sentence_doc_as_html = performed.sentence_doc_as_html;
    sentence_.LLM_SmartDataLake = performed.LLM_SmartDataLake;
    sentence_.DF_DataLake = performed.DF_DataLake;
    sentence_.vq_render_views_content = performed.vq_render_views_content;
    if (!performed.fallback_action.is_none()) {
        sentence_action_to_execute_ = performed.fallback_action;
        sentence_ask_successfully_answered_ = zv::truthy(performed.has_answer);
    }
}

void NativeEngine::execute_play() {
    // Builds the command text from the objects of the sub-sentence, for example objects ["a", "b"]
    // give "play a,b". Each object must be a string for join to accept it.
    py::object command = zv::plus(ZV_TEXT("play "), py::str(",").attr("join")(objects_));
    py::object info = executor("execute_info_type_commands")(
        sentence_.self, sentence_.entity, command, sentence_action_specifics_, objects_, sentence_.schema_entity_types,
        sentence_.schema_relations, sentence_.schema_entity_attributes,
        "execute_vq_commands"_a = sentence_.execute_vq_commands,
        "sentence_executable_command_type"_a = sentence_.sentence_executable_command_type,
        "synonyms_df"_a = sentence_.synonyms_df);
    // The executor has already run by this point, with the flag passed along; the flag only gates
    // the rendering that follows.
    if (!zv::truthy(sentence_.execute_vq_commands)) return;
    bool render = zv::truthy(sentence_.render_vq_commands_results);
    // Shown in the answer's table already when the table shows contents.
    if (!render || zv::truthy(sentence_.show_answer_contents_in_a_table)) return;
    call("render_results_header", sentence_.self, sentence_.entity, sentence_.sentence_text);
    // The play result is framed by a header and a footer and added to the engine's own view
    // content, not to the ask's view list.
    view_content_ = zv::plus(view_content_, info);
    call("render_results_details_footer", sentence_.self);
}

void NativeEngine::execute_tivrane() {
    auto commanded = zv::from_sequence<TivraneCommandResult>(executor("execute_tivrane_type_commands")(
        sentence_.self, sentence_.entity, sentence_action_to_execute_,
        sentence_.SVO_sub_sentences_structures_in_a_sentence, sentence_.SRO_sentence_schemas_for_one_sentence,
        sentence_.sentence_text, sentence_.sentence_doc_as_html, sentence_.schema_entity_types,
        sentence_.schema_entity_attributes, sentence_.schema_relations, sentence_.synonyms_df,
        "SVO_sub_sentences_structures_to_append_to_sentences"_a = delimit_list(),
        "DbConnector_entity"_a = sentence_.DbConnector_entity,
        "sentence_action_specifics"_a = sentence_action_specifics_,
        "execute_vq_commands"_a = sentence_.execute_vq_commands, "LLM_SmartDataLake"_a = sentence_.LLM_SmartDataLake,
        "DF_DataLake"_a = sentence_.DF_DataLake, "SVO_structure_sequence"_a = sentence_.SVO_structure_sequence));
    sentence_.sentence_doc_as_html = commanded.sentence_doc_as_html;
    sentence_.LLM_SmartDataLake = commanded.LLM_SmartDataLake;
    sentence_.DF_DataLake = commanded.DF_DataLake;
    sentence_.SRO_sentence_schemas_for_multiple_sentences = commanded.SRO_sentence_schemas_for_multiple_sentences;
    // A 90-underscore rule frames the log block, with blank lines above and below it.
    py::str rule(std::string(90, '_'));
    log(1, "");
    log(1, rule);
    log(1, "SRO_sentence_schemas_for_multiple_sentences:");
    log(1, sentence_.SRO_sentence_schemas_for_multiple_sentences);
    log(1, rule);
    log(1, "");
}

// Only acts when the action left by the last dispatched entry is insert or prepare. "prepare" runs
// the same path but passes execute_insert_command as false, so the command is shown and the
// relations are reported without anything being written. Nothing happens for any schema while
// execution is off or the insert command is None or empty.
void NativeEngine::carry_out_insert() {
    if (!is_one_of(sentence_action_to_execute_, {"insert", "prepare"})) return;
    bool prepare = is_text(sentence_action_to_execute_, "prepare");
    for (py::handle schema_SO_to_insert : schema_SOs_to_insert_) {
        if (!zv::truthy(sentence_.execute_vq_commands) || executable_insert_command_.is_none() ||
            zv::eq(executable_insert_command_, ZV_TEXT(""))) {
            continue;
        }
        // The command carries the user's values: shown as text, never as markup.
        sentence_.sentence_doc_as_html = zv::plus(sentence_.sentence_doc_as_html,
                                          zv::plus(ZV_TEXT("<br>"), html_escape(executable_insert_command_)));
        sentence_.sentence_doc_as_html = zv::plus(sentence_.sentence_doc_as_html,
                                          zv::plus(ZV_TEXT("<br>"), call("vq_pretty_df", required_possible_relations_)));
        // The returned required relations replace the stored frame, so the next schema object in
        // the loop starts from the updated relations.
        RelationsForInsert relations = obtain_required_possible_relation_for_insert(
            required_possible_relations_, required_possible_relations_with_entity_names_);
        required_possible_relations_ = relations.required_possible_relations;
        py::object insert_command_rset = py::none();
        // The insert runs only when every mandatory relation is fulfilled. Otherwise the report
        // receives a None result set, which it renders together with the unfulfilled lists.
        if (py::len(relations.unfulfilled_mandatory_required_possible_relations) == 0) {
            insert_command_rset = executor("execute_insert_type_commands")(
                sentence_.self, sentence_.entity, executable_insert_command_, sentence_.sentence_text, sentence_.sentence_doc_as_html,
                "execute_insert_command"_a = prepare ? py::bool_(false) : py::bool_(zv::truthy(sentence_.execute_vq_commands)),
                "vq_render_views_content"_a = sentence_.vq_render_views_content);
        }
        py::object report = render_required_possible_relations_fulfillment(
            relations.fulfilled_possible_relations, insert_command_rset, relations.required_possible_relations,
            py::reinterpret_borrow<py::object>(schema_SO_to_insert), sentence_.self,
            relations.unfulfilled_mandatory_required_possible_relations,
            relations.unfulfilled_required_possible_relations);
        view_content_ = zv::plus(view_content_, report);
        // The report goes to the ask's views like every other answer; the
        // engine's own text alone never reaches them.
        sentence_.vq_render_views_content = call("vq_append_view_content", sentence_.vq_render_views_content,
                                           "sentence_ask_text"_a = sentence_ask_text(),
                                           "element_to_render_as_view"_a = report,
                                           "maximum_columns_per_row"_a = sentence_.entity.attr("maximum_chart_columns"));
    }
}

// A None action is never counted as answered. An answered flag already set by reuse or by a
// perform fallback is kept as it is. Otherwise every action except agentic_action, create and edit
// counts as answered.
void NativeEngine::judge_outcome() {
    if (sentence_action_to_execute_.is_none()) {
        sentence_ask_successfully_answered_ = false;
    } else if (!sentence_ask_successfully_answered_) {
        sentence_ask_successfully_answered_ =
            !is_one_of(sentence_action_to_execute_, {"agentic_action", "create", "edit"});
    }
    // SQL that ran but returned rows nowhere, with at least one untrusted empty result, withdraws
    // the answer. For example, one query with 0 untrusted rows plus one with 5 rows keeps the
    // answer, because rows came back.
    if (sentence_ask_successfully_answered_ && any_query_action_ran_sql_ && !any_query_action_returned_rows_ &&
        any_empty_query_result_not_trusted_) {
        sentence_ask_successfully_answered_ = false;
    }
    // This is true only if at least one query ran SQL and none of them returned rows, so an ask
    // that ran no SQL reports false.
    all_query_actions_returned_no_rows_ = any_query_action_ran_sql_ && !any_query_action_returned_rows_;
}

}  // namespace ar
