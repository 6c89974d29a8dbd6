// The conversion step: walks the sub-sentence structures of one sentence,
// has each one's terms mapped onto the schema and completed, and builds the
// sentence schemas (one per sub-sentence or one for the sentence) with their
// executable commands.
#include "sentence_mapper/query_conversion/query_conversion.hpp"

#include "sentence_mapper/module.hpp"
#include "sentence_mapper/query_conversion/conversion_helpers.hpp"
#include "sentence_mapper/schema_resolution/relation_pairs.hpp"

#include <initializer_list>

namespace sm {

using namespace pybind11::literals;
using conv::eq_text;
using conv::rule;

namespace {

// A list field of the sentence schema: a one-item list holding the running
// list itself, so that what later steps append to it shows in the schema.
py::list holding(py::handle running_list) {
    py::list outer;
    outer.append(running_list);
    return outer;
}

py::object stripped_or_empty(py::handle text) {
    if (text.is_none()) return py::str("");
    py::object as_text = zv::is_str(text) ? py::reinterpret_borrow<py::object>(text) : py::object(py::str(text));
    return as_text.attr("strip")();
}

// Python's `a + b + ...` over texts.
py::object joined(std::initializer_list<py::object> parts) {
    py::object out = py::str("");
    for (const py::object& part : parts) out = conv::plus(out, part);
    return out;
}

// A schema whose command was not composed is of no use to the caller, and an
// SQL command without a FROM part names no table. An RQL command never holds
// "FROM": a composed one is kept, since the insert parse (the caller at this
// level) takes the entity to insert from the first schema and runs the others
// to find the entities it relates to.
py::list schemas_with_a_command(py::handle schemas) {
    py::list kept;
    for (py::handle schema : schemas) {
        py::object command = zv::attr_or(schema, "sentence_executable_command", py::str(""));
        if (!zv::truthy(stripped_or_empty(command))) continue;
        py::object command_type = py::getattr(schema, "sentence_executable_command_type", py::none());
        if (eq_text(command_type, "RQL") || conv::contains(command, py::str("FROM"))) kept.append(schema);
    }
    return kept;
}

}  // namespace

py::object QueryConversion::build_SRO_sentence_schema_of_walk(SubSentenceWalk& walk, py::object nl_sentence_text) {
    // The running variables are rebound to the de-duplicated lists, so later
    // sub-sentences go on from them.
    walk.sentence_schema_subjects = sm::call("vq_unique_list", walk.sentence_schema_subjects);
    walk.sentence_schema_relations =
        sm::late::keep_one_relation_per_entity_pair(sm::call("vq_unique_list", walk.sentence_schema_relations));
    walk.sentence_schema_objects = sm::call("vq_unique_list", walk.sentence_schema_objects);
    walk.sentence_schema_attributes = sm::call("vq_unique_list", walk.sentence_schema_attributes);

    py::list connector_entities;
    connector_entities.append(walk.DbConnector_entity.is_none() ? py::object(py::none())
                                                                : py::object(walk.DbConnector_entity.attr("eid")));

    py::object schema = sm::call(
        "SRO_sentence_schema_class", "nl_sentence_text"_a = nl_sentence_text,
        "sentence_action_to_execute"_a = walk.sentence_action_to_execute,
        "sentence_action_specifics"_a = walk.sentence_action_specifics,
        "sentence_schema_subjects"_a = holding(walk.sentence_schema_subjects),
        "sentence_schema_relations"_a = holding(walk.sentence_schema_relations),
        "sentence_schema_objects"_a = holding(walk.sentence_schema_objects),
        "sentence_schema_attributes"_a = holding(walk.sentence_schema_attributes),
        "sentence_schema_unmatched_svo_terms"_a = holding(sentence_schema_unmatched_svo_terms),
        "sentence_schema_modifier_consumed_svo_terms"_a = holding(sentence_schema_modifier_consumed_svo_terms),
        "sentence_schema_orders"_a = holding(sentence_schema_orders),
        "sentence_schema_groups"_a = holding(sentence_schema_groups),
        "sentence_executable_command_type"_a = walk.sentence_executable_command_type,
        "sentence_executable_command"_a = " ", "sentence_executable_command_any_clause_labels"_a = py::list(),
        "sentence_db_connector_entities"_a = connector_entities);
    return ClauseBuilder(*this).create_SRO_sentence_schema(schema, walk.create_executable_commands);
}

// The walk's variables at the start of one sub-sentence: what it may refer
// back to, its text and its verb.
void QueryConversion::begin_sub_sentence(SubSentenceWalk& walk, py::handle SVO_sub_sentence) {
    walk.antecedent_schema_element =
        zv::truthy(walk.last_schema_object_added) ? walk.last_schema_object_added : walk.last_schema_subject_added;
    walk.original_sub_sentence_object_count = static_cast<long>(py::len(SVO_sub_sentence.attr("objects")));
    walk.schema_subject_name = py::str(" ");
    walk.schema_object_name = py::str(" ");
    walk.sentence_text = SVO_sub_sentence.attr("nl_sentence_text");

    sm::log(1, "");
    sm::log(1, rule(99));
    sm::log(1, conv::plus(py::str("SVO_sub_sentence "), rule(78)));
    sm::log(1, SVO_sub_sentence);
    sm::log(1, rule(99));
    sm::log(1, rule(99));
    sm::log(1, "");

    walk.verb_name = py::str(" ");
    py::object verb_tokens = SVO_sub_sentence.attr("verb_tokens");
    if (zv::truthy(verb_tokens)) {
        py::object lemma = verb_tokens[py::int_(0)].attr("lemma_").attr("lower")();
        walk.verb_name = zv::truthy(lemma) ? lemma : py::object(py::str(" "));
    }
}

// After the terms of one sub-sentence: relate it to the others and, when
// commands are made per sub-sentence, build its schema.
void QueryConversion::relate_and_record_sub_sentence(SubSentenceWalk& walk, py::handle SVO_sub_sentence_handle,
                                                     bool by_sub_sentence) {
    py::object SVO_sub_sentence = py::reinterpret_borrow<py::object>(SVO_sub_sentence_handle);
    sm::log(1, rule(62));
    sm::log(1,
            joined({py::str("schema_subject_name: |"), walk.schema_subject_name, py::str("|"),
                    py::str(" schema_object_name: |"), walk.schema_object_name, py::str("|"),
                    py::str(" attribute_action_specifics: |")}),
            py::list(), "|");
    sm::log(1, "sentence_schema_orders:", sentence_schema_orders);
    sm::log(1, "sentence_schema_groups:", sentence_schema_groups);
    sm::log(1, rule(62));
    sm::log(1, "");

    CompletedSubSentence completed =
        complete_sub_sentence_and_relate_it_to_other_sub_sentences(
            SVO_sub_sentence, SVO_sub_sentence.attr("type"), walk.schema_subject_name, walk.verb_name,
            walk.schema_object_name, walk.sentence_schema_subjects, walk.sentence_schema_relations,
            walk.sentence_schema_objects, walk.SVO_sub_sentences_structures_in_a_sentence, schema_relations);
    walk.sentence_schema_relations = completed.schema_relation_elements;

    if (by_sub_sentence) {
        py::object schema = build_SRO_sentence_schema_of_walk(walk, SVO_sub_sentence.attr("nl_sentence_text"));
        if (zv::truthy(schema)) walk.SRO_sentence_schemas_in_one_sentence.append(schema);
        sm::log(1, "");
        sm::log(1, rule(62));
        sm::log(1, "schema_sub_sentence_row:", walk.schema_sub_sentence_row);
        sm::log(1, "SVO_sub_sentence:", SVO_sub_sentence);
        sm::log(1, "SRO_sentence_schema:", schema);
        sm::log(1, rule(62));
        sm::log(1, "");
    }
}

py::list QueryConversion::convert_SVO_sub_sentences_structures_in_a_sentence_into_SRO_sentence_schema(
    py::object given_SVO_sub_sentences_structures_in_a_sentence, py::object given_sentence_schema_subjects,
    py::object given_sentence_schema_objects, py::object given_sentence_schema_relations,
    py::object given_sentence_schema_attributes, py::object given_main_sub_sentence_applies) {
    SubSentenceWalk walk{
        .SVO_sub_sentences_structures_in_a_sentence = given_SVO_sub_sentences_structures_in_a_sentence,
        .sentence_schema_subjects = given_sentence_schema_subjects,
        .sentence_schema_objects = given_sentence_schema_objects,
        .sentence_schema_relations = given_sentence_schema_relations,
        .sentence_schema_attributes = given_sentence_schema_attributes, .synonyms_df = candidate_synonyms_df,
        .schema_relation_sequence = py::int_(schema_relation_sequence), .locale = locale,
        .sentence_text = sentence_text,
        .sentence_executable_command_type = sentence_executable_command_type,
        .sentence_action_to_execute = sentence_action_to_execute,
        .sentence_action_specifics = sentence_action_specifics,
        .executable_commands_creation_level = executable_commands_creation_level,
        .DbConnector_entity = DbConnector_entity_element,
        .enforce_schema_relations_among_entity_types = enforce_schema_relations_among_entity_types,
        .main_sub_sentence_applies = given_main_sub_sentence_applies};

    walk.create_executable_commands = !eq_text(sentence_action_to_execute, "perform");
    walk.SRO_sentence_schemas_in_one_sentence = py::list();
    const bool by_sentence = eq_text(executable_commands_creation_level, "by sentence");
    const bool by_sub_sentence = eq_text(executable_commands_creation_level, "by sub sentence");
    // The classifier is of no use to "tivrane" sentences, so they never ask
    // the configuration; every other action must have the key.
    const bool reads_classification_setting = !eq_text(sentence_action_to_execute, "tivrane");

    determine_explicit_group_request(walk);

    walk.last_schema_subject_added = py::none();
    walk.last_schema_object_added = py::none();
    walk.schema_sub_sentence_row = 0;
    for (py::handle sub_sentence_handle : given_SVO_sub_sentences_structures_in_a_sentence) {
        py::object SVO_sub_sentence = py::reinterpret_borrow<py::object>(sub_sentence_handle);

        begin_sub_sentence(walk, SVO_sub_sentence);
        walk.sentence_schema_objects_to_start_with =
            by_sentence ? walk.sentence_schema_objects : py::object(py::list());

        walk.determine_attributes_from_classification =
            reads_classification_setting
                ? sm::call("vq_obtain_config").attr("getboolean")("nlp", "determine_attributes_from_classification")
                : py::object(py::bool_(false));

        map_sub_sentence_subject_terms(walk, SVO_sub_sentence);
        map_sub_sentence_object_terms(walk, SVO_sub_sentence);

        relate_and_record_sub_sentence(walk, SVO_sub_sentence, by_sub_sentence);
        ++walk.schema_sub_sentence_row;
    }

    sm::log(3, "");
    sm::log(3, "schema_relation_elements after complete for Subjects and Objects: ", walk.sentence_schema_relations);
    sm::log(3, "");

    if (by_sub_sentence) {
        walk.SRO_sentence_schemas_in_one_sentence = schemas_with_a_command(walk.SRO_sentence_schemas_in_one_sentence);
    }

    if (by_sentence) {
        py::object schema = build_SRO_sentence_schema_of_walk(walk, original_sentence_text);
        if (zv::truthy(schema)) walk.SRO_sentence_schemas_in_one_sentence.append(schema);
    }
    return walk.SRO_sentence_schemas_in_one_sentence;
}

}  // namespace sm
