/*
 * Searches, for each entity of one sub-sentence, for a schema relation to each entity name that
 * another sub-sentence has determined, and gathers every relation found. The public function packs
 * its arguments into a relations_with_other_sub_sentences runner. The runner's run walks the
 * entity elements and pairs each one with the non-blank subject names, then the object names,
 * through determine_both_ways_relation_name_in_schema. Each pairing overwrites the shared relation
 * name, entity type name and other entity name. A found relation is appended as a tuple to the
 * caller's possible_sub_sentence_relations list, which is changed in place and also returned.
 */
#include "sub_sentence_relations.hpp"

#include "sentence_mapper/module.hpp"
#include "text_parts.hpp"
#include "sentence_mapper/schema_resolution/relation_names.hpp"

namespace sm {

using namespace pybind11::literals;

namespace {

// A relation name counts as not found when it is blank (the empty text or one blank) or is the
// marker text "Not found yet"; run uses it to decide whether to keep searching, and pair uses it
// to decide whether to record a pairing.
bool is_not_found(py::handle relation_name) { return is_blank(relation_name) || zv::eq(relation_name, py::str("Not found yet")); }

// What determine_both_ways_relation_name_in_schema_with_other_sub_sentences is given
// (all but the entity names, which the run walks), in the order of its parameters.
struct SubSentenceRelationsArguments {
    py::object SRO_sub_sentence_type;
    py::object schema_entity_type_name;
    py::object verb_name;
    py::object other_schema_entities_determined;
    py::object sub_sentence_relation_name;
    py::object possible_sub_sentence_relations;
    py::object schema_relations;
    py::object schema_entity_attributes;
    py::object synonyms_df;
    py::object locale;
};

// Private inheritance makes the arguments members, so run and pair read them directly and
// overwrite schema_entity_type_name and sub_sentence_relation_name with each pairing's result; the
// values returned are those of the last pairing made.
class relations_with_other_sub_sentences : private SubSentenceRelationsArguments {
public:
    explicit relations_with_other_sub_sentences(SubSentenceRelationsArguments arguments)
        : SubSentenceRelationsArguments(std::move(arguments)) {}

    // Returns the names left by the last pairing, or the names given (with the other name as one
    // blank) when no pairing ran, together with the list of found relations.
    SubSentenceRelation run(py::handle schema_entity_names) {
        log(1, "");
        log(1,
            cat(py::str("-    determine_both_ways_relation_name_in_schema_with_other_sub_sentences : <"),
                cat(cat(cat(cat(schema_entity_type_name, py::str("> <")), verb_name), py::str("> ")),
                    py::str("schema_entity_names: "))),
            schema_entity_names);
        // Since each pairing overwrites the relation name, the test sees only the outcome of the
        // last name paired: if that name found a relation, the objects list and all later elements
        // are skipped; otherwise the search goes on.
        for (py::handle element : schema_entity_names) {
            // Tested before each list only: a pairing inside a list does not
            // stop the remaining names of that list.
            if (is_not_found(sub_sentence_relation_name) && !other_schema_entities_determined.is_none()) {
                pair_with_names(element, other_schema_entities_determined.attr("subjects"));
            }
            if (is_not_found(sub_sentence_relation_name) && !other_schema_entities_determined.is_none()) {
                pair_with_names(element, other_schema_entities_determined.attr("objects"));
            }
        }
        log(1, "");
        log(1, "-    Both way relation with other Sub Sentences DETERMINED determine_both_ways_relation_name_in_schema :");
        log(1, cat(cat(py::str("<"), schema_entity_type_name), py::str(">")),
            cat(cat(py::str("<"), sub_sentence_relation_name), py::str(">")),
            cat(cat(py::str("other_schema_entity_object_name:  <"), py::str(other_schema_entity_object_name)),
                py::str(">")));
        log(1, "");
        return {sub_sentence_relation_name, schema_entity_type_name, other_schema_entity_object_name,
                possible_sub_sentence_relations};
    }

private:
    // Blank names are skipped before any field is touched, so they leave the shared names as they
    // were.
    void pair_with_names(py::handle element, py::handle names) {
        for (py::handle name : names) {
            if (is_blank(name)) continue;
            pair(element, name);
        }
    }

