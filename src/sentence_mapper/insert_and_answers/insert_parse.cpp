// Insert sentence parse: maps the sentence onto the schema one sub-sentence at
// a time, runs the other sub-sentences' queries so their entities join the
// data lake, chooses the entity type to insert and composes its INSERT.
#include "sentence_mapper/insert_and_answers/insert_sentences.hpp"

#include "sentence_mapper/module.hpp"
#include "sentence_mapper/query_conversion/conversion_entry.hpp"
#include "sentence_mapper/query_conversion/conversion_helpers.hpp"

#include <algorithm>
#include <string>

namespace sm {

using namespace pybind11::literals;

namespace {

// The lists the module body gives as defaults of the two lakes. The host's
// executor may add to the lake it is handed; a default shared by every call
// would then carry one sentence's entities into the next insert.
py::handle g_default_LLM_SmartDataLake;
py::handle g_default_DF_DataLake;

py::object own_list_for_default(py::object lake, py::handle shared_default) {
    if (lake.is_none() || (shared_default && lake.is(shared_default))) return py::list();
    return lake;
}

constexpr const char* kExecutorModule = "zorvane.modules.nlp.nlp_chat_logic.NLSentence_actions_execution";

py::object first_inner_list(py::handle element_lists) {
    if (py::len(element_lists) > 0) return element_lists[py::int_(0)];
    return py::list();
}

size_t lake_size(py::handle lake) { return py::len(lake); }

// The items of a list of lists (one per sub-sentence), in order.
py::list flattened(py::handle lists) {
    py::list items;
    if (lists.is_none()) return items;
    for (py::handle inner : lists) {
        if (inner.is_none()) continue;
        for (py::handle item : inner) items.append(item);
    }
    return items;
}

py::object column_values_if_present(py::handle table, const char* column) {
    if (!zv::contains(table.attr("columns"), py::str(column))) return py::list();
    return table[py::str(column)].attr("tolist")();
}

}  // namespace

py::list InsertSentenceParse::query_sentence_schemas() {
    py::object result = sm::late::parse_SVO_structures_into_query_SRO_sentence_schemas_for_one_sentence(
        self, entity, SVO_sub_sentences_structures_in_a_sentence, schema_entity_types, schema_entity_attributes,
        schema_relations, synonyms_df, "locale"_a = entity.attr("nl_sentence_language"),
        "sentence_text"_a = sentence_text,
        "sentence_executable_command_type"_a = sm::global("native_data_access_dialect"),
        "SRO_sentence_schema_for_one_sentence_to_start_this_sentence_with"_a = py::list(),
        zv::omitted(py::reinterpret_borrow<py::object>(default_sub_sentences_to_append())),
        "sentence_action_to_execute"_a = sentence_action_to_execute, "sentence_action_specifics"_a = py::list(),
        "DbConnector_entity"_a = DbConnector_entity, "executable_commands_creation_level"_a = "by sub sentence",
        "enforce_schema_relations_among_entity_types"_a = false,
        zv::omitted(py::reinterpret_borrow<py::object>(default_actions_reusing_earlier_schema())),
        zv::omitted(py::none()), zv::omitted(py::none()));
    return conv::list_copy(result[py::int_(0)]);
}

void InsertSentenceParse::run_related_sub_sentences(py::handle SRO_sentence_schemas) {
    py::object execute_query_type_commands = zv::import_from(kExecutorModule, "execute_query_type_commands");
    long position = 0;
    for (py::handle schema : SRO_sentence_schemas) {
        // The first sub-sentence names what to insert; the others find what it relates to.
        if (position++ == 0) continue;
        py::list one_schema;
        one_schema.append(schema);
        const size_t lake_size_before = lake_size(DF_DataLake);
        py::object executed = execute_query_type_commands(
            self, entity, sentence_action_to_execute, one_schema, "", "", "DbConnector_entity"_a = py::none(),
            "action_specifics"_a = schema.attr("sentence_action_specifics"),
            "execute_vq_commands"_a = execute_vq_commands, "render_vq_commands_results"_a = false,
            "LLM_SmartDataLake"_a = LLM_SmartDataLake, "DF_DataLake"_a = DF_DataLake, "SVO_structure_sequence"_a = 0);
        LLM_SmartDataLake = executed[py::int_(1)];
        DF_DataLake = executed[py::int_(2)];
        refuse_a_related_entity_that_matched_nothing(schema, lake_size_before);
    }
}

// A related sub-sentence names the entities the new one is linked to. When a
// word of it matched nothing (a name no entity has), its query was run
// without that restriction and would offer entities that were never named;
// when its query found no entity, what it named does not exist. Either way
// the insert would link the new entity to something else than was asked, or
// to nothing: it is not composed, and the refusal names what matched nothing.
void InsertSentenceParse::refuse_a_related_entity_that_matched_nothing(py::handle schema, size_t lake_size_before) {
    py::list unmatched;
    auto note = [&unmatched](py::handle term) {
        if (!unmatched.contains(term)) unmatched.append(term);
    };
    for (py::handle term : flattened(zv::attr_or(schema, "sentence_schema_unmatched_svo_terms", py::none()))) note(term);
    // A name that matched no stored value is kept as a modifier of the entity
    // type it follows ("the customer named Zorro Nobody"); unless the query
    // restricts by it, the query finds every entity of that type.
    py::list consumed = flattened(zv::attr_or(schema, "sentence_schema_modifier_consumed_svo_terms", py::none()));
    py::object command = zv::attr_or(schema, "sentence_executable_command", py::none());
    py::object command_text = zv::is_str(command) ? command.attr("casefold")() : py::object(py::str(""));
    for (const char* side : {"sentence_schema_objects", "sentence_schema_subjects"}) {
        for (py::handle element : flattened(zv::attr_or(schema, side, py::none()))) {
            for (py::handle group : zv::attr_or(element, "schema_entity_type_modifiers", py::list())) {
                if (!PyList_Check(group.ptr()) && !PyTuple_Check(group.ptr())) continue;
                for (py::handle term : group) {
                    if (zv::is_str(term) && consumed.contains(term) &&
                        !zv::contains(command_text, term.attr("casefold")()))
                        note(term);
                }
            }
        }
    }
    if (py::len(unmatched) > 0) {
        py::list quoted;
        for (py::handle term : unmatched) quoted.append(py::repr(term));
        py::str names = py::str(", ").attr("join")(quoted);
        sm::log(1, "The insert command was not composed, nothing matched:", names);
        insert_detail::raise_refusal(py::str(py::len(unmatched) == 1 ? "nothing matched the name {}"
                                                                      : "nothing matched the names {}")
                                         .format(names));
    }
    // Only a query that ran tells that nothing was found.
    const size_t lake_size_after = lake_size(DF_DataLake);
    if (lake_size_after <= lake_size_before) return;
    for (size_t i = lake_size_before; i < lake_size_after; ++i) {
        py::object frame = DF_DataLake[py::int_(i)][py::int_(1)];
        if (py::len(frame.attr("index")) > 0) return;
    }
    py::object named = first_inner_list(schema.attr("sentence_schema_objects"));
    if (py::len(named) == 0) named = first_inner_list(schema.attr("sentence_schema_subjects"));
    py::object type_name = py::none();
    if (py::len(named) > 0) type_name = zv::attr_or(named[py::int_(0)], "schema_entity_type_name", py::none());
    sm::log(1, "The insert command was not composed, no entity matched:", type_name);
    insert_detail::raise_refusal(type_name.is_none() ? py::str("no entity matched the related sub-sentence")
                                                     : py::str("no entity of {!r} matched").format(type_name));
}

py::list InsertSentenceParse::choose_entity_to_insert(py::handle SRO_sentence_schemas) {
    py::list candidates;
    for (py::handle schema : SRO_sentence_schemas) {
        sm::log(1, py::str(schema), "\n");
        py::object objects = first_inner_list(schema.attr("sentence_schema_objects"));
        py::object subjects = first_inner_list(schema.attr("sentence_schema_subjects"));
        const size_t object_count = py::len(objects), subject_count = py::len(subjects);
        const size_t count = std::max(object_count, subject_count);
        for (size_t i = 0; i < count; ++i) {
            if (i < object_count)
                candidates.append(objects[py::int_(i)]);
            else if (py::len(candidates) == 0 && i < subject_count)
                candidates.append(subjects[py::int_(i)]);
        }
    }
    py::list kept;
    if (py::len(candidates) > 0) kept.append(candidates[py::int_(0)]);
    return kept;
}

// The names an INSERT writes come from the element the conversion chose and
// from the relations listing; a name the schema tables do not hold (another
// connector's schema, a replaced listing) is not written into a command.
void InsertSentenceParse::check_names_against_schema(py::handle schema_SO_to_insert,
                                                     py::handle required_possible_relations) {
    py::set entity_type_names;
    for (py::handle name : column_values_if_present(schema_entity_types, "ENTITY_TYPE_NAME")) entity_type_names.add(name);
    py::set relation_names;
    py::list subject_names = column_values_if_present(schema_relations, "SUBJECT_ENTITY_TYPE_NAME");
    py::list object_names = column_values_if_present(schema_relations, "OBJECT_ENTITY_TYPE_NAME");
    for (py::handle name : subject_names) entity_type_names.add(name);
    for (py::handle name : object_names) entity_type_names.add(name);
    for (py::handle name : column_values_if_present(schema_relations, "ENTITY_RELATION_NAME")) relation_names.add(name);

    auto refuse = [](const char* what, py::handle name) {
        sm::log(1, "The insert command was not composed, " + std::string(what) + " not in the schema:", name);
        insert_detail::raise_refusal(py::str("not composing an insert command with {} {!r}").format(what, name));
    };

    py::object type_name = schema_SO_to_insert.attr("schema_entity_type_name");
    if (!zv::contains(entity_type_names, type_name)) refuse("the entity type", type_name);

    py::list values = column_values_if_present(required_possible_relations, "VALUES_TO_INSERT");
    if (py::len(values) == 0) return;
    py::list directions = required_possible_relations[py::str("RELATION_DIRECTION")].attr("tolist")();
    py::list relations = required_possible_relations[py::str("ENTITY_RELATION_NAME")].attr("tolist")();
    py::list row_objects = required_possible_relations[py::str("OBJECT_ENTITY_TYPE_NAME")].attr("tolist")();
    py::list row_subjects = required_possible_relations[py::str("SUBJECT_ENTITY_TYPE_NAME")].attr("tolist")();
    for (size_t i = 0; i < values.size(); ++i) {
        if (!insert_detail::has_values(values[i])) continue;
        if (!zv::contains(relation_names, relations[i])) refuse("the relation", relations[i]);
        py::object related = zv::eq(directions[i], py::str("to")) ? row_objects[i] : row_subjects[i];
        if (!zv::contains(entity_type_names, related)) refuse("the related entity type", related);
    }
}

py::tuple InsertSentenceParse::run() {
    py::list SRO_sentence_schemas = query_sentence_schemas();
    run_related_sub_sentences(SRO_sentence_schemas);
    py::list schema_SOs_to_insert = choose_entity_to_insert(SRO_sentence_schemas);

    sm::log(1, "");
    sm::log(1, conv::rule(83));
    sm::log(1, "schema_SOs_to_insert:");
    for (py::handle element : schema_SOs_to_insert) sm::log(1, "schema_SO_to_insert:", element);
    sm::log(1, conv::rule(83));
    sm::log(1, "");

    py::object required_possible_relations = zv::lib::dataframe()();
    py::object required_possible_relations_with_entity_names = zv::lib::dataframe()();
    py::object executable_insert_command = py::none();

    for (py::handle element_handle : schema_SOs_to_insert) {
        py::object element = py::reinterpret_borrow<py::object>(element_handle);
        required_possible_relations =
            determine_required_possible_relations_for_composing_insert_command(element, schema_relations);
        RequiredRelationValues filled =
            determine_values_for_required_relation(required_possible_relations, DF_DataLake);
        required_possible_relations = filled.required_possible_relations;
        required_possible_relations_with_entity_names = filled.required_possible_relations_with_entity_names;
        py::object dialect = sm::global("native_data_access_dialect");
        if (zv::is_str(dialect) && zv::eq(dialect, py::str("RQL")))
            check_names_against_schema(element, required_possible_relations);
        executable_insert_command = sm::late::compose_executable_insert_command(element, required_possible_relations,
            "sentence_executable_command_type"_a = dialect);
    }
    return py::make_tuple(schema_SOs_to_insert, executable_insert_command, required_possible_relations,
                          required_possible_relations_with_entity_names);
}

void remember_insert_parse_lake_defaults(py::handle LLM_SmartDataLake, py::handle DF_DataLake) {
    // Kept alive by the function's defaults for the life of the module.
    g_default_LLM_SmartDataLake = LLM_SmartDataLake;
    g_default_DF_DataLake = DF_DataLake;
}

py::tuple parse_SVO_structures_into_insert_SRO_sentence_schemas_for_one_sentence(
    py::object self, py::object entity, py::object SVO_sub_sentences_structures_in_a_sentence,
    py::object schema_entity_types, py::object schema_entity_attributes, py::object schema_relations,
    py::object synonyms_df, py::object DbConnector_entity, py::object sentence_action_to_execute,
    py::object sentence_text, py::object execute_vq_commands, py::object LLM_SmartDataLake, py::object DF_DataLake) {
    InsertSentenceParse parse{.self = self, .entity = entity,
        .SVO_sub_sentences_structures_in_a_sentence = SVO_sub_sentences_structures_in_a_sentence,
        .schema_entity_types = schema_entity_types, .schema_entity_attributes = schema_entity_attributes,
        .schema_relations = schema_relations, .synonyms_df = synonyms_df, .DbConnector_entity = DbConnector_entity,
        .sentence_action_to_execute = sentence_action_to_execute, .sentence_text = sentence_text,
        .execute_vq_commands = execute_vq_commands,
        // An omitted lake is a new empty list for this call only.
        .LLM_SmartDataLake = own_list_for_default(LLM_SmartDataLake, g_default_LLM_SmartDataLake),
        .DF_DataLake = own_list_for_default(DF_DataLake, g_default_DF_DataLake)};
    return parse.run();
}

void bind_insert_parse(py::module_& m) {
    py::list default_LLM_SmartDataLake, default_DF_DataLake;
    remember_insert_parse_lake_defaults(default_LLM_SmartDataLake, default_DF_DataLake);
    m.def("parse_SVO_structures_into_insert_SRO_sentence_schemas_for_one_sentence",
          &parse_SVO_structures_into_insert_SRO_sentence_schemas_for_one_sentence, py::arg("self"),
          py::arg("entity"), py::arg("SVO_sub_sentences_structures_in_a_sentence"), py::arg("schema_entity_types"),
          py::arg("schema_entity_attributes"), py::arg("schema_relations"), py::arg("synonyms_df"),
          py::arg("DbConnector_entity") = py::none(), py::arg("sentence_action_to_execute") = " ",
          py::arg("sentence_text") = "", py::arg("execute_vq_commands") = true,
          py::arg("LLM_SmartDataLake") = default_LLM_SmartDataLake,
          py::arg("DF_DataLake") = default_DF_DataLake);
}

}  // namespace sm
