// Entity-type synonyms made from the values of flagged attributes: a value
// such as a category name names its entity type and filters on the value.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

namespace sm {

py::str normalize_entity_type_name_for_matching(py::object name);

// Python callers receive (synonyms_df, schema_entity_attributes).
struct AugmentedSynonyms {
    py::object synonyms_df;
    py::object schema_entity_attributes;
    auto items() { return std::tie(synonyms_df, schema_entity_attributes); }
};

AugmentedSynonyms augment_synonyms_with_attribute_value_synonyms(py::object synonyms_df,
                                                                 py::object schema_entity_types,
                                                                 py::object schema_entity_attributes,
                                                                 py::object locale, py::object DbConnector_entity,
                                                                 py::object session);

py::object obtain_attribute_valid_values_via_distinct(py::object entity_type_name, py::object field_name,
                                                      py::object schema_entity_attributes,
                                                      py::object DbConnector_entity, py::object session,
                                                      py::object max_distinct_count);

py::object apply_max_distinct_count_cap(py::object entity_type_name, py::object field_name, py::object values,
                                        py::object max_distinct_count);

// The functions above as the module's other functions call them.
SM_LATE_PRIVATE(normalize_entity_type_name_for_matching)
SM_LATE(augment_synonyms_with_attribute_value_synonyms)
SM_LATE_PRIVATE(obtain_attribute_valid_values_via_distinct)
SM_LATE_PRIVATE(apply_max_distinct_count_cap)

}  // namespace sm
