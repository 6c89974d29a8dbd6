// One sentence on its way through the router and the native engine: what the
// router was given and what answering it changes (the schema it is answered
// against, its schema lists, the ask's data lake and views).
#pragma once

#include "common/py.hpp"

namespace ar {

struct SentenceState {
    // The router's parameters, in its order.
    py::object self = py::none();
    py::object entity = py::none();
    py::object sentence_text = py::none();
    py::object sentence_doc_as_html = py::none();
    py::object SVO_sub_sentences_structures_in_a_sentence = py::none();
    py::object sentence_executable_command_type = py::none();
    py::object DbConnector_entity = py::none();
    py::object schema_entity_types = py::none();
    py::object schema_entity_attributes = py::none();
    py::object schema_relations = py::none();
    py::object synonyms_df = py::none();
    py::object redis_db = py::none();
    py::object locale = py::none();
    py::object SRO_sentence_schemas_in_all_ask_sentences = py::none();
    py::object existing_SRO_sentence_schemas_in_one_sentence = py::list();
    py::object parse_vq_commands = py::bool_(true);
    py::object execute_vq_commands = py::bool_(true);
    py::object render_vq_commands_results = py::bool_(true);
    py::object LLM_SmartDataLake = py::tuple();
    py::object DF_DataLake = py::list();
    py::object agent_tools = py::none();
    py::object SVO_structure_sequence = py::int_(0);
    py::object vq_render_views_content = py::none();
    py::object answer_asks_via_vq = py::none();

    // The sentence's schema lists, filled by the native engine.
    py::object SRO_sentence_schemas_for_one_sentence = py::list();
    py::object SRO_sentence_schemas_for_multiple_sentences = py::list();
    py::object show_answer_contents_in_a_table = py::bool_(true);

    // What every relation-candidate attempt starts from again: the objects
    // held when the native pass began, whatever an attempt rebound.
    struct AttemptStart {
        py::object DbConnector_entity, schema_entity_types, schema_entity_attributes, schema_relations,
            sentence_executable_command_type, SRO_sentence_schemas_for_one_sentence;
    };
    AttemptStart attempt_start() const {
        return {DbConnector_entity,       schema_entity_types,
                schema_entity_attributes, schema_relations,
                sentence_executable_command_type, SRO_sentence_schemas_for_one_sentence};
    }
    void restore(const AttemptStart& start) {
        DbConnector_entity = start.DbConnector_entity;
        schema_entity_types = start.schema_entity_types;
        schema_entity_attributes = start.schema_entity_attributes;
        schema_relations = start.schema_relations;
        sentence_executable_command_type = start.sentence_executable_command_type;
        SRO_sentence_schemas_for_one_sentence = start.SRO_sentence_schemas_for_one_sentence;
    }

    // The state one native attempt starts from: this one, with the sentence's
    // schema list standing for the several sentences' list too.
    SentenceState for_native_attempt() const {
        SentenceState attempt = *this;
        attempt.SRO_sentence_schemas_for_multiple_sentences = SRO_sentence_schemas_for_one_sentence;
        attempt.show_answer_contents_in_a_table = py::bool_(true);
        return attempt;
    }

    // Takes on what a native attempt leaves for the rest of the sentence. The
    // document, the data-lake list and the sequence number the attempt
    // rebound stay the router's: the next attempt starts from them again.
    void carry_on_from(const SentenceState& attempt) {
        DbConnector_entity = attempt.DbConnector_entity;
        LLM_SmartDataLake = attempt.LLM_SmartDataLake;
        SRO_sentence_schemas_for_multiple_sentences = attempt.SRO_sentence_schemas_for_multiple_sentences;
        SRO_sentence_schemas_for_one_sentence = attempt.SRO_sentence_schemas_for_one_sentence;
        vq_render_views_content = attempt.vq_render_views_content;
        schema_entity_attributes = attempt.schema_entity_attributes;
        schema_entity_types = attempt.schema_entity_types;
        schema_relations = attempt.schema_relations;
        sentence_executable_command_type = attempt.sentence_executable_command_type;
    }
};

}  // namespace ar
