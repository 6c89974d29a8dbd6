// Fuzzy best match of a text among candidates, word-overlap percentages and
// the word-by-word name-or-label match built on them.
#pragma once

#include "common/py.hpp"

namespace sm {

py::tuple best_text_match(py::object text_to_evaluate, py::object list_of_texts_to_choose_from,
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

py::tuple best_word_by_word_name_or_label_match(py::object term, py::object names, py::object labels,
                                                py::object match_probability_threshold);

}  // namespace sm
