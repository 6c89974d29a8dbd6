// Phase 1 of a native engine call: the sentence schemas of every main
// sub-sentence, each answerable one recorded, and the call's action entries.
#include "ask_responder/routing/native_engine.hpp"

#include "ask_responder/routing/action_determination.hpp"
#include "ask_responder/routing/routing_support.hpp"

#include <tuple>

namespace ar {

using namespace routing;

namespace {

// The host's connector lookup gives (connector, result set).
struct ConnectorLookup {
    // Only the connector is used; the result set is unpacked and then discarded.
    py::object DbConnector_entity, rset;
    auto items() { return std::tie(DbConnector_entity, rset); }
};

// The eid may be None, which happens when the previous schema lists no connector entities; the
// lookup decides what that returns.
py::object connector_by_eid(py::handle eid) {
    return zv::from_sequence<ConnectorLookup>(call("vq_obtain_db_connector_by_eid", eid)).DbConnector_entity;
}

}  // namespace


// Both relation frames are built up front, so the insert steps always have frames to work with,
// even when no insert was parsed.
NativeEngine::NativeEngine(SentenceState state) : sentence_(std::move(state)) {
    required_possible_relations_ = zv::lib::dataframe()();
    required_possible_relations_with_entity_names_ = zv::lib::dataframe()();
}

// Parsing and dispatch run first, then the insert, then the outcome judgement, and that order
// matters. carry_out_insert reads the action left by the last dispatched entry, and judge_outcome
// reads the flags that dispatch sets.
NativeEngineResult NativeEngine::parse_and_execute_actions_for_a_sentence_via_vq() {
    try {
        build_and_dispatch_action_entries();
    } catch (py::error_already_set&) {
        // The answers were recorded as if their commands would run; an error
        // that ends the call first (an executor's included) must not leave
        // them to be replayed as confident.
        mark_answers_of_undispatched_entries_unconfident();
        // The error is re-raised after the marking. Errors raised by carry_out_insert or
        // judge_outcome are not caught here.
        throw;
    }
    carry_out_insert();
    judge_outcome();
    return result();
}

// Main sub-sentences are the structures whose type contains "Sentence", and each one runs up to
// the next. For example, types [Sentence, Clause, Sentence, Clause, Clause] give positions [0, 2]
// and the slices [0, 1] and [2, 3, 4]. Structures before the first main one belong to no slice.
// When no structure qualifies, nothing is parsed and no entries are made.
void NativeEngine::build_and_dispatch_action_entries() {
    if (zv::truthy(sentence_.existing_SRO_sentence_schemas_in_one_sentence)) {
        use_stored_schemas();
    } else {
        py::list structures(sentence_.SVO_sub_sentences_structures_in_a_sentence);
        std::vector<std::size_t> main_positions;
        for (std::size_t p = 0; p < structures.size(); ++p) {
            if (zv::contains(structures[p].attr("type"), ZV_TEXT("Sentence"))) main_positions.push_back(p);
        }
        for (std::size_t i = 0; i < main_positions.size(); ++i) {
            std::size_t end = i + 1 < main_positions.size() ? main_positions[i + 1] : structures.size();
            py::list slice;
            for (std::size_t p = main_positions[i]; p < end; ++p) slice.append(structures[p]);
            process_main_sub_sentence(i, slice);
        }
    }
    // All sub-sentences are parsed before any entry is dispatched. The per-sub-sentence members,
    // objects_ among them, therefore hold the last sub-sentence's values while every entry runs.
    deduplicate_action_entries();
    for (const ActionEntry& entry : SRO_sentence_schemas_for_all_sentences_) {
        dispatch(entry);
        // The counter moves only after dispatch returns, so an entry whose dispatch throws is
        // still counted as undispatched when the answers are marked.
        ++dispatched_entries_;
    }
}

// Only the first stored schema is used. The entry carries no structures and is never
// deterministic-first, and no native answers are recorded for it.
void NativeEngine::use_stored_schemas() {
    py::object schema = sentence_.existing_SRO_sentence_schemas_in_one_sentence[py::int_(0)];
    sentence_action_to_execute_ = schema.attr("sentence_action_to_execute");
    sentence_action_specifics_ = schema.attr("sentence_action_specifics");
    py::list one;
    one.append(schema);
    sentence_.SRO_sentence_schemas_for_one_sentence = one;
    SRO_sentence_schemas_for_all_sentences_.push_back(
        {one, sentence_action_to_execute_, sentence_action_specifics_, py::list(), false});
}

// The mapper returns the schemas, a connector and a match probability, and all three overwrite the
// engine's state. The probability is later read when judging zero-row results. The applies
// argument is sent only when pass_applies is set, so the card re-parse leaves it to the mapper's
// default.
py::object NativeEngine::query_parse(py::handle slice, py::handle start_schemas, py::handle command_type,
                                     bool enforce_relations, py::handle main_sub_sentence_applies, bool pass_applies) {
    py::list reusable_actions;
    // These are the same two actions for which process_main_sub_sentence falls back to
    // reuse_earlier_schema_for.
    reusable_actions.append("chart");
    reusable_actions.append("summarize");
    py::dict kwargs;
    kwargs["locale"] = sentence_.entity.attr("nl_sentence_language");
    kwargs["sentence_text"] = sentence_.sentence_text;
    kwargs["sentence_executable_command_type"] = command_type;
    kwargs["SRO_sentence_schema_for_one_sentence_to_start_this_sentence_with"] = start_schemas;
    // The chat's delimit list itself: the conversion reads what earlier sentences delimited.
    kwargs["SVO_sub_sentences_structures_to_append_to_this_sentence"] = delimit_list();
    kwargs["colloquial_SVO_structures_for_this_sentence"] =
        global("colloquial_terms").attr("current_colloquial_SVO_structures")();
    kwargs["sentence_action_to_execute"] = sentence_action_to_execute_;
    kwargs["sentence_action_specifics"] = sentence_action_specifics_;
    kwargs["DbConnector_entity"] = sentence_.DbConnector_entity;
    kwargs["enforce_schema_relations_among_entity_types"] = py::bool_(enforce_relations);
    kwargs["actions_to_execute_able_to_reuse_previous_SRO_when_empty"] = reusable_actions;
    if (pass_applies) kwargs["main_sub_sentence_applies"] = main_sub_sentence_applies;
    py::object parse =
        global("sentence_mapper").attr("parse_SVO_structures_into_query_SRO_sentence_schemas_for_one_sentence");
    auto [schemas, connector, probability] =
        unpack<3>(parse(sentence_.self, sentence_.entity, slice, sentence_.schema_entity_types, sentence_.schema_entity_attributes,
                        sentence_.schema_relations, sentence_.synonyms_df, **kwargs));
    sentence_.SRO_sentence_schemas_for_one_sentence = schemas;
    sentence_.DbConnector_entity = connector;
    SRO_to_SVO_match_probability_ = probability;
    return schemas;
}

void NativeEngine::reuse_earlier_schema_for(py::handle current_specifics) {
    py::list earlier(sentence_.SRO_sentence_schemas_in_all_ask_sentences);
    // Walks earlier sentences from newest to oldest. For example, with three sentences k takes 2,
    // 1 and 0, and with none the body never runs.
    for (std::size_t k = earlier.size(); k-- > 0;) {
        for (py::handle schema : earlier[k]) {
            py::object command = schema.attr("sentence_executable_command");
            // Schemas whose executable command has fewer than two items are skipped.
            if (py::len(command) < 2) continue;
            // The first copy keeps the earlier sentence's text for composing the reused text; the
            // second copy receives the new text, action and specifics.
            py::object first_copy = schema.attr("copy")();
            py::object reused = first_copy.attr("copy")();
            reused.attr("nl_sentence_text") =
                call("compose_reused_db_query_text", sentence_.sentence_text, first_copy.attr("nl_sentence_text"));
            reused.attr("sentence_action_to_execute") = sentence_action_to_execute_;
            reused.attr("sentence_action_specifics") = current_specifics;
            py::list one;
            one.append(reused);
            sentence_.SRO_sentence_schemas_for_one_sentence = one;
            py::object eids = attr_or_none(first_copy, "sentence_db_connector_entities");
            if (!eids.is_none() && zv::truthy(eids)) {
                sentence_.DbConnector_entity = connector_by_eid(eids[py::int_(0)]);
            }
            // Only the first match is reused. If nothing matches, the schemas and the connector
            // stay as the failed parse left them.
            return;
        }
    }
}

void NativeEngine::insert_parse(const py::list& slice) {
    py::object sentence_mapper = global("sentence_mapper");
    py::object parse =
        sentence_mapper.attr("parse_SVO_structures_into_insert_SRO_sentence_schemas_for_one_sentence");
    try {
        auto [to_insert, command, required, required_named] = unpack<4>(
            parse(sentence_.self, sentence_.entity, slice, sentence_.schema_entity_types, sentence_.schema_entity_attributes,
                  sentence_.schema_relations, sentence_.synonyms_df, "sentence_text"_a = sentence_.sentence_text,
                  "sentence_action_to_execute"_a = sentence_action_to_execute_,
                  "execute_vq_commands"_a = sentence_.execute_vq_commands,
                  "LLM_SmartDataLake"_a = sentence_.LLM_SmartDataLake, "DF_DataLake"_a = sentence_.DF_DataLake));
        schema_SOs_to_insert_ = to_insert;
        executable_insert_command_ = command;
        required_possible_relations_ = required;
        required_possible_relations_with_entity_names_ = required_named;
    } catch (py::error_already_set& e) {
        // An insert the mapper refuses to write ends this sentence, not
        // the ask: the sentence says why nothing was added, and the
        // ask's other sentences are answered.
        if (!e.matches(sentence_mapper.attr("_InsertRefusedError"))) throw;
        // Any other error from the mapper propagates to the call. A refusal leaves the insert
        // fields as they were and adds a report made from the escaped error text.
        log(1, ZV_TEXT("The insert was refused:"), e.value());
        py::object report = py::str("<br><h4><i>") + call("_", ZV_TEXT("Nothing was added:")) +
                            py::str("</i> ") + zv::lib::html_escape()(py::str(e.value())) + py::str("</h4>");
        view_content_ = zv::plus(view_content_, report);
        sentence_.vq_render_views_content =
            call("vq_append_view_content", sentence_.vq_render_views_content,
                 "sentence_ask_text"_a = sentence_ask_text(), "element_to_render_as_view"_a = report,
                 "maximum_columns_per_row"_a = sentence_.entity.attr("maximum_chart_columns"));
    }
}

void NativeEngine::process_main_sub_sentence(std::size_t i, const py::list& main_slice) {
    // The slice shares the caller's list; the apply-verb rewrite builds a new list, so the
    // caller's slice is never edited.
    py::list slice = main_slice;
    py::object first = slice[0];

    // Appends this sub-sentence's index as two more decimal digits, for example a sequence of 3
    // with i 1 gives 301.
    sentence_.SVO_structure_sequence = zv::plus(sentence_.SVO_structure_sequence * py::int_(100), py::int_(i));

    py::object verbs = first.attr("verbs");
    // The verb is the lemma of the first verb token, or empty text when the structure has no
    // verbs.
    py::object verb = zv::truthy(verbs) ? py::object(first.attr("verb_tokens")[py::int_(0)].attr("lemma_"))
                                        : py::object(py::str(""));
    py::object objects = first.attr("objects");
    objects_ = zv::truthy(objects) ? objects : py::object(py::list());
    py::object modifiers = first.attr("object_modifiers");
    py::object object_modifiers = zv::truthy(modifiers) ? modifiers : py::object(py::list());

    DeterminedAction determined = late::determine_action_to_execute(verb, objects_, object_modifiers, sentence_.locale,
                                                                    "synonyms_df"_a = sentence_.synonyms_df);
    sentence_action_to_execute_ = determined.action_to_execute;
    sentence_action_specifics_ = determined.action_specifics;
    bool deterministic_first = zv::truthy(late::answers_agentic_action_deterministically_first(
        sentence_action_to_execute_, verb, sentence_.locale, sentence_.synonyms_df));
    // An agentic action that can first be answered deterministically runs as "perform", and the
    // flag travels with its entry so that execute_perform may fall back to the agents.
    if (deterministic_first) sentence_action_to_execute_ = py::str("perform");

    py::object all_ask = sentence_.SRO_sentence_schemas_in_all_ask_sentences;
    py::object start_schemas = py::list();
    // "include" starts from the latest earlier sentence's schemas, provided one exists.
    if (is_text(sentence_action_to_execute_, "include") && py::len(all_ask) >= 1) start_schemas = last_item(all_ask);

    py::object apply_options = global("apply_options");
    py::object main_sub_sentence_applies = py::none();
    // An apply option takes the option's applies value, and, for an apply verb, drops the option
    // objects from the first structure. It then starts from the previous populated schemas without
    // the option, with that sentence's first connector. Without such a sentence, the action is
    // left as it is and dispatch later switches it to the fallback.
    if (zv::truthy(apply_options.attr("is_apply_option_action")(sentence_action_to_execute_))) {
        main_sub_sentence_applies = apply_options.attr("APPLY_OPTION_OF_ACTION")[sentence_action_to_execute_];
        if (zv::truthy(apply_options.attr("is_apply_verb")(verb, sentence_.locale, sentence_.synonyms_df)) && slice.size() > 0) {
            py::list rewritten;
            rewritten.append(apply_options.attr("without_option_objects")(slice[0], sentence_action_to_execute_,
                                                                         sentence_.locale, sentence_.synonyms_df));
            for (std::size_t p = 1; p < slice.size(); ++p) rewritten.append(slice[p]);
            slice = rewritten;
        }
        py::object previous = py::len(all_ask) > 0 ? last_item(all_ask) : py::object(py::list());
        if (zv::truthy(call("identify_a_populated_SRO_sentence_schema", previous))) {
            start_schemas = apply_options.attr("previous_SRO_schemas_without_option")(
                previous, sentence_action_to_execute_, sentence_.locale, sentence_.synonyms_df);
            py::object eids = attr_or_none(previous[py::int_(0)], "sentence_db_connector_entities");
            py::object first_eid = (!eids.is_none() && zv::truthy(eids)) ? py::object(eids[py::int_(0)]) : py::none();
            sentence_.DbConnector_entity = connector_by_eid(first_eid);
        } else {
            log(1, py::str("'{}': there is no previous sentence to apply it to; answering it as a '{}'.")
                       .format(sentence_action_to_execute_, apply_options.attr("APPLY_FALLBACK_ACTION")));
        }
    }

    // With parsing off, or for an action with no native parse, the sub-sentence adds no entry.
    if (!zv::truthy(sentence_.parse_vq_commands)) return;
    if (sentence_action_to_execute_.is_none() ||
        is_one_of(sentence_action_to_execute_, {"agentic_action", "from_prior_conversation_responses_action"})) {
        return;
    }

    py::object reporting = confidence_reporting();
    reporting.attr("log_answering_method_attempt")(reporting.attr("METHOD_NATIVE_SVO_SRO"), sentence_.sentence_text);

    if (is_one_of(sentence_action_to_execute_, {"insert", "prepare"})) {
        insert_parse(slice);
    } else {
        bool perform = is_text(sentence_action_to_execute_, "perform");
        // "perform" parses without enforcing schema relations among entity types; every other
        // action enforces them.
        query_parse(slice, start_schemas, sentence_.sentence_executable_command_type, !perform, main_sub_sentence_applies,
                    true);
        bool populated = zv::truthy(call("identify_a_populated_SRO_sentence_schema", sentence_.SRO_sentence_schemas_for_one_sentence));
        // An unpopulated parse drops the action to None unless a chart or summary can reuse an
        // earlier query. A successful reuse counts as answered before anything runs.
        if (!populated && !perform) {
            if (is_one_of(sentence_action_to_execute_, {"chart", "summarize"})) {
                reuse_earlier_schema_for(sentence_action_specifics_);
                if (zv::truthy(call("identify_a_populated_SRO_sentence_schema", sentence_.SRO_sentence_schemas_for_one_sentence))) {
                    sentence_ask_successfully_answered_ = true;
                } else {
                    sentence_action_to_execute_ = py::none();
                }
            } else {
                sentence_action_to_execute_ = py::none();
            }
        }
        if (is_text(sentence_action_to_execute_, "card")) {
            // Cards are parsed a second time as SQL with relations enforced. The entry added below
            // for the same schemas, action and specifics has the same dedup key, so it is dropped.
            query_parse(slice, start_schemas, ZV_TEXT("SQL"), true, py::none(), false);
            SRO_sentence_schemas_for_all_sentences_.push_back({sentence_.SRO_sentence_schemas_for_one_sentence,
                                                               sentence_action_to_execute_, sentence_action_specifics_,
                                                               slice, deterministic_first});
        }
    }

    // "perform" gets an entry even with unpopulated schemas, because its executor may still fall
    // back.
    if (zv::truthy(call("identify_a_populated_SRO_sentence_schema", sentence_.SRO_sentence_schemas_for_one_sentence)) ||
        is_text(sentence_action_to_execute_, "perform")) {
        record_native_answers();
        // The entry carries the deterministic-first flag, so that a "perform"
        // that came from an agentic action may fall back to the agents.
        SRO_sentence_schemas_for_all_sentences_.push_back({sentence_.SRO_sentence_schemas_for_one_sentence,
                                                           sentence_action_to_execute_, sentence_action_specifics_,
                                                           slice, deterministic_first});
    }
}

// Entries match when their schemas' commands, taken in order with a missing command counted as
// None, their action and their specifics are all equal. Falsy specifics become an empty tuple, so
// None and [] compare as the same.
py::tuple NativeEngine::_dedup_key_for_SRO_sentence_schemas_tuple(const ActionEntry& entry) {
    py::list commands;
    for (py::handle schema : entry.schemas) commands.append(attr_or_none(schema, "sentence_executable_command"));
    py::object specifics = zv::truthy(entry.specifics) ? py::object(py::tuple(entry.specifics)) : py::tuple();
    return py::make_tuple(py::tuple(commands), entry.action, specifics);
}

// Keeps the first entry for each key and preserves the original order, for example chart, query,
// chart with equal keys become chart, query.
void NativeEngine::deduplicate_action_entries() {
    std::vector<ActionEntry> kept;
    py::list kept_keys;
    for (const ActionEntry& entry : SRO_sentence_schemas_for_all_sentences_) {
        py::tuple key = _dedup_key_for_SRO_sentence_schemas_tuple(entry);
        if (zv::contains(kept_keys, key)) continue;
        kept_keys.append(key);
        kept.push_back(entry);
    }
    SRO_sentence_schemas_for_all_sentences_ = std::move(kept);
}

// The result carries the view content, the final action, the answered flag and the no-rows flag.
NativeEngineResult NativeEngine::result() const {
    return {view_content_, sentence_action_to_execute_, sentence_ask_successfully_answered_,
            all_query_actions_returned_no_rows_};
}

py::object NativeEngine::sentence_ask_text() const { return routing::sentence_ask_text(sentence_.sentence_text, sentence_.entity); }

}  // namespace ar
