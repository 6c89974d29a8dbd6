// Placing a term that is a stored value rather than a name: a token
// classifier trained on the schema, or a look-up of the value in the
// application's own database, candidate attribute by candidate attribute.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

namespace sm {

// Python callers receive (schema_entity_type_name, schema_attribute_name).
struct EntityTypeAndAttribute {
    py::object schema_entity_type_name;
    py::object schema_attribute_name;
    auto items() { return std::tie(schema_entity_type_name, schema_attribute_name); }
};

// What one of the two steps placed the term in.
struct AttributeAndEntityType {
    py::object schema_attribute_name;
    py::object schema_entity_type_name;
};

// What determine_attribute_in_schema_from_classification_or_attribute_value_search is
// given, in the order of its parameters.
struct AttributeClassificationOrValueSearchArguments {
    const py::object object_element_seq;
    const py::object SVO_sub_sentence;
    const py::object locale;
    const py::object schema_entity_attributes;
    const py::object classification_or_value_search_method;
    const py::object schema_subjects;
    const py::object schema_objects;
    const py::object identify_attribute_as_subject_or_object;
    const py::object match_probability_threshold;
    const py::object determine_attributes_from_classification;
    const py::object entity;
    const py::object synonyms_df;
    const py::object DbConnector_entity;
};

// One call of determine_attribute_in_schema_from_classification_or_attribute_value_search;
// its two steps and the value probes are methods sharing the call's settings.
class AttributeClassificationOrValueSearch : private AttributeClassificationOrValueSearchArguments {
public:
    explicit AttributeClassificationOrValueSearch(AttributeClassificationOrValueSearchArguments arguments);

    EntityTypeAndAttribute run();

    AttributeAndEntityType determine_attribute_in_schema_from_classification(py::object SVO_object_tokens,
                                                                             py::object SVO_subject_tokens,
                                                                             py::object entity, py::object locale,
                                                                             py::object match_probability_threshold,
                                                                             py::object schema_entity_attributes);

    AttributeAndEntityType determine_attribute_in_schema_from_attribute_value_search(
        py::object entity, py::object locale, py::object SVO_object_tokens, py::object SVO_subject_tokens,
        py::object match_probability_threshold, py::object schema_entity_attributes, py::object schema_subjects,
        py::object schema_objects, py::object DbConnector_entity,
        py::object attribute_found_in_schema_entities_so_far_probability_factor);

private:
    // ---- the value search's best candidate
    py::object value_search_entity;
    py::object attribute_value;
    py::object best_match_probability;
    py::object schema_entity_type_name;
    py::object schema_attribute_name;

    py::list token_at(const char* side, const char* tokens_attribute) const;
    py::list classifiable(py::list tokens) const;
    void probe(bool rql, py::handle entity_type_name, py::handle attribute_name, py::handle factor);
    // The value found under the attribute, or a null object.
    py::object found_with_rql(py::handle entity_type_name, py::handle attribute_name);
    py::object found_with_orm(py::handle entity_type_name, py::handle attribute_name);
    void keep_if_better(py::handle found_value, py::handle entity_type_name, py::handle attribute_name,
                        py::handle factor);
};

EntityTypeAndAttribute determine_attribute_in_schema_from_classification_or_attribute_value_search(
    py::object object_element_seq, py::object SVO_sub_sentence, py::object locale, py::object schema_entity_attributes,
    py::object classification_or_value_search_method, py::object schema_subjects, py::object schema_objects,
    py::object identify_attribute_as_subject_or_object, py::object match_probability_threshold,
    py::object determine_attributes_from_classification, py::object entity, py::object synonyms_df,
    py::object DbConnector_entity);

// The functions above as the module's other functions call them.
SM_LATE(determine_attribute_in_schema_from_classification_or_attribute_value_search)

}  // namespace sm
