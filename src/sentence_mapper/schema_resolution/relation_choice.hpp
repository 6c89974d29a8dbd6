// Which of several alternative relations a choice point takes during one
// native answering attempt, and whether any choice point had another one.
#pragma once

#include "common/py.hpp"

namespace sm {

void start_relation_candidate_choice(py::object max_relation_index);
void end_relation_candidate_choice();
bool relation_alternative_available();
py::object relation_candidate_position(py::object candidates_count);

}  // namespace sm
