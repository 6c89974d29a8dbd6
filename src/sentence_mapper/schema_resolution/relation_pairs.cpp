/*
 * Keeps one relation for each unordered pair of distinct entity types among the relations that
 * join them, and passes through every relation that forms no such pair. A single-use call object
 * groups the relations by pair, remembering first appearance. It then asks the relation choice for
 * one position per pair among the alternatives sorted by name length. Finally it walks the input
 * again, keeping only the picked relations. All picks must be made before filtering, because
 * filtering looks each pair up.
 */
#include "relation_pairs.hpp"

#include "sentence_mapper/module.hpp"
#include "sentence_mapper/schema_resolution/relation_choice.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sm {
namespace {

// Unordered pair of normalised entity-type names, held in ascending order.
using EntityPair = std::pair<std::string, std::string>;

Py_ssize_t name_length(py::handle value) {
    py::str text(value);
    Py_ssize_t n = PyUnicode_GetLength(text.ptr());
    if (n < 0) throw py::error_already_set();
    return n;
}

class keep_one_relation_per_entity_pair_call {
public:
    explicit keep_one_relation_per_entity_pair_call(py::object relations) : schema_relations_list(std::move(relations)) {}

    py::list run() {
        for (py::handle element : schema_relations_list) {
            std::optional<EntityPair> pair = entity_pair_of(element);
            if (!pair) continue;
            // Relations that run either way between the same two types share one group. pair_order
            // records first appearance, since the map iterates in sorted order.
            auto [it, inserted] = alternative_relations_by_entity_pair.try_emplace(*pair);
            if (inserted) pair_order.push_back(*pair);
            it->second.push_back(py::reinterpret_borrow<py::object>(element));
        }
        // One position request per pair, in input order, so every attempt meets the same choice
        // points in the same order.
        for (const EntityPair& pair : pair_order) choose(pair);
        return filter();
    }

private:
    std::optional<EntityPair> entity_pair_of(py::handle element) const {
        // Python's own strip and lower, so names match as they do elsewhere.
        std::string subject_name =
            zv::str(py::str(element.attr("schema_relation_subject_name")).attr("strip")().attr("lower")());
        std::string object_name =
            zv::str(py::str(element.attr("schema_relation_object_name")).attr("strip")().attr("lower")());
        // Self-relations are different joins, never alternatives of each other.
        if (subject_name == object_name || subject_name.empty() || object_name.empty()) return std::nullopt;
        // UTF-8 byte order is code-point order, as Python compares texts.
        if (object_name < subject_name) std::swap(subject_name, object_name);
        return EntityPair{subject_name, object_name};
    }

    void choose(const EntityPair& pair) {
        std::vector<py::object>& alternatives = alternative_relations_by_entity_pair[pair];
        std::vector<Py_ssize_t> lengths;
        for (const py::object& element : alternatives) lengths.push_back(name_length(element.attr("schema_relation_name")));
        std::vector<size_t> order(alternatives.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Example: among "owns", "has", "holds" the order is has, owns, holds, and position 0
        // keeps "has".
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lengths[a] < lengths[b]; });
        py::list ordered;
        for (size_t i : order) ordered.append(alternatives[i]);
        // Asked even when a pair has a single alternative, with a count of 1.
        py::object position = sm::late::relation_candidate_position(py::int_(alternatives.size()));
        relation_kept_by_entity_pair[pair] = ordered[position];
    }

    py::list filter() const {
        py::list kept_relations;
        for (py::handle element : schema_relations_list) {
            std::optional<EntityPair> pair = entity_pair_of(element);
            // Object identity decides, not equality, so an equal but separate object in the same
            // group is dropped. at() always finds the pair, since run chose one for each.
            if (!pair || relation_kept_by_entity_pair.at(*pair).ptr() == element.ptr()) {
                kept_relations.append(element);
                continue;
            }
            log(1, "Skipping alternative relation between the same entity types:", element.attr("schema_relation_name"),
                "among", py::str(pair->first), py::str(pair->second));
        }
        return kept_relations;
    }

    py::object schema_relations_list;
    std::map<EntityPair, std::vector<py::object>> alternative_relations_by_entity_pair;
    std::vector<EntityPair> pair_order;
    std::map<EntityPair, py::object> relation_kept_by_entity_pair;
};

}  // namespace

// A fresh call object on each invocation, so grouping state never carries over between calls.
py::list keep_one_relation_per_entity_pair(py::object schema_relations_list) {
    return keep_one_relation_per_entity_pair_call(std::move(schema_relations_list)).run();
}

void bind_relation_pairs(py::module_& m) {
    m.def("keep_one_relation_per_entity_pair", &keep_one_relation_per_entity_pair, py::arg("schema_relations_list"));
}

}  // namespace sm
