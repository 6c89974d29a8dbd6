// Phase 2 of a native engine call: every action entry through the host's
// executors, the insert the sentence asked for, and the call's outcome.
#include "ask_responder/routing/native_engine.hpp"

#include "ask_responder/routing/insert_prerequisites.hpp"
#include "ask_responder/routing/routing_support.hpp"

#include <string>

namespace ar {

using namespace routing;

namespace {

py::object executor(const char* name) { return global(name); }

py::object html_escape(py::handle text) {
    return zv::lib::html_escape()(py::str(text));
}

}  // namespace

void NativeEngine::switch_to_own_store() {
    auto [types, attributes, relations] = unpack<3>(global("initialize_SRO_schema")
                                                        .attr("initialize_SRO_schema_data_model_in_memory_db")(
                                                            in_.self, in_.entity, in_.redis_db));
    in_.schema_entity_types = types;
    in_.schema_entity_attributes = attributes;
    in_.schema_relations = relations;
}

void NativeEngine::run_query_executor(const char* view_type, bool pass_sequence, bool pass_relations) {
    py::dict kwargs;
    kwargs["DbConnector_entity"] = in_.DbConnector_entity;
    kwargs["SRO_to_SVO_match_probability"] = SRO_to_SVO_match_probability_;
    kwargs["action_specifics"] = sentence_action_specifics_;
    kwargs["execute_vq_commands"] = in_.execute_vq_commands;
    kwargs["LLM_SmartDataLake"] = in_.LLM_SmartDataLake;
    kwargs["DF_DataLake"] = in_.DF_DataLake;
    if (pass_sequence) kwargs["SVO_structure_sequence"] = in_.SVO_structure_sequence;
    kwargs["vq_render_views_content"] = in_.vq_render_views_content;
    if (view_type != nullptr) kwargs["view_type"] = view_type;
    if (pass_relations) kwargs["schema_relations"] = in_.schema_relations;
    py::object schemas = in_.SRO_sentence_schemas_for_one_sentence;
    auto [doc, lake, df_lake, views, row_count] =
        unpack<5>(executor("execute_query_type_commands")(in_.self, in_.entity, sentence_action_to_execute_, schemas,
                                                          in_.sentence_text, in_.sentence_doc_as_html, **kwargs));
    in_.sentence_doc_as_html = doc;
    in_.LLM_SmartDataLake = lake;
    in_.DF_DataLake = df_lake;
    in_.vq_render_views_content = views;
    // Nothing ran although commands were to be run: the answers recorded for
    // these schemas before the run would otherwise keep their confidence.
    if (row_count.is_none() && zv::truthy(in_.execute_vq_commands)) mark_recorded_answers_unconfident(schemas);
    _note_query_action_result(row_count, schemas);
}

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

void NativeEngine::dispatch(const ActionEntry& entry) {
    in_.SRO_sentence_schemas_for_one_sentence = entry.schemas;
    sentence_action_to_execute_ = entry.action;
    sentence_action_specifics_ = entry.specifics;
    current_structures_ = entry.structures;
    current_deterministic_first_ = entry.deterministic_first;
    if (sentence_action_to_execute_.is_none() ||
        is_one_of(sentence_action_to_execute_,
                  {"insert", "prepare", "agentic_action", "from_prior_conversation_responses_action"})) {
        return;
    }
    py::object& action = sentence_action_to_execute_;
    py::object all_ask = in_.SRO_sentence_schemas_in_all_ask_sentences;

    if (is_text(action, "connect")) {
        bool own_database = false;
        for (py::handle specific : sentence_action_specifics_) {
            if (zv::eq(zv::call_method(specific, ZV_TEXT("lower")), ZV_TEXT("pelterwick"))) {
                own_database = true;
                break;
            }
        }
        if (own_database) {
            in_.sentence_executable_command_type = global("native_data_access_dialect");
            switch_to_own_store();
        } else {
            auto [connector, types, attributes, relations, doc] = unpack<5>(executor(
                "execute_connect_to_db_type_commands")(in_.self, in_.entity, action, current_structures_,
                                                       in_.sentence_doc_as_html, in_.sentence_text, in_.locale,
                                                       "action_specifics"_a = sentence_action_specifics_,
                                                       "execute_vq_commands"_a = true));
            in_.DbConnector_entity = connector;
            in_.sentence_doc_as_html = doc;
            if (zv::truthy(connector)) {
                in_.sentence_executable_command_type = py::str("SQL");
                in_.schema_entity_types = types;
                in_.schema_entity_attributes = attributes;
                in_.schema_relations = relations;
            }
        }
    }
    if (is_text(action, "disconnect")) {
        in_.DbConnector_entity = py::none();
        in_.sentence_executable_command_type = global("native_data_access_dialect");
        switch_to_own_store();
    }
    if (is_text(action, "include") && py::len(all_ask) > 0) {
        py::object previous = last_item(all_ask);
        if (zv::truthy(previous)) action = previous[py::int_(0)].attr("sentence_action_to_execute");
    }
    py::object apply_options = global("apply_options");
    if (zv::truthy(apply_options.attr("is_apply_option_action")(action))) {
        py::object previous = py::len(all_ask) > 0 ? last_item(all_ask) : py::object(py::list());
        action = zv::truthy(call("identify_a_populated_SRO_sentence_schema", previous))
                     ? py::object(previous[py::int_(0)].attr("sentence_action_to_execute"))
                     : py::object(apply_options.attr("APPLY_FALLBACK_ACTION"));
        for (py::handle schema : in_.SRO_sentence_schemas_for_one_sentence) {
            schema.attr("sentence_action_to_execute") = action;
        }
    }
    if (is_text(action, "query")) run_query_executor(nullptr, true, false);
    if (is_one_of(action, {"include", "learn", "delimit"})) {
        run_query_executor(nullptr, false, false);
        if (is_text(action, "delimit")) {
            py::object delimit = delimit_list();
            delimit.attr("extend")(in_.SVO_sub_sentences_structures_in_a_sentence);
            delimit.attr("extend")(global("colloquial_terms").attr("current_colloquial_SVO_structures")());
            py::str rule(std::string(95, '_'));
            log(1, rule);
            log(1, "SVO_sub_sentences_structures_to_append_to_sentences:");
            log(1, delimit);
            log(1, rule);
        }
    }
    if (is_text(action, "edit")) run_query_executor("editable-table", false, false);
    if (is_text(action, "import")) {
        auto [doc, lake, df_lake] = unpack<3>(executor("execute_import_type_commands")(
            in_.self, in_.entity, action, in_.sentence_text, in_.sentence_doc_as_html,
            "action_specifics"_a = sentence_action_specifics_, "execute_vq_commands"_a = in_.execute_vq_commands,
            "results_row_limit"_a = in_.entity.attr("row_limit"), "LLM_SmartDataLake"_a = in_.LLM_SmartDataLake,
            "DF_DataLake"_a = in_.DF_DataLake));
        in_.sentence_doc_as_html = doc;
        in_.LLM_SmartDataLake = lake;
        in_.DF_DataLake = df_lake;
    }
    if (is_text(action, "export")) run_query_executor("csvexport", false, false);
    if (is_one_of(action, {"chart", "card", "summarize"})) run_query_executor(nullptr, false, false);
    if (is_text(action, "decompose")) run_query_executor(nullptr, false, true);
    if (is_text(action, "explain") && zv::truthy(in_.execute_vq_commands) &&
        zv::truthy(in_.render_vq_commands_results)) {
        py::object info = executor("execute_info_type_commands")(
            in_.self, in_.entity, in_.sentence_text, sentence_action_specifics_, objects_, in_.schema_entity_types,
            in_.schema_relations, in_.schema_entity_attributes, in_.synonyms_df,
            "execute_vq_commands"_a = in_.execute_vq_commands,
            "sentence_executable_command_type"_a = in_.sentence_executable_command_type,
            "sentence_text"_a = in_.sentence_text);
        if (zv::truthy(info)) {
            in_.vq_render_views_content = call(
                "vq_append_view_content", in_.vq_render_views_content, "sentence_ask_text"_a = sentence_ask_text(),
                "element_to_render_as_view"_a = call("vq_reformat_content_as_html", info),
                "maximum_columns_per_row"_a = in_.entity.attr("maximum_chart_columns"));
        }
    }
    if (is_text(action, "perform")) {
        auto [answer_dict, has_answer, fallback_action, doc, lake, df_lake, views] = unpack<7>(executor(
            "execute_perform_type_commands")(
            in_.self, in_.entity, action, in_.SRO_sentence_schemas_for_one_sentence, in_.sentence_text,
            in_.sentence_doc_as_html, "schema_entity_types"_a = in_.schema_entity_types,
            "schema_entity_attributes"_a = in_.schema_entity_attributes, "schema_relations"_a = in_.schema_relations,
            "synonyms_df"_a = in_.synonyms_df, "sentence_executable_command_type"_a = in_.sentence_executable_command_type,
            "locale"_a = in_.locale, "action_specifics"_a = sentence_action_specifics_,
            "execute_vq_commands"_a = in_.execute_vq_commands, "LLM_SmartDataLake"_a = in_.LLM_SmartDataLake,
            "DF_DataLake"_a = in_.DF_DataLake, "SVO_structure_sequence"_a = in_.SVO_structure_sequence,
            "vq_render_views_content"_a = in_.vq_render_views_content,
            "always_fall_back_to_agentic_action"_a = py::bool_(current_deterministic_first_)));
        (void)answer_dict;
        in_.sentence_doc_as_html = doc;
        in_.LLM_SmartDataLake = lake;
        in_.DF_DataLake = df_lake;
        in_.vq_render_views_content = views;
        if (!fallback_action.is_none()) {
            action = fallback_action;
            sentence_ask_successfully_answered_ = zv::truthy(has_answer);
        }
    }
    if (is_text(action, "play")) {
        py::object command = zv::plus(ZV_TEXT("play "), py::str(",").attr("join")(objects_));
        py::object info = executor("execute_info_type_commands")(
            in_.self, in_.entity, command, sentence_action_specifics_, objects_, in_.schema_entity_types,
            in_.schema_relations, in_.schema_entity_attributes, "execute_vq_commands"_a = in_.execute_vq_commands,
            "sentence_executable_command_type"_a = in_.sentence_executable_command_type,
            "synonyms_df"_a = in_.synonyms_df);
        if (zv::truthy(in_.execute_vq_commands)) {
            bool render = zv::truthy(in_.render_vq_commands_results);
            if (render && zv::truthy(in_.show_answer_contents_in_a_table)) {
                // shown in the table already
            } else if (render) {
                call("render_results_header", in_.self, in_.entity, in_.sentence_text);
                view_content_ = zv::plus(view_content_, info);
                call("render_results_details_footer", in_.self);
            }
        }
    }
    if (is_text(action, "tivrane")) {
        auto [doc, lake, df_lake, multiple] = unpack<4>(executor("execute_tivrane_type_commands")(
            in_.self, in_.entity, action, in_.SVO_sub_sentences_structures_in_a_sentence,
            in_.SRO_sentence_schemas_for_one_sentence, in_.sentence_text, in_.sentence_doc_as_html,
            in_.schema_entity_types, in_.schema_entity_attributes, in_.schema_relations, in_.synonyms_df,
            "SVO_sub_sentences_structures_to_append_to_sentences"_a = delimit_list(),
            "DbConnector_entity"_a = in_.DbConnector_entity, "sentence_action_specifics"_a = sentence_action_specifics_,
            "execute_vq_commands"_a = in_.execute_vq_commands, "LLM_SmartDataLake"_a = in_.LLM_SmartDataLake,
            "DF_DataLake"_a = in_.DF_DataLake, "SVO_structure_sequence"_a = in_.SVO_structure_sequence));
        in_.sentence_doc_as_html = doc;
        in_.LLM_SmartDataLake = lake;
        in_.DF_DataLake = df_lake;
        in_.SRO_sentence_schemas_for_multiple_sentences = multiple;
        py::str rule(std::string(90, '_'));
        log(1, "");
        log(1, rule);
        log(1, "SRO_sentence_schemas_for_multiple_sentences:");
        log(1, in_.SRO_sentence_schemas_for_multiple_sentences);
        log(1, rule);
        log(1, "");
    }
}

void NativeEngine::carry_out_insert() {
    if (!is_one_of(sentence_action_to_execute_, {"insert", "prepare"})) return;
    bool prepare = is_text(sentence_action_to_execute_, "prepare");
    for (py::handle schema_SO_to_insert : schema_SOs_to_insert_) {
        if (!zv::truthy(in_.execute_vq_commands) || executable_insert_command_.is_none() ||
            zv::eq(executable_insert_command_, ZV_TEXT(""))) {
            continue;
        }
        // The command carries the user's values: shown as text, never as markup.
        in_.sentence_doc_as_html = zv::plus(in_.sentence_doc_as_html,
                                          zv::plus(ZV_TEXT("<br>"), html_escape(executable_insert_command_)));
        in_.sentence_doc_as_html = zv::plus(in_.sentence_doc_as_html,
                                          zv::plus(ZV_TEXT("<br>"), call("vq_pretty_df", required_possible_relations_)));
        auto [fulfilled, required, unfulfilled_mandatory, unfulfilled_optional] =
            unpack<4>(obtain_required_possible_relation_for_insert(required_possible_relations_,
                                                                   required_possible_relations_with_entity_names_));
        required_possible_relations_ = required;
        py::object insert_command_rset = py::none();
        if (py::len(unfulfilled_mandatory) == 0) {
            insert_command_rset = executor("execute_insert_type_commands")(
                in_.self, in_.entity, executable_insert_command_, in_.sentence_text, in_.sentence_doc_as_html,
                "execute_insert_command"_a = prepare ? py::bool_(false) : py::bool_(zv::truthy(in_.execute_vq_commands)),
                "vq_render_views_content"_a = in_.vq_render_views_content);
        }
        py::object report = render_required_possible_relations_fulfillment(
            fulfilled, insert_command_rset, required, py::reinterpret_borrow<py::object>(schema_SO_to_insert), in_.self,
            unfulfilled_mandatory, unfulfilled_optional);
        view_content_ = zv::plus(view_content_, report);
        // The report goes to the ask's views like every other answer; the
        // engine's own text alone never reaches them.
        in_.vq_render_views_content = call("vq_append_view_content", in_.vq_render_views_content,
                                           "sentence_ask_text"_a = sentence_ask_text(),
                                           "element_to_render_as_view"_a = report,
                                           "maximum_columns_per_row"_a = in_.entity.attr("maximum_chart_columns"));
    }
}

void NativeEngine::judge_outcome() {
    if (sentence_action_to_execute_.is_none()) {
        sentence_ask_successfully_answered_ = false;
    } else if (!sentence_ask_successfully_answered_) {
        sentence_ask_successfully_answered_ =
            !is_one_of(sentence_action_to_execute_, {"agentic_action", "create", "edit"});
    }
    if (sentence_ask_successfully_answered_ && any_query_action_ran_sql_ && !any_query_action_returned_rows_ &&
        any_empty_query_result_not_trusted_) {
        sentence_ask_successfully_answered_ = false;
    }
    all_query_actions_returned_no_rows_ = any_query_action_ran_sql_ && !any_query_action_returned_rows_;
}

}  // namespace ar
