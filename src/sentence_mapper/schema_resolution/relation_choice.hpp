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
namespace late {
inline constexpr own<&sm::start_relation_candidate_choice>
    start_relation_candidate_choice{"start_relation_candidate_choice"};
inline constexpr own<&sm::end_relation_candidate_choice> end_relation_candidate_choice{"end_relation_candidate_choice"};
inline constexpr own<&sm::relation_alternative_available>
    relation_alternative_available{"relation_alternative_available"};
inline constexpr own<&sm::relation_candidate_position> relation_candidate_position{"relation_candidate_position"};
}  // namespace late

}  // namespace sm
