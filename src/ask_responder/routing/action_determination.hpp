// The action a main sub-sentence asks for, from its verb and objects.
#pragma once

#include "ask_responder/module.hpp"
#include "common/py.hpp"

#include <tuple>

namespace ar {

// The action and its specifics (Python receives the pair).
struct DeterminedAction {
    py::object action_to_execute, action_specifics;
    auto items() { return std::tie(action_to_execute, action_specifics); }
};

DeterminedAction determine_action_to_execute(py::object verb, py::object objects, py::object object_modifiers,
                                      py::object locale, py::object synonyms_df);
ZV_LATE(ar, determine_action_to_execute)

bool answers_agentic_action_deterministically_first(py::object action_to_execute, py::object verb,
                                                    py::object locale, py::object synonyms_df);
ZV_LATE(ar, answers_agentic_action_deterministically_first)

}  // namespace ar
