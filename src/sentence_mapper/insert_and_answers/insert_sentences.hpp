// Insert sentences: the entity type a sentence asks to add, every relation a
// new entity of that type can take part in (with the existing entities the
// sentence's other results offer for it), and the RQL INSERT that creates it.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

#include <string>

namespace sm {

// The relation table with its values column filled with eids, and a copy of it
// holding the entities' names instead.
struct RequiredRelationValues {
    py::object required_possible_relations;
    py::object required_possible_relations_with_entity_names;
    auto items() { return std::tie(required_possible_relations, required_possible_relations_with_entity_names); }
};

// The eids of the related entity type in the data lake, and their names.
struct ValuesForRequiredRelation {
    py::object values_for_required_relation;
    py::object values_for_required_relation_with_rset_entity_names;
    auto items() {
        return std::tie(values_for_required_relation, values_for_required_relation_with_rset_entity_names);
    }
};

// One call of the insert parse. The required-relation steps are its methods;
// they see only their arguments and each other.
class InsertSentenceParse {
public:
    py::object self;
    py::object entity;
    py::object SVO_sub_sentences_structures_in_a_sentence;
    py::object schema_entity_types;
    py::object schema_entity_attributes;
    py::object schema_relations;
    py::object synonyms_df;
    py::object DbConnector_entity;
    py::object sentence_action_to_execute;
    py::object sentence_text;
    py::object execute_vq_commands;
    py::object LLM_SmartDataLake;
    py::object DF_DataLake;

    // The relations of the schema whose subject ("to" rows) or object ("from"
    // rows) is the entity type to insert, without VALUES_TO_INSERT.
    py::object determine_required_possible_relations_for_composing_insert_command(py::object schema_SO_to_insert,
                                                                                  py::object given_schema_relations);
    // Adds VALUES_TO_INSERT to the table (in place) and fills it with the eids
    // the data lake offers. The second parameter keeps its historical name and
    // receives the lake of (result set, DataFrame) pairs.
    RequiredRelationValues determine_values_for_required_relation(py::object required_possible_relations,
                                                                  py::object given_LLM_SmartDataLake);
    // The related entity type in the data lake: the last non-empty frame with
    // a matching column decides.
    ValuesForRequiredRelation obtain_values_for_required_relation_from_Data_Lake(
        py::object schema_object_entity_type_name_required, py::object schema_object_entity_type_name_locale_required,
        py::object schema_object_relation_cardinality, py::object given_DF_DataLake);

    // The whole parse: (schema_SOs_to_insert, executable_insert_command,
    // required_possible_relations, required_possible_relations_with_entity_names).
    py::tuple run();

private:
    py::list query_sentence_schemas();
    void run_related_sub_sentences(py::handle SRO_sentence_schemas);
    void refuse_a_related_entity_that_matched_nothing(py::handle schema, size_t lake_size_before);
    py::list choose_entity_to_insert(py::handle SRO_sentence_schemas);
    void check_names_against_schema(py::handle schema_SO_to_insert, py::handle required_possible_relations);
};

// The RQL INSERT of one new entity linked to the entities of the fulfilled
// rows; the empty text for any other dialect. Names must be identifiers and
// eids whole numbers: anything else is logged and raised.
py::object compose_executable_insert_command(py::object schema_SO_to_insert, py::object required_possible_relations,
                                             py::object sentence_executable_command_type);

py::tuple parse_SVO_structures_into_insert_SRO_sentence_schemas_for_one_sentence(
    py::object self, py::object entity, py::object SVO_sub_sentences_structures_in_a_sentence,
    py::object schema_entity_types, py::object schema_entity_attributes, py::object schema_relations,
    py::object synonyms_df, py::object DbConnector_entity, py::object sentence_action_to_execute,
    py::object sentence_text, py::object execute_vq_commands, py::object LLM_SmartDataLake, py::object DF_DataLake);

// The default lists of the parse's two lake parameters, as bound by the module
// body: a call that omits a lake gets a new list of its own instead.
void remember_insert_parse_lake_defaults(py::handle LLM_SmartDataLake, py::handle DF_DataLake);

namespace insert_detail {
// True for a text that is an identifier by Python's rule (str.isidentifier):
// letters and digits of any script and "_", not starting with a digit.
bool is_identifier(py::handle name);
// The decimal digits of an eid (an integer, not a truth value, a whole-number
// float, or a text of ASCII digits); empty when the value is not one.
std::string eid_digits(py::handle value);
// True when the cell holds a sequence with at least one item.
bool has_values(py::handle cell);
// Raises the module's _InsertRefusedError (a ValueError) with the message.
[[noreturn]] void raise_refusal(py::handle message);
}  // namespace insert_detail

// The functions above as the module's other functions call them.
SM_LATE(compose_executable_insert_command)
SM_LATE(parse_SVO_structures_into_insert_SRO_sentence_schemas_for_one_sentence)

}  // namespace sm
