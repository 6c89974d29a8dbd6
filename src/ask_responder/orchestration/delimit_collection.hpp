// The "delimit" context a chat's earlier sentences give a sentence answered on its own.
#pragma once

#include "common/py.hpp"

namespace ar {

py::list collect_delimit_SVO_structures_of_sentences(py::object NLSentence_entities, py::object DbConnector_entity);

// One collection: the output so far and the synonyms table, loaded once for
// the whole call with the first sentence's language that needs it.
class DelimitCollection {
public:
    explicit DelimitCollection(py::object DbConnector_entity) : connector_(std::move(DbConnector_entity)) {}

    void collect_sentence(py::handle NLSentence_entity);
    bool is_delimit_sentence(py::handle SVO_sub_sentences_structures, py::handle existing_NLAnswer_entity,
                             py::handle locale);
    py::list result() const { return delimit_SVO_structures_; }

private:
    py::object synonyms(py::handle locale);

    py::object connector_;
    py::list delimit_SVO_structures_;
    py::object synonyms_df_ = py::none();
};

}  // namespace ar
