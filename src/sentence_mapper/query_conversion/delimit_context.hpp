// Context that other sentences add to a sentence: the elements of earlier
// sentence schemas it starts from, the chat's "delimit" sentences and the
// colloquial readings of its terms.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

namespace sm {

// The six element lists of a sentence schema under construction.
struct SentenceSchemaEntities {
    py::object sentence_schema_subjects;
    py::object sentence_schema_relations;
    py::object sentence_schema_objects;
    py::object sentence_schema_attributes;
    py::object sentence_schema_orders;
    py::object sentence_schema_groups;
    auto items() {
        return std::tie(sentence_schema_subjects, sentence_schema_relations, sentence_schema_objects,
                        sentence_schema_attributes, sentence_schema_orders, sentence_schema_groups);
    }
};

// The four element lists a sentence is converted from (in this order for
// Python callers).
struct SentenceSchemaElements {
    py::object sentence_schema_subjects;
    py::object sentence_schema_objects;
    py::object sentence_schema_relations;
    py::object sentence_schema_attributes;
    auto items() {
        return std::tie(sentence_schema_subjects, sentence_schema_objects, sentence_schema_relations,
                        sentence_schema_attributes);
    }
};

// Extends the six lists in place with the elements of the given schemas
// (each field flattened by one level); returns the six lists.
SentenceSchemaEntities append_SRO_sentences_schemas_to_sentence_schema_entities(
    py::object sentence_schema_subjects, py::object sentence_schema_relations, py::object sentence_schema_objects,
    py::object sentence_schema_attributes, py::object sentence_schema_orders, py::object sentence_schema_groups,
    py::object SRO_sentences_schemas_to_append_to_sentence_schema_entities);

// True when some schema of the list carries a non-blank command.
bool any_executable_command(py::object SRO_sentence_schemas);

// Independent copies of the four element lists (shallow when a deep copy fails).
SentenceSchemaElements copy_sentence_schema_elements(py::object sentence_schema_subjects,
                                                     py::object sentence_schema_objects,
                                                     py::object sentence_schema_relations,
                                                     py::object sentence_schema_attributes);

// The distinct non-empty sentence texts of the structures, first seen first.
py::list main_sentence_texts(py::object SVO_sub_sentences_structures);

// The functions above as the module's other functions call them.
SM_LATE(append_SRO_sentences_schemas_to_sentence_schema_entities)
SM_LATE_PRIVATE(any_executable_command)
SM_LATE_PRIVATE(copy_sentence_schema_elements)
SM_LATE_PRIVATE(main_sentence_texts)

}  // namespace sm