    void pair(py::handle element, py::handle name) {
        // The element's type is taken as the subject side passed to the search; the search may
        // return the sides swapped.
        schema_entity_type_name = element.attr("schema_entity_type_name");
        py::object schema_entity_type_variable_name = element.attr("schema_entity_type_var_name");
        other_schema_entity_object_name = py::reinterpret_borrow<py::object>(name);
        // The other entity's variable name is its name upper-cased, e.g. "person" gives "PERSON".
        py::object other_schema_entity_object_variable_name = name.attr("upper")();
        BothWaysRelation found = sm::late::determine_both_ways_relation_name_in_schema(schema_entity_type_name,
            verb_name, name, schema_entity_type_variable_name, other_schema_entity_object_variable_name,
            schema_relations, schema_entity_attributes, "synonyms_df"_a = synonyms_df, "locale"_a = locale);
        // Every item is taken, found or not, so the sides follow the
        // direction the relation runs in.
        sub_sentence_relation_name = found.schema_relation_name;
        schema_entity_type_name = found.schema_subject_name;
        other_schema_entity_object_name = found.schema_object_name;
        schema_entity_type_variable_name = found.schema_subject_variable_name;
        other_schema_entity_object_variable_name = found.schema_object_variable_name;
        // Only found relations are recorded, as six-part tuples (sub-sentence type, subject type,
        // relation, object, subject variable, object variable); a pairing that found nothing still
        // leaves its names in the shared fields.
        if (is_not_found(sub_sentence_relation_name)) return;
        possible_sub_sentence_relations.attr("append")(
            py::make_tuple(SRO_sub_sentence_type, schema_entity_type_name, sub_sentence_relation_name,
                           other_schema_entity_object_name, schema_entity_type_variable_name,
                           other_schema_entity_object_variable_name));
    }

    // Starts as one blank, a not-found marker, and keeps that value when no pairing runs.
    py::object other_schema_entity_object_name = py::str(" ");
};

}  // namespace

SubSentenceRelation determine_both_ways_relation_name_in_schema_with_other_sub_sentences(
    py::object SRO_sub_sentence_type, py::object schema_entity_type_name, py::object verb_name,
    py::object schema_entity_names, py::object other_schema_entities_determined, py::object sub_sentence_relation_name,
    py::object possible_sub_sentence_relations, py::object schema_relations, py::object schema_entity_attributes,
    py::object synonyms_df, py::object locale) {
    // A fresh runner per call, so no state carries over between calls; the caller's list is passed
    // as the same Python object, so appends reach the caller.
    return relations_with_other_sub_sentences({.SRO_sub_sentence_type = SRO_sub_sentence_type,
        .schema_entity_type_name = schema_entity_type_name, .verb_name = verb_name,
        .other_schema_entities_determined = other_schema_entities_determined,
        .sub_sentence_relation_name = sub_sentence_relation_name,
        .possible_sub_sentence_relations = possible_sub_sentence_relations, .schema_relations = schema_relations,
        .schema_entity_attributes = schema_entity_attributes, .synonyms_df = synonyms_df,
        .locale = locale}).run(schema_entity_names);
}

// Registers the function for Python with named parameters; only locale has a default, "en".
void bind_sub_sentence_relations(py::module_& m) {
    m.def("determine_both_ways_relation_name_in_schema_with_other_sub_sentences",
          &determine_both_ways_relation_name_in_schema_with_other_sub_sentences, py::arg("SRO_sub_sentence_type"),
          py::arg("schema_entity_type_name"), py::arg("verb_name"), py::arg("schema_entity_names"),
          py::arg("other_schema_entities_determined"), py::arg("sub_sentence_relation_name"),
          py::arg("possible_sub_sentence_relations"), py::arg("schema_relations"),
          py::arg("schema_entity_attributes"), py::arg("synonyms_df"), py::arg("locale") = "en");
}

}  // namespace sm
