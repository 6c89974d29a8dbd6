// Ranking a pool of named candidates against a free text, and deciding
// whether the best of them is clear enough to use.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

namespace sm {

py::list score_candidates_by_semantic_and_word_overlap(py::object query_text, py::object candidates);
py::tuple select_best_candidate_by_combined_score(py::object combined_scores, py::object minimum_confidence,
                                                  py::object minimum_margin);

// The functions above as the module's other functions call them.
SM_LATE(score_candidates_by_semantic_and_word_overlap)
SM_LATE(select_best_candidate_by_combined_score)

}  // namespace sm
