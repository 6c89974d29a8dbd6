// Last resort of term resolution: a term that names no entity type may still
// be a value of some attribute (found by token classification or by a value
// search in the connector's database).
#include "conversion_helpers.hpp"
#include "query_conversion.hpp"
#include "sentence_mapper/schema_resolution/attribute_determination.hpp"
#include "sentence_mapper/schema_resolution/attribute_value_search.hpp"
#include "sentence_mapper/schema_resolution/entity_type_and_relation.hpp"

namespace sm {

using namespace conv;

namespace {

// The word the attribute is compared with by likeness. The object term at the
// term's position is the value that was searched; a subject term without an
// object at its position was searched by its own words, so those are used.
py::object likeness_word(py::handle SVO_sub_sentence, long SO_element_seq, bool for_subject) {
    // Even for a subject, the object at the same position is tried first. The result is a null
    // object when neither list reaches the position; an object term never falls back to the
    // subjects.
    py::object word = item_if_present(SVO_sub_sentence.attr("objects"), SO_element_seq);
    if (!word && for_subject) word = item_if_present(SVO_sub_sentence.attr("subjects"), SO_element_seq);
    return word;
}

}  // namespace

AttributeFromClassification QueryConversion::determine_attribute_from_classification_or_value_search_for_subj_or_obj(
    py::object SVO_sub_sentence, py::object determine_attributes_from_classification, py::object given_locale,
    py::object SO_element_seq, py::object SO_modifiers_from_classification_or_value_search,
    py::object schema_attribute_elements, py::object given_schema_attribute_sequence,
    py::object schema_SO_added_from_classification_or_value_search, py::object schema_subjects,
    py::object schema_relation_elements, py::object schema_objects,
    py::object schema_relation_sequence_from_classification, py::object given_synonyms_df,
    py::object identify_attribute_as_subject_or_object, py::object classification_or_value_search_method,
    py::object DbConnector_entity) {
    // The attribute table of the current connector's turn, as load_schema_of last set it; both
    // lookups below read it.
    py::handle attributes_table = schema_entity_attributes;
    // Any other text, "Object" included, treats the term as an object; this decides which running
    // list receives the found entity type.
    const bool as_subject = eq_text(identify_attribute_as_subject_or_object, "Subject");

    // First pass: gets the entity type name and attribute name the term's value belongs to, with
    // 50 passed as the match threshold. Either name may come back blank.
    EntityTypeAndAttribute named =
        sm::late::determine_attribute_in_schema_from_classification_or_attribute_value_search(SO_element_seq,
            SVO_sub_sentence, given_locale, attributes_table, classification_or_value_search_method, schema_subjects,
            schema_objects, "identify_attribute_as_subject_or_object"_a = identify_attribute_as_subject_or_object,
            "match_probability_threshold"_a = 50,
            "determine_attributes_from_classification"_a = determine_attributes_from_classification,
            "entity"_a = entity, "synonyms_df"_a = given_synonyms_df, "DbConnector_entity"_a = DbConnector_entity);
    py::object schema_entity_type_name_from_classification = named.schema_entity_type_name;
    py::object schema_attribute_name_from_classification = named.schema_attribute_name;

    // Second pass: resolves that entity type name into a subject or object element with its match
    // probability and relation fields, with 100 passed as the threshold.
    const SOEntityTypeAndRelation classified =
        sm::late::determine_SO_entity_type_and_relation_in_schema(" ", schema_entity_type_name_from_classification,
            SO_modifiers_from_classification_or_value_search, schema_subjects, schema_objects, schema_entity_types,
            schema_relations, given_synonyms_df, "SO_type"_a = identify_attribute_as_subject_or_object,
            "enforce_schema_relations_among_entity_types"_a = true, "match_probability_threshold"_a = 100,
            zv::omitted(py::bool_(false)), zv::omitted(py::none()));

    // These are the values returned when no entity type is found: no candidate attributes and a
    // probability of 0.
    py::object possible_schema_attributes = py::list();
    py::object schema_attribute_match_probability = py::int_(0);
    py::object schema_relation_from_classification = py::none();

    // Captures by reference, so each return reads the values as they stand at that moment. The
    // early return gives the defaults; the final one gives the candidates, the bumped relation
    // sequence and the last added attribute.
    auto result = [&] {
        return AttributeFromClassification{possible_schema_attributes, schema_attribute_match_probability,
                                           schema_SO_added_from_classification_or_value_search,
                                           classified.schema_SO_entity_type,
                                           classified.schema_SO_match_probability,
                                           classified.schema_relation_name,
                                           schema_relation_sequence_from_classification, schema_subjects,
                                           schema_relation_elements, schema_objects};
    };

    // With no entity type for the term, nothing is appended, and the caller gets back its own
    // subjects, objects, relation elements and sequence unchanged.
    if (is_blank(classified.schema_SO_entity_type.attr("schema_entity_type_name"))) return result();

    (as_subject ? schema_subjects : schema_objects).attr("append")(classified.schema_SO_entity_type);
    // Bumped once for each entity type added, whether or not a relation follows.
    schema_relation_sequence_from_classification = increment(schema_relation_sequence_from_classification);
    if (!is_blank(classified.schema_relation_name)) {
        // The var names are the upper-cased names; for example, a subject named customer gets the
        // var name CUSTOMER.
        schema_relation_from_classification = sm::call(
            "schema_relation_class",
            "schema_relation_subject_name"_a = classified.relation_schema_subject_name,
            "schema_relation_subject_var_name"_a = upper(classified.relation_schema_subject_name),
            "schema_relation_subject_label"_a = classified.relation_schema_subject_label,
            "schema_relation_name"_a = classified.schema_relation_name,
            "schema_relation_label"_a = classified.relation_schema_label,
            "schema_relation_object_name"_a = classified.relation_schema_object_name,
            "schema_relation_object_var_name"_a = upper(classified.relation_schema_object_name),
            "schema_relation_object_label"_a = classified.relation_schema_object_label);
        // Appended to the caller's list in place, so the caller sees it even apart from the
        // returned struct.
        schema_relation_elements.attr("append")(schema_relation_from_classification);
    }

    // Looks up the attribute on the named entity type, with the subject and object lists that now
    // include the element just appended.
    AttributeInSchema candidates =
        sm::late::determine_attribute_in_schema(schema_entity_type_name_from_classification,
            schema_attribute_name_from_classification, SO_element_seq, SVO_sub_sentence, attributes_table,
            "schema_subjects_so_far_in_sentence"_a = schema_subjects,
            "schema_objects_so_far_in_sentence"_a = schema_objects, "synonyms_df"_a = given_synonyms_df,
            zv::omitted(py::str("Object")), zv::omitted(py::bool_(false)), "locale"_a = given_locale,
            zv::omitted(py::int_(85)), zv::omitted(zv::str_list({"*"})), zv::omitted(py::int_(0)),
            zv::omitted(py::float_(1.5)), zv::omitted(py::bool_(false)));
    possible_schema_attributes = candidates.possible_schema_attributes;
    schema_attribute_match_probability = candidates.match_probability;

    // The sequence must hold an integer; the cast raises otherwise.
    const long seq = SO_element_seq.cast<long>();
    py::object word = likeness_word(SVO_sub_sentence, seq, as_subject);
    // Only candidates whose name equals the classified attribute name are taken. Each one taken is
    // tagged for likeness and, unless its name is empty, added to the caller's attribute elements.
    for (py::handle schema_attribute_element : possible_schema_attributes) {
        if (!zv::eq(schema_attribute_element.attr("schema_attribute_name"), schema_attribute_name_from_classification))
            continue;
        py::object schema_attribute_subject_name = schema_attribute_element.attr("schema_attribute_subject_name");
        schema_attribute_name_from_classification = schema_attribute_element.attr("schema_attribute_name");
        // Without a word to compare with, a likeness group would make the
        // WHERE builder compare with nothing; the attribute is still selected.
        if (word) {
            // The modifier takes the form ["similar", word], for example ["similar", "red"] when
            // the object term at that position is red.
            py::list similar;
            similar.append("similar");
            similar.append(word);
            schema_attribute_element.attr("schema_attribute_modifiers").attr("append")(similar);
        }
        // An element with an empty name already carries the tag above when it is passed over here.
        // The blank " " is then what later candidates are compared with.
        if (eq_text(schema_attribute_name_from_classification, "")) {
            schema_attribute_name_from_classification = py::str(" ");
            continue;
        }
        given_schema_attribute_sequence = increment(given_schema_attribute_sequence);
        sm::log(1, "");
        sm::log(1, rule(77));
        sm::log(1,
                cat(py::str("Determined schema_attribute_name_from_classification being added as Obj with : Subj<"),
                    schema_attribute_subject_name, ">"),
                cat(py::str(" Attr<"), schema_attribute_name_from_classification, ">"));
        if (!schema_relation_from_classification.is_none()) {
            sm::log(1, "schema_relation_from_classification:");
            sm::log(1, schema_relation_from_classification);
        } else {
            sm::log(1, "No schema_relation_from_classification was determined:");
        }
        sm::log(1, rule(77));
        sm::log(1, "");
        // The caller's attribute list, changed in place.
        schema_attribute_elements.attr("append")(schema_attribute_element);
        // With several matching candidates, the result reports the last one added.
        schema_SO_added_from_classification_or_value_search = py::reinterpret_borrow<py::object>(schema_attribute_element);
    }
    return result();
}

}  // namespace sm
