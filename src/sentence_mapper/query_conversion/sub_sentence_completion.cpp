// Completion of a sub-sentence: logs it against the other sub-sentences and
// relates its entity types to those the other sub-sentences determined, so
// that the composed query keeps no entity type unrelated to the rest.
#include "conversion_helpers.hpp"
#include "query_conversion.hpp"
#include "sentence_mapper/schema_resolution/sub_sentence_relations.hpp"

namespace sm {

using namespace conv;

namespace {

// Sentinel for a relation that is not determined yet; it is turned into an empty string just
// before the result is returned.
const char* const NOT_FOUND_YET = "Not found yet";

// Blank or still the sentinel both count as undetermined; this decides whether the object is tried
// after the subject has been tried against an entity.
bool is_undetermined_relation(py::handle relation_name) {
    return is_blank(relation_name) || eq_text(relation_name, NOT_FOUND_YET);
}

}  // namespace

// Returns the relation name, the subject and object names as possibly replaced during relating,
// the relation elements list (extended in place) and the last candidate list. For a sub-sentence
// type containing "Sentence" nothing is related, and the result carries an empty relation name and
// the names as given.
CompletedSubSentence QueryConversion::complete_sub_sentence_and_relate_it_to_other_sub_sentences(
    py::object SVO_sub_sentence, py::object SRO_schema_sub_sentence_type, py::object schema_subject_name,
    py::object verb_name, py::object schema_object_name, py::object schema_subjects,
    py::object schema_relation_elements, py::object schema_objects, py::object all_sentence_SRO_schema_sub_sentences,
    py::object given_schema_relations) {
    // The default is the table the entry was called with, fixed when the
    // entry started, not the connector's.
    if (!given_schema_relations) given_schema_relations = caller_schema_relations;

    py::object sub_sentence_relation_name = py::str(NOT_FOUND_YET);
    py::object possible_sub_sentence_relations = py::list();

    // Whole-sentence types are skipped; only sub-sentences are related to the others.
    if (!contains(SRO_schema_sub_sentence_type, py::str("Sentence"))) {
        sm::log(1, rule(62));
        sm::log(1, "Composing the relationship for :", SRO_schema_sub_sentence_type, ":");
        sm::log(1, "SVO_sub_sentence :", SVO_sub_sentence);
        sm::log(1, "");
        // This loop only logs the other sub-sentences; it changes no state.
        for (py::handle other : all_sentence_SRO_schema_sub_sentences) {
            if (zv::eq(other.attr("type"), SRO_schema_sub_sentence_type)) continue;
            sm::log(1, "Find a relation with SRO: ", other);
        }

        // The sub-sentence's subject, then its object, against one entity the others determined.
        auto relate = [&](py::handle entity_type_name, py::handle entities, py::handle entry) {
            // Captures by reference, so each call receives the relation name and candidate list
            // left by the previous call.
            return sm::late::determine_both_ways_relation_name_in_schema_with_other_sub_sentences(
                SRO_schema_sub_sentence_type, entity_type_name, verb_name, entities, entry, sub_sentence_relation_name,
                possible_sub_sentence_relations, given_schema_relations, schema_entity_attributes,
                "synonyms_df"_a = synonyms_df, "locale"_a = locale);
        };
        // Every determined entity of another sub-sentence type is tried in turn, and each
        // overwrites the previous results, so the last such entry decides the returned values.
        for (py::handle entry : schema_entities_determined) {
            if (zv::eq(entry.attr("type"), SRO_schema_sub_sentence_type)) continue;
            sm::log(1, "");
            sm::log(1, cat(py::str("Find a relation of my Subj <"), schema_subject_name, ">"), "with Schema entities: ",
                    entry);
            SubSentenceRelation by_subject = relate(schema_subject_name, schema_subjects, entry);
            // The subject's result always replaces the relation name and candidates, even when it
            // finds nothing.
            sub_sentence_relation_name = by_subject.sub_sentence_relation_name;
            schema_subject_name = by_subject.schema_entity_type_name;
            possible_sub_sentence_relations = by_subject.possible_sub_sentence_relations;
            sm::log(1, "");
            sm::log(1, cat(py::str("Find a relation of my Obj <"), schema_object_name, ">"), "with Schema entities: ",
                    entry);
            // The object is tried only when the subject gave no relation; its result also replaces
            // the subject name with the entity it was related to.
            if (is_undetermined_relation(sub_sentence_relation_name)) {
                SubSentenceRelation by_object = relate(schema_object_name, schema_objects, entry);
                sub_sentence_relation_name = by_object.sub_sentence_relation_name;
                schema_object_name = by_object.schema_entity_type_name;
                schema_subject_name = by_object.other_schema_entity_object_name;
                possible_sub_sentence_relations = by_object.possible_sub_sentence_relations;
            }
        }

        sm::log(1, cat(py::str("---> Found determine_relation_name_in_schema : <"), schema_subject_name, "> <",
                       sub_sentence_relation_name, "> <", schema_object_name, "> "));
        sm::log(1, "---> From these possible_sub_sentence_relations : ", possible_sub_sentence_relations);
        sm::log(1, rule(62));
        sm::log(1, "");

        // Each candidate is a six-part tuple: 1 subject, 2 relation, 3 object, 4 and 5 the subject
        // and object variable names. Candidates with a blank relation are skipped; the relation
        // name ends as the last non-blank one.
        for (py::handle candidate : possible_sub_sentence_relations) {
            py::tuple c = unpack(candidate, 6);
            if (is_blank(c[2])) continue;
            schema_relation_elements.attr("append")(sm::call(
                "schema_relation_class", "schema_relation_subject_name"_a = c[1],
                "schema_relation_subject_var_name"_a = c[4], "schema_relation_subject_label"_a = c[1],
                "schema_relation_name"_a = c[2], "schema_relation_label"_a = c[2],
                "schema_relation_object_name"_a = c[3], "schema_relation_object_var_name"_a = c[5],
                "schema_relation_object_label"_a = c[3]));
            sub_sentence_relation_name = c[2];
        }
    }

    // If no relation was ever found, the sentinel becomes an empty string for callers.
    if (eq_text(sub_sentence_relation_name, NOT_FOUND_YET)) sub_sentence_relation_name = py::str("");
    return {sub_sentence_relation_name, schema_subject_name, schema_object_name, schema_relation_elements,
            possible_sub_sentence_relations};
}

}  // namespace sm
