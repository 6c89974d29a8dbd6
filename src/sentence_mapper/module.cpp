// Body of zorvane.modules.nlp.nlp_chat_logic.sentence_mapper: binds the
// libraries and host names the functions call, then has each source bind its
// constants, model classes and functions, in the module's order. Defaults
// given there are created once at import and shared by every call that omits
// them.
#include "sentence_mapper/module.hpp"

#include "common/bindings.hpp"

#include <initializer_list>

namespace sm {

// What each source binds, defined next to the code it binds; called below in
// the module's order.
void bind_rounded_aggregates(py::module_& m);
void bind_schema_models(py::module_& m);
void bind_entity_type_and_relation(py::module_& m);
void bind_synonym_lookup(py::module_& m);
void bind_attribute_value_synonyms(py::module_& m);
void bind_candidate_scoring(py::module_& m);
void bind_relation_choice(py::module_& m);
void bind_relation_ordering(py::module_& m);
void bind_text_matching(py::module_& m);
void bind_entity_type_resolution(py::module_& m);
void bind_keywords(py::module_& m);
void bind_relation_names(py::module_& m);
void bind_relation_paths(py::module_& m);
void bind_sub_sentence_relations(py::module_& m);
void bind_relation_pairs(py::module_& m);
void bind_word_overlap(py::module_& m);
void bind_attribute_determination(py::module_& m);
void bind_attribute_value_search(py::module_& m);
void bind_insert_command(py::module_& m);
void bind_insert_parse(py::module_& m);
void bind_sentence_schema_appending(py::module_& m);
void bind_answer_recording(py::module_& m);
void bind_populated_schema(py::module_& m);
void bind_metadata_lookups(py::module_& m);
void bind_sql_names(py::module_& m);
void bind_where_condition(py::module_& m);
void bind_delimit_context(py::module_& m);
void bind_conversion_entry(py::module_& m);

namespace {

// Puts the libraries and host names into the module's namespace. A later call looks each name up
// there when it runs, so each name below must keep the spelling those functions use.
void bind_imports(py::module_& m) {
    using zv::bind_from;
    using zv::bind_module;
    // Each of these modules is bound under its own name. pandas and networkx further down pass a
    // second argument and get the short alias pd or nx.
    for (const char* name : {"json", "contextvars", "copy", "ast", "time"}) bind_module(m, name);
    bind_from(m, "dataclasses", {"dataclass", "field"});
    // This module is bound from twice, here and again for the date, float and entity-name helpers.
    // Each call adds only the names it lists.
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
    // pandas appears twice: once for DataFrame alone, and here as the whole module under pd. Both
    // spellings then resolve in the namespace.
    bind_module(m, "pandas", "pd");
    bind_from(m, "zorvane.modules.nlp.platform.data_mgmt_utils",
              {"replace_df_values_with_rset_entity_names", "vq_is_date", "vq_is_float", "vq_execute_rql"});
    bind_from(m, "detect_delimiter", {"detect"});
    bind_from(m, "zorvane.modules.nlp.nlp_chat_logic", {"colloquial_terms"});
    bind_from(m, "zorvane.modules.nlp.nlp_chat_logic.apply_options", {"APPLY_OPTION_OF_ACTION"});
    // fuzz and process are bound as the fuzzywuzzy package exposes them, not as single functions.
    bind_from(m, "fuzzywuzzy", {"fuzz", "process"});
    bind_module(m, "re");
    bind_from(m, "pydantic", {"BaseModel"});
    bind_from(m, "sqlmodel", {"select"});
    bind_from(m, "sqlalchemy", {"cast", "String", "distinct"});
    bind_module(m, "networkx", "nx");
    bind_from(m, "datetime", {"date", "datetime"});
    // The name _ is bound exactly as the i18n module spells it.
    bind_from(m, "zorvane.modules.nlp.platform.i18n_utils", {"_"});
}

}  // namespace
}  // namespace sm

// One interpreter per process: the module's state (its namespace, cached
// library objects) is process-wide.
PYBIND11_MODULE(sentence_mapper, m, py::multiple_interpreters::not_supported()) {
    using namespace sm;
    // A body that fails part way gives the namespace back, so that a later
    // import binds its own functions to a whole namespace.
    zv::namespace_binding binding(space, m.attr("__dict__"));
    zv::translate_cast_errors_to_type_errors();

    // Runs before every source. The sources below bind constants, model classes and defaults at
    // import, and these can need the libraries already present in the namespace.
    bind_imports(m);
    bind_rounded_aggregates(m);
    bind_schema_models(m);
    bind_entity_type_and_relation(m);
    bind_synonym_lookup(m);
    bind_attribute_value_synonyms(m);
    bind_candidate_scoring(m);
    bind_relation_choice(m);
    bind_relation_ordering(m);
    // Binds the fuzzy match and the word-overlap functions. Other functions reach them through the
    // namespace by name at call time, so this position does not depend on when their callers bind.
    bind_text_matching(m);
    bind_entity_type_resolution(m);
    bind_keywords(m);
    bind_relation_names(m);
    bind_relation_paths(m);
    bind_sub_sentence_relations(m);
    bind_relation_pairs(m);
    bind_word_overlap(m);
    bind_attribute_determination(m);
    bind_attribute_value_search(m);
    bind_insert_command(m);
    bind_insert_parse(m);
    bind_sentence_schema_appending(m);
    bind_answer_recording(m);
    bind_populated_schema(m);
    bind_metadata_lookups(m);
    bind_sql_names(m);
    bind_where_condition(m);
    bind_delimit_context(m);
    // Last of the sources, so everything the module binds is in the namespace before the snapshot
    // below.
    bind_conversion_entry(m);

    // Records the functions only when the namespace is still this module's own dictionary. An
    // import whose namespace was swapped elsewhere leaves the record unset, and every call then
    // goes through the namespace. A name later rebound to another object no longer matches the
    // recorded one.
    if (space.dict().is(m.attr("__dict__"))) space.remember_own_functions();
    // Reached only when every step above has returned. A body that throws anywhere earlier never
    // keeps the namespace.
    binding.keep();
}
