// Keyword identification: which words of a text are sentence-structure
// vocabulary (actions, operands, modifiers, ...) by the host's synonyms table.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

namespace sm {

py::object set_translator(py::object from_lang, py::object to_lang, py::object provider);
py::dict define_keywords(py::object locale, py::object include_keyword_types, py::object synonyms_df);
bool is_structural_keyword_term(py::object locale, py::object term, py::object synonyms_df);
py::object keyword_verb_lemma_fallback_is_enabled();
// Python callers receive (keywords_text, non_keywords).
struct IdentifiedKeywords {
    py::object keywords_text;
    py::object non_keywords;
    auto items() { return std::tie(keywords_text, non_keywords); }
};

IdentifiedKeywords identify_keywords(py::object from_lang, py::object text_to_identify_keywords_in,
                                     py::object match_probability_threshold, py::object use_translator_if_needed,
                                     py::object include_keyword_types, py::object synonyms_df);

// The functions above as the module's other functions call them.
SM_LATE(set_translator)
SM_LATE(define_keywords)
SM_LATE(is_structural_keyword_term)
SM_LATE(keyword_verb_lemma_fallback_is_enabled)
SM_LATE(identify_keywords)

}  // namespace sm
