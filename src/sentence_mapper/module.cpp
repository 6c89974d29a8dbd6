// Body of zorvane.modules.nlp.nlp_chat_logic.sentence_mapper: binds the
// libraries and host names the functions call, the constants, the model
// classes and the functions, in this order. Defaults given here are created
// once at import and shared by every call that omits them.
#include "sentence_mapper/module.hpp"

#include "common/bindings.hpp"

#include "clause_builders/sql_names.hpp"
#include "clause_builders/where_condition.hpp"
#include "insert_and_answers/answer_recording.hpp"
#include "insert_and_answers/insert_sentences.hpp"
#include "model_and_matching/attribute_names.hpp"
#include "model_and_matching/candidate_scoring.hpp"
#include "model_and_matching/keywords.hpp"
#include "model_and_matching/populated_schema.hpp"
#include "model_and_matching/schema_models.hpp"
#include "model_and_matching/sentence_schema.hpp"
#include "model_and_matching/text_matching.hpp"
#include "query_conversion/conversion_entry.hpp"
#include "query_conversion/delimit_context.hpp"
#include "schema_resolution/attribute_determination.hpp"
#include "schema_resolution/attribute_value_search.hpp"
#include "schema_resolution/attribute_value_synonyms.hpp"
#include "schema_resolution/entity_type_and_relation.hpp"
#include "schema_resolution/entity_type_resolution.hpp"
#include "schema_resolution/metadata_lookups.hpp"
#include "schema_resolution/relation_choice.hpp"
#include "schema_resolution/relation_names.hpp"
#include "schema_resolution/relation_ordering.hpp"
#include "schema_resolution/relation_pairs.hpp"
#include "schema_resolution/relation_paths.hpp"
#include "schema_resolution/sub_sentence_relations.hpp"

#include <initializer_list>

namespace sm {

namespace {

void bind_imports(py::module_& m) {
    using zv::bind_from;
    using zv::bind_module;
    for (const char* name : {"json", "contextvars", "copy", "ast", "time"}) bind_module(m, name);
    bind_from(m, "dataclasses", {"dataclass", "field"});
    bind_from(m, "zorvane.modules.nlp.platform.data_mgmt_utils",
              {"vq_obtain_config", "vq_unique_list", "vq_get_db_connectors_plus_app_own_db",
               "vq_extract_date_from_any_format", "vq_execute_sql", "vq_execute_orm", "vq_obtain_model_by_name",
               "_is_local_connector"});
    bind_from(m, "zorvane.modules.nlp.platform.views_utils", {"vq_log", "add_nodes_to_cause_effect_elements"});
    bind_from(m, "zorvane.modules.nlp.nlp_chat_logic", {"initialize_SRO_schema", "native_data_access_dialect"});
    bind_from(m, "zorvane.modules.nlp.nlp_chat_logic.module_scope", {"resolve_chat_scope", "filter_schema_by_modules"});
    bind_from(m, "zorvane.modules.nlp.nlp_chat_logic.SVO_extraction_from_NL_sentence",
              {"SUBJECTS_POS", "obtain_whole_entity"});
    bind_from(m, "zorvane.modules.nlp.nlp_chat_logic.initialize_SRO_schema",
              {"initialize_SRO_schema_data_model_from_db"});
    bind_from(m, "zorvane.modules.nlp.nlp_chat_logic.text_similarity",
              {"vq_semantic_text_scores", "vq_word_overlap_text_scores", "verb_lemma_in_sentence"});
    bind_from(m, "zorvane.modules.nlp.nlp_chat_logic.semantic_schema_matcher",
              {"semantic_matching_is_enabled", "find_semantic_entity_type_matches", "find_semantic_attribute_matches",
               "term_names_a_schema_attribute"});
    bind_from(m, "zorvane.modules.nlp.nlp_chat_logic.semantic_SVO_parser",
              {"create_tokens_list", "initialize_nlp_model", "train_entity_types_classification_data",
               "initialize_entity_types_classification", "initialize_attribute_types_classification"});
    bind_from(m, "numpy.core.defchararray", {"isnumeric"});
    bind_from(m, "pandas", {"DataFrame"});
    bind_module(m, "pandas", "pd");
    bind_from(m, "zorvane.modules.nlp.platform.data_mgmt_utils",
              {"replace_df_values_with_rset_entity_names", "vq_is_date", "vq_is_float", "vq_execute_rql"});
    bind_from(m, "detect_delimiter", {"detect"});
    bind_from(m, "zorvane.modules.nlp.nlp_chat_logic", {"colloquial_terms"});
    bind_from(m, "zorvane.modules.nlp.nlp_chat_logic.apply_options", {"APPLY_OPTION_OF_ACTION"});
    bind_from(m, "fuzzywuzzy", {"fuzz", "process"});
    bind_module(m, "re");
    bind_from(m, "pydantic", {"BaseModel"});
    bind_from(m, "sqlmodel", {"select"});
    bind_from(m, "sqlalchemy", {"cast", "String", "distinct"});
    bind_module(m, "networkx", "nx");
    bind_from(m, "datetime", {"date", "datetime"});
    bind_from(m, "zorvane.modules.nlp.platform.i18n_utils", {"_"});
}

}  // namespace
}  // namespace sm

