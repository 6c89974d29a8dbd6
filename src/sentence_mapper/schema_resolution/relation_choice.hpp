// Which of several alternative relations a choice point takes during one
// native answering attempt, and whether any choice point had another one.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

namespace sm {

void start_relation_candidate_choice(py::object max_relation_index);
void end_relation_candidate_choice();
bool relation_alternative_available();
py::object relation_candidate_position(py::object candidates_count);

// The functions above as the module's other functions call them.
SM_LATE(start_relation_candidate_choice)
SM_LATE(end_relation_candidate_choice)
SM_LATE(relation_alternative_available)
SM_LATE(relation_candidate_position)

}  // namespace sm
