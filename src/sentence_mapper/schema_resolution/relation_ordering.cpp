/*
 * Gives candidate relations orders that depend only on their data, so the same input yields the
 * same order on every answering attempt. One function reorders a relations table by the code-point
 * length of its relation names. The other ranks distinct relation names by their best fuzzy score
 * against a text, taken over the names and their localised labels. Both use stable sorts, so ties
 * keep row order.
 */
#include "relation_ordering.hpp"

#include "sentence_mapper/module.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

namespace sm {

using namespace pybind11::literals;

namespace {

// Length in code points of str(value), as Python counts it.
Py_ssize_t text_length(py::handle value) {
    // str() comes first, so a cell that is not text, such as NaN, is measured by its text form.
    py::str text(value);
    Py_ssize_t n = PyUnicode_GetLength(text.ptr());
    if (n < 0) throw py::error_already_set();
    return n;
}

py::list column_values(py::handle table, const char* name) {
    return table[py::str(name)].attr("tolist")();
}

// Stable order of positions by a key; ties keep their current order.
template <typename Key>
std::vector<size_t> stable_positions(size_t n, Key key) {
    // Positions 0..n-1 are sorted by key(i); the stable sort keeps equal keys in input order,
    // which makes the result repeatable.
    std::vector<size_t> positions(n);
    std::iota(positions.begin(), positions.end(), size_t{0});
    std::stable_sort(positions.begin(), positions.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
    return positions;
}

// A missing text scores 0, the floor of the ratio scorer, so taking a max with it never changes a
// real score; a lookup error is raised rather than read as missing.
int score_of(py::dict scores, py::handle text) {
    PyObject* found = PyDict_GetItemWithError(scores.ptr(), text.ptr());
    if (found == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return 0;
    }
    return py::reinterpret_borrow<py::object>(found).cast<int>();
}

}  // namespace

py::object order_relations_by_name_length(py::object schema_relations_df) {
    // With fewer than two rows the same table object comes back untouched.
    if (py::len(schema_relations_df) < 2) return schema_relations_df;
    py::list names = column_values(schema_relations_df, "ENTITY_RELATION_NAME");
    std::vector<Py_ssize_t> lengths;
    lengths.reserve(names.size());
    for (py::handle name : names) lengths.push_back(text_length(name));
    // Example: names "owns", "has", "is_a" have lengths 4, 3, 4, which gives the order 1, 0, 2.
    std::vector<size_t> order = stable_positions(lengths.size(), [&](size_t i) { return lengths[i]; });
    py::list positions;
    for (size_t i : order) positions.append(i);
    return schema_relations_df.attr("iloc")[positions];
}

py::list rank_relation_names_by_text_match(py::object text_to_evaluate, py::object possible_relation_names) {
    py::object text = text_to_evaluate.attr("strip")();
    py::list names = column_values(possible_relation_names, "ENTITY_RELATION_NAME");
    py::list labels = column_values(possible_relation_names, "ENTITY_RELATION_NAME_LOCALE");
    // No rows, or a text that is empty after strip, gives an empty ranking, which choose_among
    // treats as no choice.
    if (names.empty() || py::len(text) == 0) return py::list();

    // One fuzzy pass over names and labels together; a text listed more than
    // once keeps its best score.
    py::list choices = names + labels;
    // With limit None, extract returns a score for every choice rather than the best few.
    py::list matches = global("process").attr("extract")(text, choices, "scorer"_a = global("fuzz").attr("ratio"),
                                                         "limit"_a = py::none());
    py::dict text_scores;
    for (py::handle match : matches) {
        py::object choice = match[py::int_(0)];
        int score = match[py::int_(1)].cast<int>();
        if (!text_scores.contains(choice) || score > score_of(text_scores, choice)) text_scores[choice] = score;
    }

    // Distinct names in the order of their first row, each with its best
    // score over every row's name and label.
    py::dict name_scores;
    for (size_t row = 0; row < names.size(); ++row) {
        py::object name = names[row];
        // A name repeated over several rows takes the best score over all those rows' names and
        // labels.
        int best = std::max({score_of(name_scores, name), score_of(text_scores, name), score_of(text_scores, labels[row])});
        name_scores[name] = best;
    }

    std::vector<py::object> distinct;
    std::vector<std::pair<int, Py_ssize_t>> keys;
    for (auto item : name_scores) {
        distinct.push_back(py::reinterpret_borrow<py::object>(item.first));
        // Higher scores sort first through the negated score, then shorter names; dict order,
        // which follows first appearance, breaks full ties. Example: "has" 90, "owns" 90, "is_a"
        // 95 ranks is_a, has, owns.
        keys.emplace_back(-item.second.cast<int>(), text_length(item.first));
    }
    std::vector<size_t> order = stable_positions(distinct.size(), [&](size_t i) { return keys[i]; });
    py::list ranking;
    for (size_t i : order) ranking.append(distinct[i]);
    return ranking;
}

void bind_relation_ordering(py::module_& m) {
    m.def("order_relations_by_name_length", &order_relations_by_name_length, py::arg("schema_relations_df"));
    m.def("rank_relation_names_by_text_match", &rank_relation_names_by_text_match, py::arg("text_to_evaluate"),
          py::arg("possible_relation_names"));
}

}  // namespace sm
