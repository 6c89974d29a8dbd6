// Fuzzy best match of a text among candidates, word-overlap percentages and
// the word-by-word name-or-label match built on them.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

namespace sm {

// While one lives on the stack, best_text_match keeps the fuzzy scores of
// each (text, candidates) pair it has computed on this thread and reuses them.
// A conversion asks the same pairs many times over (every keyword term's
// synonyms against every word, some words twice); the scores depend on
// nothing but the texts, so a reused list is the one the library would give.
// The delimiter detector's answers for the words it splits are kept likewise,
// and so are the keyword dictionaries identify_keywords builds from the
// synonyms table (the table is not changed while one conversion runs), and
// the answers of the attribute-value probes.
// The outermost scope owns the memos; they die with it.
class ConversionMemoScope {
public:
    ConversionMemoScope();
    ~ConversionMemoScope();
    // The keyword dictionaries of the running scope on this thread, or null.
    static py::dict* keyword_dictionaries();
    // The attribute-value probes of the running scope on this thread, or null.
    static py::dict* value_probes();
    ConversionMemoScope(const ConversionMemoScope&) = delete;
    ConversionMemoScope& operator=(const ConversionMemoScope&) = delete;

private:
    py::dict memo_;
    py::dict delimiters_;
    py::dict keyword_dictionaries_;
    py::dict value_probes_;
    bool owner_ = false;
};

// While one lives on the stack, within a conversion, the words of the term
// being tried answer as they did the first time they were matched in the
// conversion (word-overlap percentages, keyword identification). Set for a
// term with a repeated word: it is tried whole and then shortened word by
// word, and every try matches the same few words again. A term without a
// repeated word is matched (and logged) as before.
class RepeatedWordsScope {
public:
    explicit RepeatedWordsScope(py::handle words);
    ~RepeatedWordsScope();
    // The word answers of the running scope on this thread, or null.
    static py::dict* word_answers();
    RepeatedWordsScope(const RepeatedWordsScope&) = delete;
    RepeatedWordsScope& operator=(const RepeatedWordsScope&) = delete;

private:
    py::dict answers_;
    bool owner_ = false;
};

// Python callers receive (match_found, best_match_text, match_probability).
struct TextMatch {
    py::object match_found;
    py::object best_match_text;
    py::object match_probability;
    auto items() { return std::tie(match_found, best_match_text, match_probability); }
};

TextMatch best_text_match(py::object text_to_evaluate, py::object list_of_texts_to_choose_from,
                          py::object match_probability_threshold);

py::object vq_words_within_other_words_percentage_using_best_text_match(py::object words_to_find,
                                                                        py::object in_these_words,
                                                                        py::object match_probability_threshold);
py::object vq_words_within_other_words_percentage_using_plain_in_strings(py::object words_to_find,
                                                                         py::object in_these_words,
                                                                         py::object match_probability_threshold);
py::object vq_words_within_other_words_percentage(
    py::object words_to_find, py::object in_these_words, py::object match_probability_threshold,
    py::object use_words_matching_similarity_percentage_using_best_text_match,
    py::object use_words_matching_similarity_percentage_using_plain_in_strings);

// Python callers receive (match_probability, matched_text, matched_label).
struct NameOrLabelMatch {
    py::object match_probability;
    py::object matched_text;
    py::object matched_label;
    auto items() { return std::tie(match_probability, matched_text, matched_label); }
};

NameOrLabelMatch best_word_by_word_name_or_label_match(py::object term, py::object names, py::object labels,
                                                       py::object match_probability_threshold);

// The functions above as the module's other functions call them.
SM_LATE(best_text_match)
SM_LATE(best_word_by_word_name_or_label_match)
SM_LATE(vq_words_within_other_words_percentage_using_best_text_match)
SM_LATE(vq_words_within_other_words_percentage_using_plain_in_strings)
SM_LATE(vq_words_within_other_words_percentage)

}  // namespace sm
