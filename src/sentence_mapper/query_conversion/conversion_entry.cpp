/*
 * Converts one sentence's parsed subject-verb-object structures into sentence schemas by trying
 * the sentence on each database connector in scope and keeping the result that covers it best. The
 * Python-bound entry builds a QueryConversion from its inputs and hands it to ConnectorSearch,
 * which holds a reference to it for one call. run first resolves the chat scope, which
 * connectors_to_try and load_schema_of both read, and totals the parser's terms. Each turn then
 * sets the SQL text dialect, loads the schema, resets the running lists, converts, applies delimit
 * context unless inserting or preparing, and scores coverage. All turns share and overwrite the
 * same conversion's schema tables and lists.
 */
#include "sentence_mapper/query_conversion/conversion_entry.hpp"

#include "sentence_mapper/clause_builders/sql_names.hpp"
#include "sentence_mapper/model_and_matching/text_matching.hpp"
#include "sentence_mapper/module.hpp"
#include "sentence_mapper/query_conversion/conversion_helpers.hpp"
#include "sentence_mapper/query_conversion/query_conversion.hpp"
#include "sentence_mapper/query_conversion/delimit_context.hpp"
#include "sentence_mapper/schema_resolution/attribute_value_synonyms.hpp"
#include "sentence_mapper/schema_resolution/table_index.hpp"

#include <utility>

namespace sm {

using namespace pybind11::literals;
using conv::eq_text;

namespace {

// 100 for every subject and every object the parser found.
py::object add_SVO_terms(py::object total, py::handle structures) {
    // A None list adds nothing. For example, one structure with 1 subject and 2 objects and
    // another with 1 and 1 give 300 + 200 = 500.
    if (structures.is_none()) return total;
    for (py::handle structure : structures) {
        const long terms =
            static_cast<long>(py::len(structure.attr("subjects"))) + static_cast<long>(py::len(structure.attr("objects")));
        total = conv::plus(total, py::int_(100 * terms));
    }
    return total;
}

// Sum of the match probabilities of the subject, object and attribute
// elements of the schemas; relations, orders and groups do not count.
py::object covered_probability(py::handle schemas) {
    // Elements with no match_probability, or with None there, add nothing. For example, a subject
    // at 100 and an object at 80 give 180.
    py::object total = py::int_(0);
    for (py::handle schema : schemas) {
        // Each field is walked two levels deep: a list whose items are themselves lists of
        // elements.
        for (const char* field : {"sentence_schema_subjects", "sentence_schema_objects", "sentence_schema_attributes"}) {
            for (py::handle inner : schema.attr(field)) {
                for (py::handle element : inner) {
                    py::object probability = zv::attr_or(element, "match_probability", py::none());
                    if (!probability.is_none()) total = conv::plus(total, probability);
                }
            }
        }
    }
    return total;
}

// Python's `not a < b`.
bool ge(py::handle a, py::handle b) { return !conv::lt(a, b); }

// The SQLAlchemy dialect of a connector's database, for the SQL text literals
// of its turn. Asked of the host when the turn starts; a connector whose
// dialect cannot be had (a malformed URL, a missing driver) fails later in its
// turn, where that is logged, and meanwhile gets standard SQL text.
py::object connector_sql_dialect(py::handle connector) {
    // The module is imported on each call, which happens once at the start of every turn.
    try {
        return py::module_::import("zorvane.modules.nlp.platform.data_mgmt_utils")
            .attr("vq_obtain_sql_dialect")(connector);
    } catch (py::error_already_set& e) {
        // Only exceptions that is_ordinary accepts are swallowed into None; the rest propagate and
        // end the whole search.
        if (!zv::is_ordinary(e)) throw;
        return py::none();
    }
}

// How the log names a connector: its alias, else its database name, else its eid.
py::object connector_alias(py::handle connector) {
    // A missing or falsy alias, such as an empty string, moves on to the database name.
    for (const char* name : {"database_alias", "database_name"}) {
        py::object value = zv::attr_or(connector, name, py::str(""));
        if (zv::truthy(value)) return value;
    }
    // With no eid either, this is the text of None.
    return py::str(zv::attr_or(connector, "eid", py::none()));
}

// The entry's search over connectors: each connector's turn loads its
// schema, starts the conversion's running lists afresh, converts the sentence
// and scores how much of it the schemas cover. The best turn wins; a good
// enough one ends the search.
class ConnectorSearch {
public:
    // It keeps a reference to the conversion, so it must not outlive it;
    // choose_connector_and_convert keeps it on its own stack for one call.
    ConnectorSearch(QueryConversion& conversion, py::object DbConnector_entity,
                    py::object SRO_sentence_schema_for_one_sentence_to_start_this_sentence_with)
        : conversion_(conversion),
          DbConnector_entity_(std::move(DbConnector_entity)),
          start_schemas_(std::move(SRO_sentence_schema_for_one_sentence_to_start_this_sentence_with)) {}

