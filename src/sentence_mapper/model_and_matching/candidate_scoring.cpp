/*
 * Scores candidates against a query text and decides whether one of them clearly wins. Each
 * candidate is indexed as (name, description), and a None or falsy description becomes "". The
 * module's semantic and word-overlap scorers then rate the query against those pairs, and the
 * result is a (semantic, overlap, product) triple per pair. The selector takes combined scores
 * such as those products. It gives (index, best score) only when the best reaches the minimum
 * confidence and leads the runner-up by the margin, and (None, best score) otherwise.
 */
#include "candidate_scoring.hpp"

#include "sentence_mapper/module.hpp"

#include <vector>

namespace sm {
namespace {

double as_double(py::handle value) {
    double d = PyFloat_AsDouble(value.ptr());
    // -1.0 is a valid float, so only a pending Python error marks failure.
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
}

}  // namespace

py::list score_candidates_by_semantic_and_word_overlap(py::object query_text, py::object candidates) {
    py::list scores;
    if (py::len(candidates) == 0) return scores;

    py::list pairs;
    for (py::handle candidate : candidates) {
        py::object name = candidate[py::int_(0)];
        py::object description = candidate[py::int_(1)];
        if (description.is_none() || !zv::truthy(description)) description = py::str("");
        pairs.append(py::make_tuple(name, description));
    }

    py::object semantic_scores = sm::call("vq_semantic_text_scores", query_text, pairs);
    py::object word_overlap_scores = sm::call("vq_word_overlap_text_scores", query_text, pairs);

    py::iterator semantic = py::iter(semantic_scores);
    py::iterator word_overlap = py::iter(word_overlap_scores);
    // Stops at the shorter of the two score sequences, dropping any extra scores of the longer
    // one.
    while (semantic != py::iterator::sentinel() && word_overlap != py::iterator::sentinel()) {
        py::object s = py::reinterpret_borrow<py::object>(*semantic);
        py::object w = py::reinterpret_borrow<py::object>(*word_overlap);
        // Python multiplication keeps the scorers' own number types; the new reference is stolen
        // into the triple below.
        PyObject* product = PyNumber_Multiply(s.ptr(), w.ptr());
        if (product == nullptr) throw py::error_already_set();
        scores.append(py::make_tuple(s, w, py::reinterpret_steal<py::object>(product)));
        ++semantic;
        ++word_overlap;
    }
    return scores;
}

py::tuple select_best_candidate_by_combined_score(py::object combined_scores, py::object minimum_confidence,
                                                  py::object minimum_margin) {
    std::vector<double> scores;
    std::vector<py::object> originals;
    for (py::handle score : combined_scores) {
        scores.push_back(as_double(score));
        originals.push_back(py::reinterpret_borrow<py::object>(score));
    }
    if (scores.empty()) return py::make_tuple(py::none(), 0.0);

    std::size_t best_index = 0;
    for (std::size_t i = 1; i < scores.size(); ++i) {
        // Strict comparison keeps the first of equal maxima: [0.7, 0.9, 0.9] picks index 1.
        if (scores[i] > scores[best_index]) best_index = i;
    }
    const double best_score = scores[best_index];
    py::object best = originals[best_index];

    if (best_score < as_double(minimum_confidence)) return py::make_tuple(py::none(), best);
    if (scores.size() == 1) return py::make_tuple(best_index, best);

    bool has_runner_up = false;
    double runner_up_score = 0.0;
    // Runner-up is the highest of the others, so a tie with the best gives a margin of 0 and no
    // winner.
    for (std::size_t i = 0; i < scores.size(); ++i) {
        if (i == best_index) continue;
        if (!has_runner_up || scores[i] > runner_up_score) runner_up_score = scores[i];
        has_runner_up = true;
    }
    // Example: scores [0.9, 0.85] with margin 0.1 differ by 0.05, giving (None, 0.9).
    if (best_score - runner_up_score < as_double(minimum_margin)) return py::make_tuple(py::none(), best);
    return py::make_tuple(best_index, best);
}

void bind_candidate_scoring(py::module_& m) {
    m.def("score_candidates_by_semantic_and_word_overlap", &score_candidates_by_semantic_and_word_overlap,
          py::arg("query_text"), py::arg("candidates"));
    m.def("select_best_candidate_by_combined_score", &select_best_candidate_by_combined_score,
          py::arg("combined_scores"), py::arg("minimum_confidence"), py::arg("minimum_margin"));
}

}  // namespace sm