// One interpreter per process: the module's state (its namespace, cached
// library objects) is process-wide.
PYBIND11_MODULE(sentence_mapper, m, py::multiple_interpreters::not_supported()) {
    using namespace sm;
    using namespace pybind11::literals;
    space.bind(m.attr("__dict__"));
    zv::translate_cast_errors_to_type_errors();
    py::object name = m.attr("__name__");

    bind_imports(m);

    m.attr("ROUNDED_AGGREGATE_PREFIX") = "ROUND(CAST(";
    m.attr("ROUNDED_AGGREGATE_SUFFIX") = " AS DECIMAL(38, 10)), 2)";
    m.def("_normalize_attribute_name_list", &normalize_attribute_name_list, py::arg("raw_attribute_names"));

    m.attr("schema_entity_type_class") = make_entity_type_class(name);
    m.attr("schema_subject_entity_type_class") =
        make_entity_type_subclass(m.attr("schema_entity_type_class"), "schema_subject_entity_type_class", name);
    m.attr("schema_object_entity_type_class") =
        make_entity_type_subclass(m.attr("schema_entity_type_class"), "schema_object_entity_type_class", name);
    m.attr("schema_attribute_class") = make_attribute_class(name);
    m.def("deduplicate_schema_attributes_and_combine_their_modifiers",
          &deduplicate_schema_attributes_and_combine_their_modifiers, py::arg("schema_attribute_list"));
    m.attr("schema_relation_class") = make_relation_class(name);
    m.attr("SRO_sentence_schema_class") = make_sentence_schema_class(m.attr("__dict__"));

    // entity type and relation of a sentence term
    m.def("determine_SO_entity_type_and_relation_in_schema", &determine_SO_entity_type_and_relation_in_schema,
          py::arg("determine_schema_subject_name_in_same_sub_sentence"), py::arg("SO_name"), py::arg("SO_modifiers"),
          py::arg("schema_subjects_so_far_in_sentence"), py::arg("schema_objects_so_far_in_sentence"),
          py::arg("schema_entity_types"), py::arg("schema_relations"), py::arg("synonyms_df"), py::arg("SO_type"),
          py::arg("enforce_schema_relations_among_entity_types") = true, py::arg("match_probability_threshold") = 80,
          py::arg("use_semantic_matching") = false, py::arg("schema_entity_attributes") = py::none());
    // synonym name lookup
    m.def("determine_schema_name_by_synonym", &determine_schema_name_by_synonym,
          py::arg("possible_schema_object_name"), py::arg("object_name"),
          py::arg("include_keyword_types") = zv::str_list({"entity_type"}), py::arg("synonyms_df") = py::none());
    // attribute-value synonym cache
    m.attr("_attribute_value_synonym_cache") = py::dict();
    m.attr("_ATTRIBUTE_VALUE_SYNONYM_CACHE_TTL_SECONDS") = 60;
    // attribute-value synonyms
    m.def("_normalize_entity_type_name_for_matching", &normalize_entity_type_name_for_matching, py::arg("name"));
    m.def("augment_synonyms_with_attribute_value_synonyms", &augment_synonyms_with_attribute_value_synonyms,
          py::arg("synonyms_df"), py::arg("schema_entity_types"), py::arg("schema_entity_attributes"),
          py::arg("locale"), py::arg("DbConnector_entity") = py::none(), py::arg("session") = py::none());
    m.def("_obtain_attribute_valid_values_via_distinct", &obtain_attribute_valid_values_via_distinct,
          py::arg("entity_type_name"), py::arg("field_name"), py::arg("schema_entity_attributes"),
          py::arg("DbConnector_entity"), py::arg("session"), py::arg("max_distinct_count"));
    m.def("_apply_max_distinct_count_cap", &apply_max_distinct_count_cap, py::arg("entity_type_name"),
          py::arg("field_name"), py::arg("values"), py::arg("max_distinct_count"));
    // candidate scoring
    m.def("score_candidates_by_semantic_and_word_overlap", &score_candidates_by_semantic_and_word_overlap,
          py::arg("query_text"), py::arg("candidates"));
    m.def("select_best_candidate_by_combined_score", &select_best_candidate_by_combined_score,
          py::arg("combined_scores"), py::arg("minimum_confidence"), py::arg("minimum_margin"));
    // relation-candidate choice
    m.attr("_relation_candidate_choice") =
        m.attr("contextvars").attr("ContextVar")("nlp_relation_candidate_choice", "default"_a = py::none());
    m.def("start_relation_candidate_choice", &start_relation_candidate_choice, py::arg("max_relation_index"));
    m.def("end_relation_candidate_choice", &end_relation_candidate_choice);
    m.def("relation_alternative_available", &relation_alternative_available);
    m.def("relation_candidate_position", &relation_candidate_position, py::arg("candidates_count"));
    // relation ordering and ranking
    m.def("order_relations_by_name_length", &order_relations_by_name_length, py::arg("schema_relations_df"));
    m.def("rank_relation_names_by_text_match", &rank_relation_names_by_text_match, py::arg("text_to_evaluate"),
          py::arg("possible_relation_names"));
    // text matching
    m.def("best_text_match", &best_text_match, py::arg("text_to_evaluate"), py::arg("list_of_texts_to_choose_from"),
          py::arg("match_probability_threshold"));
    m.def("best_word_by_word_name_or_label_match", &best_word_by_word_name_or_label_match, py::arg("term"),
          py::arg("names"), py::arg("labels"), py::arg("match_probability_threshold"));
    m.def("determine_SO_entity_type_in_schema", &determine_SO_entity_type_in_schema, py::arg("SO_name"),
          py::arg("SO_modifiers"), py::arg("schema_entity_types"), py::arg("SO_type"),
          py::arg("match_probability_threshold"), py::arg("synonyms_df"), py::arg("use_semantic_matching") = false,
          py::arg("attribute_value_source_term") = py::none(), py::arg("schema_entity_attributes") = py::none());
    // translator, keyword dictionary
    m.def("set_translator", &set_translator, py::arg("from_lang") = "autodetect", py::arg("to_lang") = "en",
          py::arg("provider") = "mymemory");
    m.def("define_keywords", &define_keywords, py::arg("locale"), py::arg("include_keyword_types") = zv::str_list({"*"}),
          py::arg("synonyms_df") = py::none());
    // structural keyword types
    m.attr("STRUCTURAL_KEYWORD_TYPES") =
        zv::str_list({"action_to_execute", "object_modifier", "attribute_aggregate_modifier", "comparison_operand",
                  "conjunction_operand", "special_date_operand", "limit_operand", "chart_type", "order_type",
                  "group_type", "possessive_pronoun"});
    m.def("is_structural_keyword_term", &is_structural_keyword_term, py::arg("locale"), py::arg("term"),
          py::arg("synonyms_df"));
    m.def("keyword_verb_lemma_fallback_is_enabled", &keyword_verb_lemma_fallback_is_enabled);
    // keyword identification; its default type list is its own, not define_keywords' one
    m.def("identify_keywords", &identify_keywords, py::arg("from_lang"), py::arg("text_to_identify_keywords_in"),
          py::arg("match_probability_threshold") = 85, py::arg("use_translator_if_needed") = false,
          py::arg("include_keyword_types") = zv::str_list({"*"}), py::arg("synonyms_df") = py::none());
    // relation names in the schema
    m.def("determine_all_relation_names_in_schema", &determine_all_relation_names_in_schema,
          py::arg("schema_subject_name"), py::arg("verb_name"), py::arg("schema_object_name"),
          py::arg("schema_relations"), py::arg("locale") = "en",
          py::arg("schema_entity_types_to_exclude") =
              py::make_tuple("CWSource", "CWEType", "CWUser", "is", "Querydefinition"),
          py::arg("identify_keywords_synonyms_on_subject_name") = false, py::arg("match_probability_threshold") = 100);
    m.def("determine_one_way_relation_name_in_schema", &determine_one_way_relation_name_in_schema,
          py::arg("schema_subject_name"), py::arg("verb_name"), py::arg("schema_object_name"),
          py::arg("schema_relations"), py::arg("schema_entity_attributes"), py::arg("synonyms_df"),
          py::arg("locale") = "en", py::arg("identify_keyword_synonyms_for_subject_name") = false);
    m.def("determine_both_ways_relation_name_in_schema", &determine_both_ways_relation_name_in_schema,
          py::arg("schema_subject_name"), py::arg("verb_name"), py::arg("schema_object_name"),
          py::arg("schema_subject_variable_name"), py::arg("schema_object_variable_name"), py::arg("schema_relations"),
          py::arg("schema_entity_attributes"), py::arg("synonyms_df"), py::arg("locale") = "en");
    // schema graph and relation paths
    m.def("create_schema_network_graph", &create_schema_network_graph, py::arg("schema_relations"));
    m.def("determine_both_ways_relations_path_in_schema_using_graph",
          &determine_both_ways_relations_path_in_schema_using_graph, py::arg("schema_subject_name"),
          py::arg("verb_name"), py::arg("SVO_sub_sentence"), py::arg("schema_object_name"),
          py::arg("schema_relations"), py::arg("schema_entity_attributes"), py::arg("maximum_path_distance") = 5,
          // One list for every call that omits it; the search never changes it.
          py::arg("patterns_to_exclude_paths_with_matching_entity_types") =
              zv::str_list({"^CW", "^Querydefinition", "entities", "^Blog", "^Comment"}),
          py::arg("locale") = "en");
    // relations with other sub-sentences
    m.def("determine_both_ways_relation_name_in_schema_with_other_sub_sentences",
          &determine_both_ways_relation_name_in_schema_with_other_sub_sentences, py::arg("SRO_sub_sentence_type"),
          py::arg("schema_entity_type_name"), py::arg("verb_name"), py::arg("schema_entity_names"),
          py::arg("other_schema_entities_determined"), py::arg("sub_sentence_relation_name"),
          py::arg("possible_sub_sentence_relations"), py::arg("schema_relations"),
          py::arg("schema_entity_attributes"), py::arg("synonyms_df"), py::arg("locale") = "en");
    // one relation per entity pair
    m.def("keep_one_relation_per_entity_pair", &keep_one_relation_per_entity_pair, py::arg("schema_relations_list"));
    // word overlap
    m.def("vq_words_within_other_words_percentage_using_best_text_match",
          &vq_words_within_other_words_percentage_using_best_text_match, py::arg("words_to_find"),
          py::arg("in_these_words"), py::arg("match_probability_threshold"));
    m.def("vq_words_within_other_words_percentage_using_plain_in_strings",
          &vq_words_within_other_words_percentage_using_plain_in_strings, py::arg("words_to_find"),
          py::arg("in_these_words"), py::arg("match_probability_threshold"));
    m.def("vq_words_within_other_words_percentage", &vq_words_within_other_words_percentage,
          py::arg("words_to_find"), py::arg("in_these_words"), py::arg("match_probability_threshold"),
          py::arg("use_words_matching_similarity_percentage_using_best_text_match") = true,
          py::arg("use_words_matching_similarity_percentage_using_plain_in_strings") = true);
    m.def("determine_attribute_in_schema", &determine_attribute_in_schema, py::arg("schema_subject_name"),
          py::arg("attribute_name"), py::arg("object_element_seq"), py::arg("SVO_sub_sentence"),
          py::arg("schema_entity_attributes"), py::arg("schema_subjects_so_far_in_sentence"),
          py::arg("schema_objects_so_far_in_sentence"), py::arg("synonyms_df"),
          py::arg("identify_attribute_as_subject_or_object") = "Object", py::arg("find_exact_attribute_name") = false,
          py::arg("locale") = "en", py::arg("match_probability_threshold") = 85,
          py::arg("attribute_types") = zv::str_list({"*"}), py::arg("schema_attribute_max_row_to_select") = 0,
          py::arg("attribute_found_in_schema_entities_so_far_probability_factor") = 1.5,
          py::arg("use_semantic_matching") = false);
    m.def("determine_attribute_in_schema_from_classification_or_attribute_value_search",
          &determine_attribute_in_schema_from_classification_or_attribute_value_search,
          py::arg("object_element_seq"), py::arg("SVO_sub_sentence"), py::arg("locale"),
          py::arg("schema_entity_attributes"), py::arg("classification_or_value_search_method"),
          py::arg("schema_subjects"), py::arg("schema_objects"), py::arg("identify_attribute_as_subject_or_object"),
          py::arg("match_probability_threshold"), py::arg("determine_attributes_from_classification") = true,
          py::arg("entity") = py::none(), py::arg("synonyms_df") = py::none(),
          py::arg("DbConnector_entity") = py::none());
    // (insert-and-answer functions)
    // The dialect default is the host's as it stood at import; the insert
    // parse passes the current one.
    m.def("compose_executable_insert_command", &compose_executable_insert_command, py::arg("schema_SO_to_insert"),
          py::arg("required_possible_relations"),
          py::arg("sentence_executable_command_type") = m.attr("native_data_access_dialect"));
    {
        py::list default_LLM_SmartDataLake, default_DF_DataLake;
        remember_insert_parse_lake_defaults(default_LLM_SmartDataLake, default_DF_DataLake);
        m.def("parse_SVO_structures_into_insert_SRO_sentence_schemas_for_one_sentence",
              &parse_SVO_structures_into_insert_SRO_sentence_schemas_for_one_sentence, py::arg("self"),
              py::arg("entity"), py::arg("SVO_sub_sentences_structures_in_a_sentence"), py::arg("schema_entity_types"),
              py::arg("schema_entity_attributes"), py::arg("schema_relations"), py::arg("synonyms_df"),
              py::arg("DbConnector_entity") = py::none(), py::arg("sentence_action_to_execute") = " ",
              py::arg("sentence_text") = "", py::arg("execute_vq_commands") = true,
              py::arg("LLM_SmartDataLake") = default_LLM_SmartDataLake,
              py::arg("DF_DataLake") = default_DF_DataLake);
    }
    m.def("append_SRO_sentences_schemas_to_sentence_schema_entities",
          &append_SRO_sentences_schemas_to_sentence_schema_entities, py::arg("sentence_schema_subjects"),
          py::arg("sentence_schema_relations"), py::arg("sentence_schema_objects"),
          py::arg("sentence_schema_attributes"), py::arg("sentence_schema_orders"), py::arg("sentence_schema_groups"),
          py::arg("SRO_sentences_schemas_to_append_to_sentence_schema_entities"));
    // The list defaults are made once here and never changed by the function.
    m.def("insert_nl_answer_and_associate_connector", &insert_nl_answer_and_associate_connector, py::arg("self"),
          py::arg("entity"), py::arg("nl_sentence"), py::arg("locale"), py::arg("db_query_string") = "",
          py::arg("db_query_dialect") = m.attr("native_data_access_dialect"),
          py::arg("DbConnector_entity") = py::none(), py::arg("action_to_execute") = "query",
          py::arg("action_specifics") = py::list(), py::arg("nl_answer_labels") = py::list(),
          py::arg("insert_db_query") = true, py::arg("nl_answer_content_json") = "",
          py::arg("answer_confidence") = py::none(), py::arg("answering_method_type") = py::none(),
          py::arg("answering_method") = py::none(), py::arg("published_dataset_names") = py::none(),
          py::arg("consumed_dataset_names") = py::none());
    m.def("identify_a_populated_SRO_sentence_schema", &identify_a_populated_SRO_sentence_schema,
          py::arg("SRO_sentence_schemas_in_one_sentence"));
    m.def("get_attribute_info", &get_attribute_info, py::arg("schema_attribute_name"), py::arg("schema_subject_name"),
          py::arg("schema_entity_attributes"));
    m.def("obtain_entity_type_metadata", &obtain_entity_type_metadata, py::arg("entity_type_name"),
          py::arg("schema_entity_types"));
    m.def("obtain_entity_attribute_metadata", &obtain_entity_attribute_metadata, py::arg("entity_type_name"),
          py::arg("schema_attribute_name"), py::arg("schema_entity_attributes"));
    m.def("obtain_relation_metadata", &obtain_relation_metadata, py::arg("relation_name"), py::arg("schema_relations"),
          py::arg("schema_subject_name") = "*", py::arg("schema_object_name") = "*");

    bind_sql_names(m);
    // (query clause and query conversion functions)
    m.def("compose_where_clause_attribute_expression_condition", &compose_where_clause_attribute_expression_condition,
          py::arg("schema_subject_name"), py::arg("schema_subject_var_name"), py::arg("schema_entity_type_name"),
          py::arg("attribute_type"), py::arg("schema_attribute_modifiers"), py::arg("where_clause_elements_added_count"),
          py::arg("schema_entity_types"), py::arg("schema_entity_attributes"),
          py::arg("schema_subjects_so_far_in_sentence"), py::arg("schema_objects_so_far_in_sentence"),
          py::arg("locale"), py::arg("synonyms_df"), py::arg("executable_command_type"));
    m.def("_any_executable_command", &any_executable_command, py::arg("SRO_sentence_schemas"));
    m.def("_copy_sentence_schema_elements", &copy_sentence_schema_elements, py::arg("sentence_schema_subjects"),
          py::arg("sentence_schema_objects"), py::arg("sentence_schema_relations"),
          py::arg("sentence_schema_attributes"));
    m.def("_main_sentence_texts", &main_sentence_texts, py::arg("SVO_sub_sentences_structures"));
    // The list defaults are made once here and shared by every call that omits them.
    m.def("parse_SVO_structures_into_query_SRO_sentence_schemas_for_one_sentence",
          &parse_SVO_structures_into_query_SRO_sentence_schemas_for_one_sentence, py::arg("self"), py::arg("entity"),
          py::arg("SVO_sub_sentences_structures_in_a_sentence"), py::arg("schema_entity_types"),
          py::arg("schema_entity_attributes"), py::arg("schema_relations"), py::arg("synonyms_df"),
          py::arg("locale") = "en", py::arg("sentence_text") = "",
          py::arg("sentence_executable_command_type") = m.attr("native_data_access_dialect"),
          py::arg("SRO_sentence_schema_for_one_sentence_to_start_this_sentence_with") = py::list(),
          py::arg("SVO_sub_sentences_structures_to_append_to_this_sentence") = py::list(),
          py::arg("sentence_action_to_execute") = " ", py::arg("sentence_action_specifics") = py::list(),
          py::arg("DbConnector_entity") = py::none(), py::arg("executable_commands_creation_level") = "by sentence",
          py::arg("enforce_schema_relations_among_entity_types") = true,
          py::arg("actions_to_execute_able_to_reuse_previous_SRO_when_empty") = zv::str_list({"chart", "summarize"}),
          py::arg("colloquial_SVO_structures_for_this_sentence") = py::none(),
          py::arg("main_sub_sentence_applies") = py::none());

    if (space.dict().is(m.attr("__dict__"))) space.remember_own_functions();
}