    // Returns (schemas of the best turn or an empty list, its connector or None, the best match
    // probability).
    py::tuple run(py::object sentence_executable_command_type,
                  py::handle actions_to_execute_able_to_reuse_previous_SRO_when_empty);

private:
    py::list connectors_to_try(py::handle actions_to_execute_able_to_reuse_previous_SRO_when_empty);
    bool load_schema_of(py::handle connector, bool is_local);
    void set_schema_tables(py::handle tables);
    void start_turn();
    void convert_in_turn(py::handle connector);
    py::object match_probability_of_turn() const;

    QueryConversion& conversion_;
    const py::object DbConnector_entity_;
    const py::object start_schemas_;
    // Set by run before connectors_to_try reads its db_connector_eids and before load_schema_of
    // reads its modules.
    py::object chat_scope_;
    // The parser's term total from add_SVO_terms, set by run before any turn is scored; it is the
    // denominator of every turn's score.
    py::object SVO_sentences_probability_;
};

py::list ConnectorSearch::connectors_to_try(py::handle actions_to_execute_able_to_reuse_previous_SRO_when_empty) {
    // The first rule that applies.
    py::list DbConnector_entities;
    // A None or empty start list both count as having no start schemas.
    const bool has_start_schemas = !start_schemas_.is_none() && zv::truthy(start_schemas_);
    const py::object& action = conversion_.sentence_action_to_execute;
    // Rule 1: an action that may reuse the earlier schema stays on the given connector, unless
    // that connector is local.
    if (conv::contains(actions_to_execute_able_to_reuse_previous_SRO_when_empty, action) &&
        !zv::truthy(sm::call("_is_local_connector", DbConnector_entity_))) {
        DbConnector_entities.append(DbConnector_entity_);
    } else if (conv::contains(sm::global("APPLY_OPTION_OF_ACTION"), action) && has_start_schemas) {
        // Rule 2: an apply-option action that has start schemas also stays on the given connector
        // alone.
        DbConnector_entities.append(DbConnector_entity_);
    } else {
        py::list given;
        given.append(DbConnector_entity_);
        // Rule 3: the host's candidates, asked for with the given connector in a one-item list.
        py::object candidates = sm::call("vq_get_db_connectors_plus_app_own_db", conversion_.entity, given);
        // None here means connectors are not restricted by eid.
        py::object allowed_eids = chat_scope_.attr("db_connector_eids");
        for (py::handle connector : candidates) {
            // Local connectors are never dropped. Other connectors are dropped only when a
            // restriction exists and their eid, None when absent, is not in it.
            if (!allowed_eids.is_none() && !zv::truthy(sm::call("_is_local_connector", connector)) &&
                !conv::contains(allowed_eids, zv::attr_or(connector, "eid", py::none())))
                continue;
            DbConnector_entities.append(connector);
        }
    }
    return DbConnector_entities;
}

void ConnectorSearch::set_schema_tables(py::handle tables_result) {
    // The result must unpack into exactly three parts, in the order entity types, attributes and
    // relations.
    py::tuple tables = conv::unpack(tables_result, 3);
    conversion_.schema_entity_types = tables[0];
    conversion_.schema_entity_attributes = tables[1];
    conversion_.schema_relations = tables[2];
}

// Schema of the connector. The given external connector keeps the tables of
// the turn before (the caller's on the first turn): the caller loaded them for
// it. False when the connector's database cannot be had: its turn is skipped.
bool ConnectorSearch::load_schema_of(py::handle connector, bool is_local) {
    QueryConversion& c = conversion_;
    // Case 1: an external connector that is not the given one is introspected from its own
    // database.
    if (!connector.is_none() && !is_local && (DbConnector_entity_.is_none() || !connector.is(DbConnector_entity_))) {
        try {
            set_schema_tables(sm::call("initialize_SRO_schema_data_model_from_db", connector, "locale"_a = c.locale));
            c.sentence_executable_command_type = py::str("SQL");
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            // One unreachable database must not keep the others from answering.
            sm::log(1,
                    conv::plus(conv::plus(py::str("Skipping DbConnector \""), connector_alias(connector)),
                               py::str("\" \u2014 connection or introspection failed:")),
                    e.value());
            // Before the turn is skipped, the tables and the command type are set to the in-memory
            // ones.
            set_schema_tables(sm::global("initialize_SRO_schema")
                                  .attr("initialize_SRO_schema_data_model_in_memory_db")(c.self, c.entity, py::none()));
            c.sentence_executable_command_type = sm::global("native_data_access_dialect");
            return false;
        }
    } else if (connector.is_none() || is_local) {
        // Case 2: no connector, or a local one, uses the in-memory model; only a local connector
        // issues SQL. The given external connector falls past both cases, with its tables and
        // command type untouched.
        set_schema_tables(sm::global("initialize_SRO_schema")
                              .attr("initialize_SRO_schema_data_model_in_memory_db")(c.self, c.entity, py::none()));
        c.sentence_executable_command_type =
            is_local ? py::object(py::str("SQL")) : sm::global("native_data_access_dialect");
    }

    // Modules filter only a local connector's tables, and only when the chat scope names modules.
    py::object modules = chat_scope_.attr("modules");
    if (is_local && !modules.is_none()) {
        set_schema_tables(sm::call("filter_schema_by_modules", c.schema_entity_types, c.schema_entity_attributes,
                                   c.schema_relations, modules));
    }

    // Augmented from the caller's synonyms_df on every turn, not from the previous turn's
    // candidate_synonyms_df. This way one connector's attribute value synonyms never carry into
    // another connector's turn.
    AugmentedSynonyms augmented =
        sm::late::augment_synonyms_with_attribute_value_synonyms(c.synonyms_df, c.schema_entity_types,
            c.schema_entity_attributes, c.locale, c.DbConnector_entity_element, "session"_a = py::none());
    c.candidate_synonyms_df = augmented.synonyms_df;
    // The attribute table is replaced as well, so the turn reads the augmented attributes.
    c.schema_entity_attributes = augmented.schema_entity_attributes;
    return true;
}

// Every turn starts from fresh lists, seeded with the schemas the sentence
// was asked to start with.
void ConnectorSearch::start_turn() {
    QueryConversion& c = conversion_;
    // Without this reset, the previous connector's entities and sequences would leak into this
    // turn's conversion and into its score.
    c.order_verbs = py::list();
    c.order_verbs.append("order");
    c.group_verbs = py::list();
    c.group_verbs.append("group");
    c.schema_entities_determined = py::list();
    // All three sequences restart at 1 on every turn.
    c.SO_entity_sequence = 1;
    c.schema_attribute_sequence = 1;
    c.schema_relation_sequence = 1;
    c.SRO_sentence_schemas_in_one_sentence = py::list();
    c.sentence_schema_subjects = py::list();
    c.sentence_schema_relations = py::list();
    c.sentence_schema_objects = py::list();
    c.sentence_schema_attributes = py::list();
    c.sentence_schema_orders = py::list();
    c.sentence_schema_groups = py::list();
    c.sentence_schema_unmatched_svo_terms = py::list();
    c.sentence_schema_modifier_consumed_svo_terms = py::list();

    // Seeding rebuilds the six lists from the start schemas, and the results replace the fresh
    // lists.
    SentenceSchemaEntities seeded = sm::late::append_SRO_sentences_schemas_to_sentence_schema_entities(
        c.sentence_schema_subjects, c.sentence_schema_relations, c.sentence_schema_objects,
        c.sentence_schema_attributes, c.sentence_schema_orders, c.sentence_schema_groups, start_schemas_);
    c.sentence_schema_subjects = seeded.sentence_schema_subjects;
    c.sentence_schema_relations = seeded.sentence_schema_relations;
    c.sentence_schema_objects = seeded.sentence_schema_objects;
    c.sentence_schema_attributes = seeded.sentence_schema_attributes;
    c.sentence_schema_orders = seeded.sentence_schema_orders;
    c.sentence_schema_groups = seeded.sentence_schema_groups;
}

// Leaves the turn's schemas in SRO_sentence_schemas_in_one_sentence, or an empty list when
// conversion fails.
void ConnectorSearch::convert_in_turn(py::handle connector) {
    QueryConversion& c = conversion_;
    try {
        try {
            c.SRO_sentence_schemas_in_one_sentence =
                c.convert_SVO_sub_sentences_structures_in_a_sentence_into_SRO_sentence_schema(
                    c.SVO_sub_sentences_structures_in_a_sentence, c.sentence_schema_subjects,
                    c.sentence_schema_objects, c.sentence_schema_relations, c.sentence_schema_attributes,
                    c.main_sub_sentence_applies);
        } catch (const py::cast_error& e) {
            // pybind11's cast_error is not an error_already_set, so the outer handler below would
            // not catch it as it is.
            throw zv::type_error_from(e);
        }
    } catch (py::error_already_set& e) {
        // Exceptions that is_ordinary rejects end the whole search, not just this turn.
        if (!zv::is_ordinary(e)) throw;
        sm::log(1, "Skipping DbConnector for this sentence (could not build an executable command in its schema):",
                e.value());
        // A fault of the code or of the host's tables, not a sentence this
        // schema cannot express: it must not read as "no match".
        if (e.matches(PyExc_AssertionError) || e.matches(PyExc_IndexError) || e.matches(PyExc_SystemError)) {
            sm::log(1,
                    conv::plus(conv::plus(py::str("DbConnector \""), connector_alias(connector)),
                               py::str("\" failed with an internal error:")),
                    py::repr(e.value()));
        }
        // An empty result scores 0 in match_probability_of_turn, so this connector cannot win, but
        // the search still goes on to the next one.
        c.SRO_sentence_schemas_in_one_sentence = py::list();
    }
}

// The share of the parser's subjects and objects the turn's schemas cover.
py::object ConnectorSearch::match_probability_of_turn() const {
    // The score is covered over total times 100. For example, 180 covered out of a total of 500
    // gives 36.0.
    py::object SRO_sentences_probability = covered_probability(conversion_.SRO_sentence_schemas_in_one_sentence);
    // A sentence with no subjects or objects scores 0, so the division below never divides by
    // zero.
    if (!zv::gt(SVO_sentences_probability_, py::int_(0))) return py::int_(0);
    const double covered = SRO_sentences_probability.cast<double>();
    const double total = SVO_sentences_probability_.cast<double>();
    return py::float_(covered / total * 100.0);
}

// Connectors are tried in list order, so an earlier connector that reaches the threshold keeps
// later ones from being tried at all.
py::tuple ConnectorSearch::run(py::object given_command_type,
                               py::handle actions_to_execute_able_to_reuse_previous_SRO_when_empty) {
    QueryConversion& c = conversion_;
    // This must come first: connectors_to_try reads the scope's eids, and each turn's schema load
    // reads its modules.
    chat_scope_ = sm::call("resolve_chat_scope", c.entity);
    py::list DbConnector_entities = connectors_to_try(actions_to_execute_able_to_reuse_previous_SRO_when_empty);

    // The score a turn must reach to stop the search; 70 when the config does not set it.
    py::object threshold = sm::call("vq_obtain_config")
                               .attr("getint")("nlp", "SRO_to_SVO_match_probability_threshold", "fallback"_a = 70);
    SVO_sentences_probability_ = add_SVO_terms(py::int_(0), c.SVO_sub_sentences_structures_in_a_sentence);
    // The terms of the structures to append also count in the total.
    SVO_sentences_probability_ =
        add_SVO_terms(SVO_sentences_probability_, c.SVO_sub_sentences_structures_to_append_to_this_sentence);

    SqlTextDialectScope sql_text_dialect;
    py::list best_SRO_sentence_schemas;
    py::object best_DbConnector_entity = py::none();
    py::object best_SRO_to_SVO_match_probability = py::int_(0);
    // This is only the starting value. load_schema_of overwrites it for every connector except the
    // given external one, which keeps the value left by the turn before.
    c.sentence_executable_command_type = given_command_type;

    // Insert and prepare sentences skip the delimit and colloquial context step.
    const bool skips_delimits =
        eq_text(c.sentence_action_to_execute, "insert") || eq_text(c.sentence_action_to_execute, "prepare");

    for (py::handle connector_handle : DbConnector_entities) {
        py::object connector = py::reinterpret_borrow<py::object>(connector_handle);
        // Recorded on the conversion before the load, because the synonym augmentation in
        // load_schema_of reads it.
        c.DbConnector_entity_element = connector;
        sql_text_dialect.set(connector_sql_dialect(connector));
        // A failed load skips the whole turn: no conversion and no score.
        if (!load_schema_of(connector, zv::truthy(sm::call("_is_local_connector", connector)))) continue;
        start_turn();
        convert_in_turn(connector);
        if (!skips_delimits) c.apply_delimit_and_colloquial_context();

        py::object SRO_to_SVO_match_probability = match_probability_of_turn();
        // The comparison is strictly greater. A tie keeps the earlier connector, and a turn
        // scoring 0 is never recorded, so best_DbConnector_entity then stays None.
        if (zv::gt(SRO_to_SVO_match_probability, best_SRO_to_SVO_match_probability)) {
            best_SRO_to_SVO_match_probability = SRO_to_SVO_match_probability;
            best_SRO_sentence_schemas = py::list();
            // A copy of the schemas, not the list object the conversion holds.
            for (py::handle schema : c.SRO_sentence_schemas_in_one_sentence) best_SRO_sentence_schemas.append(schema);
            best_DbConnector_entity = c.DbConnector_entity_element;
        }
        // A good enough match ends the search: later databases are not even introspected.
        if (ge(SRO_to_SVO_match_probability, threshold)) break;
    }

    py::list result_schemas;
    py::object result_connector = py::none();
    // The best result is kept when its score is above 0, or when it reaches a threshold of 0 or
    // less. Otherwise the result is an empty list and None, though the best probability is still
    // returned.
    if (ge(best_SRO_to_SVO_match_probability, threshold) || zv::gt(best_SRO_to_SVO_match_probability, py::int_(0))) {
        result_schemas = best_SRO_sentence_schemas;
        result_connector = best_DbConnector_entity;
    }
    // Every returned schema is stamped with the winning score.
    for (py::handle schema : result_schemas)
        schema.attr("SRO_to_SVO_match_probability") = best_SRO_to_SVO_match_probability;
    return py::make_tuple(result_schemas, result_connector, best_SRO_to_SVO_match_probability);
}

}  // namespace

py::tuple QueryConversion::choose_connector_and_convert(
    py::object DbConnector_entity, py::object given_command_type,
    py::object SRO_sentence_schema_for_one_sentence_to_start_this_sentence_with,
    py::object actions_to_execute_able_to_reuse_previous_SRO_when_empty) {
    // The search lives only for this call, which keeps its reference to this conversion valid.
    ConnectorSearch search(*this, DbConnector_entity, SRO_sentence_schema_for_one_sentence_to_start_this_sentence_with);
    return search.run(given_command_type, actions_to_execute_able_to_reuse_previous_SRO_when_empty);
}

// The caller_schema_* fields keep the caller's tables, while the schema_* fields start equal to
// them and are overwritten by each turn. candidate_synonyms_df likewise starts as synonyms_df, and
// original_sentence_text keeps a second copy of sentence_text.
ConversionContext::ConversionContext(const ConversionInputs& inputs)
    : self(inputs.self),
      entity(inputs.entity),
      SVO_sub_sentences_structures_in_a_sentence(inputs.SVO_sub_sentences_structures_in_a_sentence),
      synonyms_df(inputs.synonyms_df),
      locale(inputs.locale),
      sentence_text(inputs.sentence_text),
      original_sentence_text(inputs.sentence_text),
      sentence_action_to_execute(inputs.sentence_action_to_execute),
      sentence_action_specifics(inputs.sentence_action_specifics),
      executable_commands_creation_level(inputs.executable_commands_creation_level),
      enforce_schema_relations_among_entity_types(inputs.enforce_schema_relations_among_entity_types),
      caller_schema_entity_types(inputs.schema_entity_types),
      caller_schema_entity_attributes(inputs.schema_entity_attributes),
      caller_schema_relations(inputs.schema_relations),
      SVO_sub_sentences_structures_to_append_to_this_sentence(
          inputs.SVO_sub_sentences_structures_to_append_to_this_sentence),
      colloquial_SVO_structures_for_this_sentence(inputs.colloquial_SVO_structures_for_this_sentence),
      main_sub_sentence_applies(inputs.main_sub_sentence_applies),
      schema_entity_types(inputs.schema_entity_types),
      schema_entity_attributes(inputs.schema_entity_attributes),
      schema_relations(inputs.schema_relations),
      candidate_synonyms_df(inputs.synonyms_df) {}

py::tuple parse_SVO_structures_into_query_SRO_sentence_schemas_for_one_sentence(
    py::object self, py::object entity, py::object SVO_sub_sentences_structures_in_a_sentence,
    py::object schema_entity_types, py::object schema_entity_attributes, py::object schema_relations,
    py::object synonyms_df, py::object locale, py::object sentence_text, py::object sentence_executable_command_type,
    py::object SRO_sentence_schema_for_one_sentence_to_start_this_sentence_with,
    py::object SVO_sub_sentences_structures_to_append_to_this_sentence, py::object sentence_action_to_execute,
    py::object sentence_action_specifics, py::object DbConnector_entity, py::object executable_commands_creation_level,
    py::object enforce_schema_relations_among_entity_types,
    py::object actions_to_execute_able_to_reuse_previous_SRO_when_empty,
    py::object colloquial_SVO_structures_for_this_sentence, py::object main_sub_sentence_applies) {
    // Both scopes span the whole call, every connector's turn included.
    ConversionMemoScope conversion_memo;
    TableIndexScope table_indexes;
    ConversionInputs inputs{.self = self, .entity = entity,
        .SVO_sub_sentences_structures_in_a_sentence = SVO_sub_sentences_structures_in_a_sentence,
        .synonyms_df = synonyms_df, .locale = locale, .sentence_text = sentence_text,
        .sentence_action_to_execute = sentence_action_to_execute,
        .sentence_action_specifics = sentence_action_specifics,
        .executable_commands_creation_level = executable_commands_creation_level,
        .enforce_schema_relations_among_entity_types = enforce_schema_relations_among_entity_types,
        .schema_entity_types = schema_entity_types, .schema_entity_attributes = schema_entity_attributes,
        .schema_relations = schema_relations,
        .SVO_sub_sentences_structures_to_append_to_this_sentence =
            SVO_sub_sentences_structures_to_append_to_this_sentence,
        .colloquial_SVO_structures_for_this_sentence = colloquial_SVO_structures_for_this_sentence,
        .main_sub_sentence_applies = main_sub_sentence_applies};
    QueryConversion conversion(inputs);
    return conversion.choose_connector_and_convert(DbConnector_entity, sentence_executable_command_type,
                                                   SRO_sentence_schema_for_one_sentence_to_start_this_sentence_with,
                                                   actions_to_execute_able_to_reuse_previous_SRO_when_empty);
}

// The list defaults are made once and shared by every call that omits them.
py::handle default_sub_sentences_to_append() {
    // The lambda runs once, and later calls get the same list. Any in-place change made to it
    // therefore shows in every later default.
    return zv::cached([] { return py::list(); });
}
py::handle default_actions_reusing_earlier_schema() {
    return zv::cached([] { return zv::str_list({"chart", "summarize"}); });
}

// Defaults are evaluated here, once, at binding. The command type default is the module's
// native_data_access_dialect as it stands then, and the empty start-schema list is one object
// reused by every call that omits it.
void bind_conversion_entry(py::module_& m) {
    m.def("parse_SVO_structures_into_query_SRO_sentence_schemas_for_one_sentence",
          &parse_SVO_structures_into_query_SRO_sentence_schemas_for_one_sentence, py::arg("self"), py::arg("entity"),
          py::arg("SVO_sub_sentences_structures_in_a_sentence"), py::arg("schema_entity_types"),
          py::arg("schema_entity_attributes"), py::arg("schema_relations"), py::arg("synonyms_df"),
          py::arg("locale") = "en", py::arg("sentence_text") = "",
          py::arg("sentence_executable_command_type") = m.attr("native_data_access_dialect"),
          py::arg("SRO_sentence_schema_for_one_sentence_to_start_this_sentence_with") = py::list(),
          py::arg("SVO_sub_sentences_structures_to_append_to_this_sentence") =
              py::reinterpret_borrow<py::object>(default_sub_sentences_to_append()),
          py::arg("sentence_action_to_execute") = " ", py::arg("sentence_action_specifics") = py::list(),
          py::arg("DbConnector_entity") = py::none(), py::arg("executable_commands_creation_level") = "by sentence",
          py::arg("enforce_schema_relations_among_entity_types") = true,
          py::arg("actions_to_execute_able_to_reuse_previous_SRO_when_empty") =
              py::reinterpret_borrow<py::object>(default_actions_reusing_earlier_schema()),
          py::arg("colloquial_SVO_structures_for_this_sentence") = py::none(),
          py::arg("main_sub_sentence_applies") = py::none());
}

}  // namespace sm
