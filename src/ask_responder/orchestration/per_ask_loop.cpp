/*
 * Runs one answering attempt over an ask through AskAttempt. run() calls prepare(), which reads
 * config, loads the schema and sets up the delimit list, then parse_ask(), which yields the
 * sentence records plus the nlp pipeline and locale. It then calls answer_sentence() on each
 * record in order. Each sentence drops an out-of-scope stored answer, replays one, or is routed,
 * possibly starting from a stored query. Routing rebinds the schema tables, connector, data lake
 * and view content in the members, so every later sentence starts from that state. The extra
 * nl_asks_sentence lines are then answered directly, and the attempt renders, exports and logs its
 * summary.
 */
#include "ask_responder/orchestration/per_ask_loop.hpp"

#include "ask_responder/module.hpp"
#include "ask_responder/agent_tools/tool_sets.hpp"
#include "ask_responder/llm_answering/llm_answering.hpp"
#include "ask_responder/orchestration/answering_schema.hpp"
#include "ask_responder/orchestration/data_lake_export.hpp"
#include "ask_responder/orchestration/parse_summary.hpp"
#include "ask_responder/routing/sentence_router.hpp"
#include "common/texts.hpp"

namespace ar {
namespace {

// Treats None and any falsy value alike, such as an empty string, an empty list or zero.
bool is_empty_or_none(py::handle value) { return value.is_none() || !zv::truthy(value); }

// A collection with at least one element (sized or not).
bool non_empty(py::handle value) {
    // None counts as empty. Objects with __len__ are judged by length, so [] gives false and [0]
    // gives true. Anything else falls back to truthiness.
    if (value.is_none()) return false;
    if (zv::has_attr(value, "__len__")) return py::len(value) > 0;
    return zv::truthy(value);
}

// Goes through the mapping's get, so for a dict a missing key yields None instead of raising. The
// record[...] lookups in answer_sentence raise instead.
py::object get_key(py::handle mapping, py::handle key) { return mapping.attr("get")(key); }

py::object getboolean(py::handle config, const char* key) {
    // Every flag this file reads comes from the "nlp" section of the config.
    return config.attr("getboolean")(ZV_TEXT("nlp"), py::str(key));
}

py::handle rule_64() {
    return ZV_TEXT("________________________________________________________________");
}

// A letter or a digit anywhere in the text (Unicode letters and numerals count).
py::handle letter_or_digit() {
    // The pattern is built inside zv::cached, so the search in answer_direct_ask_line does not
    // rebuild it for each line.
    return zv::cached([] { return zv::lib::re_compile()(R"([^\W_])"); });
}

// The host gives (connector, result set); a host that gives the connector alone is read the same way.
py::object connector_of_lookup(py::object found) {
    // Example: (conn, rows) gives conn. A lone connector, None, or a tuple of any other length is
    // returned unchanged.
    if (PyTuple_Check(found.ptr()) && py::len(found) == 2) return found[py::int_(0)];
    return found;
}

}  // namespace

// The three lists are passed through fresh_list_if_omitted before any step runs. Later steps
// append to the schema list and take len() of the data lake and agent tools, so these values must
// be lists.
AskAttempt::AskAttempt(AskArguments ask) : ask_(std::move(ask)) {
    ask_.LLM_SmartDataLake = fresh_list_if_omitted(std::move(ask_.LLM_SmartDataLake));
    ask_.agent_tools = fresh_list_if_omitted(std::move(ask_.agent_tools));
    ask_.SRO_sentence_schemas_in_all_ask_sentences =
        fresh_list_if_omitted(std::move(ask_.SRO_sentence_schemas_in_all_ask_sentences));
}

// Static forwarder to the namespace-level export with the same name.
void AskAttempt::export_knowledge_base_data_lake(py::handle entity, py::handle LLM_SmartDataLake,
                                                 py::handle df_dir_id, py::handle assets_dir) {
    ar::export_knowledge_base_data_lake(entity, LLM_SmartDataLake, df_dir_id, assets_dir);
}

// Static forwarder to the namespace-level parse summary logger.
void AskAttempt::log_SVO_SRO_sentence_structures_parsed(py::handle SRO_sentence_schemas_in_all_ask_sentences,
                                                        py::handle SVO_sub_sentences_structures_in_all_ask_sentences) {
    ar::log_SVO_SRO_sentence_structures_parsed(SRO_sentence_schemas_in_all_ask_sentences,
                                               SVO_sub_sentences_structures_in_all_ask_sentences);
}

void AskAttempt::prepare() {
    // Each run starts its HTML from an empty string. The direct-ask branches and the final render
    // only ever append to it.
    view_content_ = py::str("");
    py::object vq_config = call("vq_obtain_config");
    // None means the caller left the choice open, so the config's use_db_query_in_nlp_if_available
    // decides.
    if (ask_.reuse_existing_db_query_sentences.is_none()) {
        ask_.reuse_existing_db_query_sentences = getboolean(vq_config, "use_db_query_in_nlp_if_available");
    }
    // Seeds only when there are target entities, the data lake is a NamedDatasetRegistry, and that
    // registry has no _target_entities yet, so an existing seed is kept. An ordinary failure is
    // logged at level 1 and the attempt goes on; any other error propagates.
    if (non_empty(ask_.target_entities) && py::isinstance(ask_.LLM_SmartDataLake, global("NamedDatasetRegistry")) &&
        ask_.LLM_SmartDataLake.attr("get")(ZV_TEXT("_target_entities")).is_none()) {
        try {
            call("seed_target_entities", ask_.LLM_SmartDataLake, ask_.target_entities);
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            log(1, py::str("Could not seed target_entities into the dataset registry: ") + py::str(e.value()));
        }
    }
    // In pandas, a max_rows of None prints every row instead of truncating.
    global("pd").attr("set_option")(ZV_TEXT("display.max_rows"), py::none());
    py::object logging = global("logging");
    py::object error_level = logging.attr("ERROR");
    // These named loggers are raised to ERROR, so their lower-level messages stop.
    for (const char* name : {"httpx", "ibm_watsonx_ai", "langsmith", "langsmith.client"}) {
        logging.attr("getLogger")(name).attr("setLevel")(error_level);
    }
    // The schema load can hand back a different connector, so the connector is replaced along with
    // the schema tables.
    AnsweringSchema schema = late::load_answering_schema(ask_.self, ask_.entity, ask_.DbConnector_entity, redis_db_);
    schema_entity_types_ = schema.schema_entity_types;
    schema_entity_attributes_ = schema.schema_entity_attributes;
    schema_relations_ = schema.schema_relations;
    sentence_executable_command_type_ = schema.sentence_executable_command_type;
    ask_.DbConnector_entity = schema.DbConnector_entity;
    SVO_sub_sentences_structures_in_all_ask_sentences_ = py::list();
    // The incoming delimit structures are copied into a new list before rebinding. None or an
    // empty value gives an empty list.
    py::list delimit_context;
    if (!is_empty_or_none(ask_.delimit_SVO_structures)) {
        for (py::handle structure : ask_.delimit_SVO_structures) delimit_context.append(structure);
    }
    rebind_delimit_list(delimit_context);
}

py::list AskAttempt::parse_ask() {
    // Parsing returns the records, the nlp pipeline and the locale in that order. The last two are
    // kept in members for answer_direct_asks. include_dbpedia follows the entity's
    // show_results_context and is false when the entity lacks that attribute.
    auto [records, nlp, locale] = unpack<3>(call(
        "parse_NL_sentence_into_SVO_structures", ask_.self, ask_.entity, ask_.entity.attr("nl_sentence"), redis_db_,
        schema_entity_attributes_, "use_db_query_in_nlp_if_available"_a = ask_.reuse_existing_db_query_sentences,
        "include_dbpedia"_a = zv::attr_or(ask_.entity, "show_results_context", py::bool_(false))));
    nlp_ = nlp;
    locale_ = locale;
    py::list list;
    // Copies the records into a list that run() iterates.
    for (py::handle record : records) list.append(record);
    return list;
}

py::object AskAttempt::ask_text_of(py::handle sentence_text) const {
    // A sentence that is the whole ask needs no heading of its own.
    if (zv::eq(sentence_text, ask_.entity.attr("nl_sentence"))) return py::str("");
    // Example: for an ask "Sales by region" whose only sentence equals it, the heading is "". Any
    // other sentence is used as its own heading.
    return py::reinterpret_borrow<py::object>(sentence_text);
}

void AskAttempt::append_view(py::handle sentence_ask_text, py::handle element, py::handle support,
                             py::handle confidence, py::handle saved_in, py::handle saved_out,
                             py::handle consumed_in, py::handle consumed_out) {
    // vq_append_view_content returns the grown content, which replaces the member. The per-row
    // chart limit comes from the entity's maximum_chart_columns.
    vq_render_views_content_ = call(
        "vq_append_view_content", vq_render_views_content_, "sentence_ask_text"_a = sentence_ask_text,
        "element_to_render_as_view"_a = element, "element_support_content"_a = support,
        "maximum_columns_per_row"_a = ask_.entity.attr("maximum_chart_columns"), "answer_confidence"_a = confidence,
        "saved_input_tokens"_a = saved_in, "saved_output_tokens"_a = saved_out,
        "consumed_input_tokens"_a = consumed_in, "consumed_output_tokens"_a = consumed_out);
}

bool AskAttempt::stored_answer_in_chat_scope(py::handle existing_NLAnswer_entity) {
    py::object scope = call("resolve_chat_scope", ask_.entity);
    py::object allowed = attr_or_none(scope, "db_connector_eids");
    // A scope without db_connector_eids restricts nothing, so any stored answer passes.
    if (allowed.is_none()) return true;
    py::list connector_eids;
    py::object related = attr_or_none(existing_NLAnswer_entity, "related");
    if (!related.is_none()) {
        // Collects the eid of column 0 from each row of the connects_via_db_connection relation.
        py::object linked = related(ZV_TEXT("connects_via_db_connection"), ZV_TEXT("subject"));
        Py_ssize_t rows = linked.attr("rowcount").cast<Py_ssize_t>();
        for (Py_ssize_t row = 0; row < rows; ++row) {
            connector_eids.append(attr_or_none(linked.attr("get_entity")(row, 0), "eid"));
        }
    }
    // A stored query also names the connector it was composed for.
    py::object content = attr_or_none(existing_NLAnswer_entity, "nl_answer_content_json");
    if (!is_empty_or_none(content) && zv::is_str(content)) {
        try {
            // Only a dict carrying a list under sentence_db_connector_entities adds eids. Any
            // other JSON shape adds none.
            py::object stored = zv::lib::json_loads()(content);
            if (py::isinstance<py::dict>(stored)) {
                py::object eids = stored.attr("get")(ZV_TEXT("sentence_db_connector_entities"));
                if (zv::is_list(eids)) {
                    for (py::handle eid : eids) connector_eids.append(eid);
                }
            }
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;  // content that is no JSON names no connector
        }
    }
    // Example: with allowed [3, 5], eids [3, None] pass and [3, 7] fail. An answer naming no
    // connector at all passes.
    for (py::handle eid : connector_eids) {
        // The application's own store is in every chat's scope.
        if (!eid.is_none() && !zv::contains(allowed, eid)) return false;
    }
    return true;
}

bool AskAttempt::replay_stored_answer(py::handle record, py::handle existing_NLAnswer_entity,
                                      py::handle sentence_text) {
    // Returns false, leaving the sentence to routing, unless the record asks for a replay and
    // extraction of the stored answer succeeds.
    py::object replay = get_key(record, ZV_TEXT("replay_existing_NLAnswer"));
    if (replay.is_none() || !zv::truthy(replay)) return false;
    auto [replayed_answer_dict, replay_extraction_success] =
        unpack<2>(call("extract_answer_from_NLAnswer", existing_NLAnswer_entity));
    if (!zv::truthy(replay_extraction_success)) return false;
    py::str message = py::str("Replaying the stored NLAnswer ") + py::str(existing_NLAnswer_entity.attr("eid")) +
                      py::str(" (") + py::str(existing_NLAnswer_entity.attr("answering_method")) +
                      py::str(") for: ") + py::str(sentence_text);
    call("vq_log", 1, message, "text_color"_a = ZV_TEXT("GREEN"));
    py::object get = replayed_answer_dict.attr("get");
    // The stand-in store keeps no token counts; an answer without them shows none.
    append_view(ask_text_of(sentence_text), get(ZV_TEXT("answer_view_content"), ZV_TEXT("")),
                get(ZV_TEXT("steps_view_content"), ZV_TEXT("")),
                existing_NLAnswer_entity.attr("answer_confidence"),
                attr_or_none(existing_NLAnswer_entity, "saved_input_tokens"),
                attr_or_none(existing_NLAnswer_entity, "saved_output_tokens"),
                attr_or_none(existing_NLAnswer_entity, "consumed_input_tokens"),
                attr_or_none(existing_NLAnswer_entity, "consumed_output_tokens"));
    // A replayed sentence still adds an entry to the schema list, an empty one. The parse summary
    // shows only separators for such an entry.
    ask_.SRO_sentence_schemas_in_all_ask_sentences.attr("append")(py::list());
    return true;
}

void AskAttempt::load_in_memory_schema() {
    // Fallback schema built in memory. The command type becomes native_data_access_dialect in
    // place of a connector's dialect.
    py::object own_schema = global("initialize_SRO_schema").attr("initialize_SRO_schema_data_model_in_memory_db");
    auto own = zv::from_sequence<SchemaTables>(own_schema(ask_.self, ask_.entity, py::none()));
    schema_entity_types_ = own.schema_entity_types;
    schema_entity_attributes_ = own.schema_entity_attributes;
    schema_relations_ = own.schema_relations;
    sentence_executable_command_type_ = global("native_data_access_dialect");
}

// Returns an empty list when there is no stored answer or no stored query. Otherwise it returns
// one schema, read from nl_answer_content_json when present. Without that JSON, the schema is
// assembled from action_to_execute, whose items 0 and 1 are the action and its specifics, with
// empty subject, relation, object, attribute, order and group lists.
py::list AskAttempt::reuse_stored_query(py::handle existing_NLAnswer_entity) {
    py::list existing_SRO_sentence_schemas_in_one_sentence;
    if (existing_NLAnswer_entity.is_none()) return existing_SRO_sentence_schemas_in_one_sentence;
    py::object query = existing_NLAnswer_entity.attr("db_query_string");
    if (query.is_none() || py::len(query) == 0) return existing_SRO_sentence_schemas_in_one_sentence;

    py::object schema_class = global("SRO_sentence_schema_class");
    py::object content = existing_NLAnswer_entity.attr("nl_answer_content_json");
    py::object existing_SRO_sentence_schema;
    if (!content.is_none() && py::len(content) > 0) {
        existing_SRO_sentence_schema = schema_class.attr("from_json_str")(content);
    } else {
        py::handle json_loads = zv::lib::json_loads();
        py::object action = json_loads(existing_NLAnswer_entity.attr("action_to_execute"));
        py::object connector_eid =
            ask_.DbConnector_entity.is_none() ? py::object(py::none()) : py::object(ask_.DbConnector_entity.attr("eid"));
        py::list connector_eids;
        // Holds the current connector's eid, or None when there is no connector.
        connector_eids.append(connector_eid);
        existing_SRO_sentence_schema = schema_class(
            "nl_sentence_text"_a = existing_NLAnswer_entity.attr("nl_sentence"),
            "sentence_action_to_execute"_a = action[py::int_(0)],
            "sentence_action_specifics"_a = action[py::int_(1)], "sentence_schema_subjects"_a = py::list(),
            "sentence_schema_relations"_a = py::list(), "sentence_schema_objects"_a = py::list(),
            "sentence_schema_attributes"_a = py::list(), "sentence_schema_orders"_a = py::list(),
            "sentence_schema_groups"_a = py::list(),
            "sentence_executable_command_type"_a = existing_NLAnswer_entity.attr("db_query_dialect"),
            "sentence_executable_command"_a = query,
            "sentence_executable_command_any_clause_labels"_a =
                json_loads(existing_NLAnswer_entity.attr("nl_answer_labels")),
            "sentence_db_connector_entities"_a = connector_eids);
    }
    existing_SRO_sentence_schemas_in_one_sentence.append(existing_SRO_sentence_schema);

    // The connector is rebound to the first eid the reused schema names. Example: eids [12, 15]
    // look up connector 12. An empty or None list keeps the current connector and schema.
    py::object reused_connector_eids = attr_or_none(existing_SRO_sentence_schema, "sentence_db_connector_entities");
    if (is_empty_or_none(reused_connector_eids)) return existing_SRO_sentence_schemas_in_one_sentence;
    ask_.DbConnector_entity =
        connector_of_lookup(call("vq_obtain_db_connector_by_eid", reused_connector_eids[py::int_(0)]));
    // No connector found for that eid means the in-memory schema is used.
    if (ask_.DbConnector_entity.is_none()) {
        load_in_memory_schema();
        return existing_SRO_sentence_schemas_in_one_sentence;
    }
    try {
        auto tables = zv::from_sequence<SchemaTables>(
            call("initialize_SRO_schema_data_model_for_answering", ask_.DbConnector_entity,
                 "locale"_a = attr_or_none(ask_.entity, "nl_sentence_language")));
        schema_entity_types_ = tables.schema_entity_types;
        schema_entity_attributes_ = tables.schema_entity_attributes;
        schema_relations_ = tables.schema_relations;
        // On successful introspection the command type is fixed to "SQL".
        sentence_executable_command_type_ = py::str("SQL");
    } catch (py::error_already_set& e) {
        // On an ordinary failure, the attempt logs it, falls back to the in-memory schema and
        // clears the connector, so routing works without a database.
        if (!zv::is_ordinary(e)) throw;
        log_schema_load_failure(
            "Schema introspection failed for reused connector \"{}\" \u2014 falling back to in-memory schema:",
            ask_.DbConnector_entity, e);
        load_in_memory_schema();
        ask_.DbConnector_entity = py::none();
    }
    return existing_SRO_sentence_schemas_in_one_sentence;
}

void AskAttempt::answer_sentence(py::handle record) {
    // Counts every record, replayed ones included. run() resets the counter to 0, so the first
    // sentence gets 1.
    ++SVO_structure_sequence_;
    // The per-sentence context for colloquial terms and text matching is set before any routing.
    // run() restores the earlier values with the tokens it saved.
    global("colloquial_terms").attr("set_sentence_context")(get_key(record, ZV_TEXT("colloquial_context")));
    global("text_similarity").attr("set_matching_sentence_doc")(get_key(record, ZV_TEXT("sentence_doc")));
    // These keys are read with subscripting, so on a dict record a missing key raises, unlike the
    // get_key reads above.
    py::object sentence_doc_as_html = record[ZV_TEXT("sentence_doc_as_html")];
    py::object SVO_structure_text = record[ZV_TEXT("SVO_structure_text")];
    py::object sentence_text = record[ZV_TEXT("sentence_text")];
    py::object SVO_sub_sentences_structures_in_a_sentence = record[ZV_TEXT("SVO_sub_sentences_structures_in_a_sentence")];
    py::object existing_NLAnswer_entity = record[ZV_TEXT("existing_NLAnswer_entity")];
    // Appended before either early exit, so the parse summary covers replayed sentences too.
    SVO_sub_sentences_structures_in_all_ask_sentences_.append(SVO_sub_sentences_structures_in_a_sentence);

    // A stored answer from a database outside the chat's scope is neither shown nor rerun.
    if (!existing_NLAnswer_entity.is_none() && !stored_answer_in_chat_scope(existing_NLAnswer_entity)) {
        log(1, py::str("The stored NLAnswer ") + py::str(attr_or_none(existing_NLAnswer_entity, "eid")) +
                   py::str(" queried a database outside this chat's scope; answering anew: ") + py::str(sentence_text));
        existing_NLAnswer_entity = py::none();
    }
    // The scope check runs first, so an out-of-scope answer is neither replayed nor reused as a
    // query. Only the replay path returns early.
    if (!existing_NLAnswer_entity.is_none() &&
        replay_stored_answer(record, existing_NLAnswer_entity, sentence_text)) {
        return;
    }
    // When the stored answer was dropped or is absent, this returns an empty list and routing
    // starts from scratch.
    py::list existing_SRO_sentence_schemas_in_one_sentence = reuse_stored_query(existing_NLAnswer_entity);

    log(1, rule_64());
    log(1, ZV_TEXT("Preparing to Schema level parse and execute: "));
    log(1, SVO_structure_text);
    log(1, ZV_TEXT(""));
    log(1, ZV_TEXT("SVO_sub_sentences_structures_in_a_sentence :"), py::len(SVO_sub_sentences_structures_in_a_sentence));
    log(2, SVO_sub_sentences_structures_in_a_sentence);
    log(1, ZV_TEXT(""));
    log(1, rule_64());

    // Falls back to the entity's language when parsing gave no locale. Synonyms are reloaded for
    // each sentence with that locale.
    if (locale_.is_none()) locale_ = ask_.entity.attr("nl_sentence_language");
    synonyms_df_ = call("initialize_synonyms", locale_, redis_db_, "cache_synonyms"_a = true);

    // Routing receives the current working state and returns its updated form. The following
    // assignments make that form the starting state for the next sentence.
    RoutedSentence routed = late::parse_and_execute_actions_for_a_sentence_via_vq_or_llm(
        ask_.self, ask_.entity, sentence_text, sentence_doc_as_html, SVO_sub_sentences_structures_in_a_sentence,
        sentence_executable_command_type_, ask_.DbConnector_entity, schema_entity_types_, schema_entity_attributes_,
        schema_relations_, synonyms_df_, redis_db_, ask_.entity.attr("nl_sentence_language"),
        ask_.SRO_sentence_schemas_in_all_ask_sentences,
        "existing_SRO_sentence_schemas_in_one_sentence"_a = existing_SRO_sentence_schemas_in_one_sentence,
        "parse_vq_commands"_a = ask_.parse_vq_commands, "execute_vq_commands"_a = ask_.execute_vq_commands,
        zv::omitted(py::bool_(true)), "LLM_SmartDataLake"_a = ask_.LLM_SmartDataLake, zv::omitted(py::reinterpret_borrow<py::object>(new_list_marker())),
        "agent_tools"_a = ask_.agent_tools, "SVO_structure_sequence"_a = SVO_structure_sequence_,
        "vq_render_views_content"_a = vq_render_views_content_, "answer_asks_via_vq"_a = ask_.answer_asks_via_vq);
    ask_.LLM_SmartDataLake = routed.LLM_SmartDataLake;
    sentence_executable_command_type_ = routed.sentence_executable_command_type;
    ask_.DbConnector_entity = routed.DbConnector_entity;
    schema_entity_types_ = routed.schema_entity_types;
    schema_entity_attributes_ = routed.schema_entity_attributes;
    schema_relations_ = routed.schema_relations;
    vq_render_views_content_ = routed.vq_render_views_content;
    // When routing split the sentence into several, each one's schema list becomes its own entry.
    // Otherwise the single sentence's list is appended once.
    if (py::len(routed.SRO_sentence_schemas_for_multiple_sentences) == 0) {
        ask_.SRO_sentence_schemas_in_all_ask_sentences.attr("append")(routed.SRO_sentence_schemas_for_one_sentence);
    } else {
        for (py::handle schemas : routed.SRO_sentence_schemas_for_multiple_sentences) {
            ask_.SRO_sentence_schemas_in_all_ask_sentences.attr("append")(schemas);
        }
    }
}

void AskAttempt::append_answer_view(py::handle line, py::handle element, py::handle answer_dict) {
    py::object get = answer_dict.attr("get");
    // Support content comes from steps_view_content when that key is present, and is an empty
    // string otherwise.
    py::object support = zv::contains(answer_dict, ZV_TEXT("steps_view_content"))
                             ? py::object(answer_dict[ZV_TEXT("steps_view_content")])
                             : py::object(py::str(""));
    append_view(ask_text_of(line), element, support, get(ZV_TEXT("answer_confidence")),
                get(ZV_TEXT("saved_input_tokens")), get(ZV_TEXT("saved_output_tokens")),
                get(ZV_TEXT("consumed_input_tokens")), get(ZV_TEXT("consumed_output_tokens")));
}

void AskAttempt::answer_direct_ask_line(py::handle line, bool answer_asks_via_pandasai, bool answer_asks_via_agent,
                                        bool answer_asks_via_llm) {
    bool ask_answer_success = false;
    // The pandasai path runs only when it is enabled, the data lake holds at least one dataset,
    // and the line is not blank after strip().
    if (answer_asks_via_pandasai && py::len(ask_.LLM_SmartDataLake) > 0 &&
        py::len(zv::call_method(line, ZV_TEXT("strip"))) > 0) {
        auto [answer_dict, success] = late::parse_and_answer_NL_asks_via_pandasai(
            ask_.self, ask_.entity, ask_.LLM_SmartDataLake, line, zv::omitted(py::bool_(false)), zv::omitted(py::bool_(true)),
            zv::omitted(py::bool_(true)));
        ask_answer_success = zv::truthy(success);
        if (ask_answer_success && zv::truthy(ask_.render_vq_commands_results)) {
            py::object content = answer_dict[ZV_TEXT("answer_view_content")];
            // A list answer gives one view per non-empty element. Any other answer gives one view
            // if it is non-empty.
            if (zv::is_list(content)) {
                for (py::handle element : content) {
                    if (py::len(element) > 0) append_answer_view(line, element, answer_dict);
                }
            } else if (py::len(content) > 0) {
                append_answer_view(line, content, answer_dict);
            }
        }
    }
    if (ask_answer_success) return;
    if (py::len(line) == 0 || letter_or_digit().attr("search")(line).is_none()) return;

    // While the context variable says an agentic tool call is in progress, the agent branch is
    // skipped and the line falls through to the LLM or fallback branch.
    bool inside_tool_call = zv::truthy(global("_inside_agentic_tool_call_var").attr("get")());
    if (answer_asks_via_agent && !inside_tool_call) {
        // Tools are built on the first line that needs them and reused for every later line of the
        // attempt. Building them needs the current schema tables and fresh synonyms.
        if (py::len(ask_.agent_tools) == 0) {
            if (locale_.is_none()) locale_ = ask_.entity.attr("nl_sentence_language");
            synonyms_df_ = call("initialize_synonyms", locale_, redis_db_, "cache_synonyms"_a = true);
            ask_.agent_tools = late::create_agent_tools(ask_.self, "schema_entity_types"_a = schema_entity_types_,
                                "schema_entity_attributes"_a = schema_entity_attributes_,
                                "schema_relations"_a = schema_relations_, "synonyms_df"_a = synonyms_df_,
                                "sentence_executable_command_type"_a = sentence_executable_command_type_,
                                "LLM_SmartDataLake"_a = ask_.LLM_SmartDataLake, "entity"_a = ask_.entity);
        }
        py::object answer_dict =
            late::ask_to_answer_requests_via_agent(ask_.self, ask_.entity, line, ask_.agent_tools, zv::omitted(py::none()),
                                                   "show_answers"_a = false, zv::omitted(py::bool_(true)));
        if (zv::truthy(ask_.render_vq_commands_results)) {
            append_answer_view(line, answer_dict[ZV_TEXT("answer_view_content")], answer_dict);
        }
        return;
    }
    if (answer_asks_via_llm) {
        // LLM answers go straight into view_content_ between <br> tags, not through the view list
        // rendered later.
        view_content_ = view_content_ + ZV_TEXT("<br>");
        py::object answer_dict = late::parse_and_answer_NL_asks_for_an_ask_via_llm(ask_.self, line,
                                      "shown_by_default"_a = true,
                                      "render_vq_commands_results"_a = ask_.execute_vq_commands, "entity"_a = ask_.entity,
                                      "LLM_SmartDataLake"_a = ask_.LLM_SmartDataLake);
        view_content_ = view_content_ + answer_dict[ZV_TEXT("answer_view_content")] + ZV_TEXT("<br>");
        return;
    }
    // Final fallback when no answering path is enabled: the line is rendered, followed by the
    // fixed notice.
    view_content_ = view_content_ + call("compose_view_content_for_nl_sentence", line) + ZV_TEXT("<br>") +
                    call("_", ZV_TEXT("No tools are configured to answer this type of request. Please contact "
                                      "your system administrator.")) +
                    ZV_TEXT("<br>");
}

void AskAttempt::answer_direct_asks() {
    // Any ordinary error here is logged at level 1 and swallowed. Views and HTML gathered so far
    // are kept, and run() goes on to render and export.
    try {
        py::object vq_config = call("vq_obtain_config");
        bool answer_asks_via_pandasai = zv::truthy(getboolean(vq_config, "answer_asks_via_pandasai"));
        bool use_planner = zv::truthy(getboolean(vq_config, "use_agentic_planner_and_deterministic_executor"));
        bool use_workflow_agent = zv::truthy(getboolean(vq_config, "use_workflow_agent"));
        bool answer_asks_via_llm = zv::truthy(getboolean(vq_config, "answer_asks_via_llm"));
        // The agent path is on when either the planner or the workflow agent is enabled.
        bool answer_asks_via_agent = use_planner || use_workflow_agent;

        py::object doc_to_parse_text = ask_.entity.attr("nl_asks_sentence");
        py::list doc_lines_to_parse_text_list;
        doc_lines_to_parse_text_list.append(doc_to_parse_text);
        // Note the order of return values: locale, nlp, lines. parse_ask returns records, nlp,
        // locale instead.
        auto [locale, nlp, sentences_texts_to_parse_list] = unpack<3>(call(
            "split_lines_to_parse", ask_.entity, doc_lines_to_parse_text_list, doc_to_parse_text, locale_, nlp_,
            zv::attr_or(ask_.entity, "show_results_context", py::bool_(false)), redis_db_, schema_entity_attributes_));
        locale_ = locale;
        nlp_ = nlp;
        for (py::handle line : sentences_texts_to_parse_list) {
            answer_direct_ask_line(line, answer_asks_via_pandasai, answer_asks_via_agent, answer_asks_via_llm);
        }
    } catch (py::error_already_set& e) {
        if (!zv::is_ordinary(e)) throw;
        log(1, ZV_TEXT("An error has occurred in parse_and_execute_actions_for_all_sentences, entity.nl_asks_sentence."));
        log(1, e.value());
    }
}

py::tuple AskAttempt::run() {
    // Order matters. prepare() sets the reuse flag and schema attributes that parsing needs, and
    // the view content must exist before any sentence appends to it.
    prepare();
    py::list records = parse_ask();
    vq_render_views_content_ = call("vq_initialize_views_content");
    py::object colloquial_terms = global("colloquial_terms");
    py::object text_similarity = global("text_similarity");
    // Clearing both contexts returns tokens. These are used after the loop to restore the contexts
    // that were in place before the run.
    py::object colloquial_context_token = colloquial_terms.attr("set_sentence_context")(py::none());
    py::object matching_sentence_doc_token = text_similarity.attr("set_matching_sentence_doc")(py::none());
    SVO_structure_sequence_ = 0;
    for (py::handle record : records) answer_sentence(record);
    global("colloquial_terms").attr("reset_sentence_context")(colloquial_context_token);
    global("text_similarity").attr("reset_matching_sentence_doc")(matching_sentence_doc_token);

    py::object nl_asks_sentence = attr_or_none(ask_.entity, "nl_asks_sentence");
    // Direct asks run only when the entity has a non-empty nl_asks_sentence.
    if (!is_empty_or_none(nl_asks_sentence)) answer_direct_asks();

    // Views are rendered only when both showing and executing commands are on. The rendered HTML
    // is appended after any direct-ask HTML.
    if (zv::truthy(ask_.render_vq_commands_results) && zv::truthy(ask_.execute_vq_commands)) {
        view_content_ = view_content_ + call("vq_render_views", ask_.self, ask_.entity,
                                             "vq_render_views_content"_a = vq_render_views_content_,
                                             "render_using_function"_a = global("compose_view_content_for_nl_sentence"),
                                             "render_using_flipping_cards"_a = true);
    }
    // Exports the data lake with "DataFrames" as the dir id and "assets/" as the assets dir.
    export_knowledge_base_data_lake(ask_.entity, ask_.LLM_SmartDataLake, ZV_TEXT("DataFrames"), ZV_TEXT("assets/"));
    log_SVO_SRO_sentence_structures_parsed(ask_.SRO_sentence_schemas_in_all_ask_sentences,
                                           SVO_sub_sentences_structures_in_all_ask_sentences_);
    // The tuple holds, in order: HTML, schema list, SVO structures, schema list again, data lake,
    // command type and connector.
    return py::make_tuple(view_content_, ask_.SRO_sentence_schemas_in_all_ask_sentences,
                          SVO_sub_sentences_structures_in_all_ask_sentences_, ask_.SRO_sentence_schemas_in_all_ask_sentences,
                          ask_.LLM_SmartDataLake, sentence_executable_command_type_, ask_.DbConnector_entity);
}

// A new attempt is built for each call, so no working state survives between calls.
py::tuple parse_and_execute_actions_for_all_sentences_once(AskArguments ask) {
    AskAttempt attempt(std::move(ask));
    return attempt.run();
}

void bind_per_ask_loop(py::module_& m) {
    def_ask_function(m, "_parse_and_execute_actions_for_all_sentences_once",
                     &with_ask_parameters<&parse_and_execute_actions_for_all_sentences_once>,
                     "chat_delimit_SVO_structures", true);
}

}  // namespace ar
