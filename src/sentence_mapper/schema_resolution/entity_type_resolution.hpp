// Resolution of one subject or object term to an entity type of the schema:
// exact synonym, fuzzy synonym, name or locale name, word by word, meaning.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

namespace sm {

py::object determine_schema_name_by_synonym(py::object possible_schema_object_name, py::object object_name,
                                            py::object include_keyword_types, py::object synonyms_df);

// Python callers receive (schema_SO_entity_type, match_probability).
struct SOEntityType {
    py::object schema_SO_entity_type;
    py::object match_probability;
    auto items() { return std::tie(schema_SO_entity_type, match_probability); }
};

SOEntityType determine_SO_entity_type_in_schema(py::object SO_name, py::object SO_modifiers,
                                                py::object schema_entity_types, py::object SO_type,
                                                py::object match_probability_threshold, py::object synonyms_df,
                                                py::object use_semantic_matching,
                                                py::object attribute_value_source_term,
                                                py::object schema_entity_attributes);

// The functions above as the module's other functions call them.
SM_LATE(determine_schema_name_by_synonym)
SM_LATE(determine_SO_entity_type_in_schema)

}  // namespace sm
