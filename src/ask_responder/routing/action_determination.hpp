// The action a main sub-sentence asks for, from its verb and objects.
#pragma once

#include "ask_responder/module.hpp"
#include "common/py.hpp"

namespace ar {

py::tuple determine_action_to_execute(py::object verb, py::object objects, py::object object_modifiers,
                                      py::object locale, py::object synonyms_df);
ZV_LATE(ar, determine_action_to_execute)

bool answers_agentic_action_deterministically_first(py::object action_to_execute, py::object verb,
                                                    py::object locale, py::object synonyms_df);
ZV_LATE(ar, answers_agentic_action_deterministically_first)

}  // namespace ar
