// Orders of candidate relations that stay the same on every answering
// attempt, so that a relation-candidate position names the same relation.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

namespace sm {

py::object order_relations_by_name_length(py::object schema_relations_df);
py::list rank_relation_names_by_text_match(py::object text_to_evaluate, py::object possible_relation_names);

// The functions above as the module's other functions call them.
SM_LATE(order_relations_by_name_length)
SM_LATE(rank_relation_names_by_text_match)

}  // namespace sm
