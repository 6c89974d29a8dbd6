// The host's entry point for one ask: the chat's delimit context carried in
// and out, and the whole ask answered again while its confidence stays low.
#pragma once

#include "ask_responder/module.hpp"
#include "ask_responder/orchestration/ask_arguments.hpp"
#include "common/py.hpp"

namespace ar {

// The delimit context is the caller's `SVO_sub_sentences_structures_to_append_to_sentences`.
py::object parse_and_execute_actions_for_all_sentences(AskArguments ask);

py::list _last_answered_delimit_SVO_structures();
ZV_LATE(ar, _last_answered_delimit_SVO_structures)

// The delimit context is the chat's `chat_delimit_SVO_structures`.
py::object _parse_and_execute_actions_for_all_sentences_with_retries(AskArguments ask);

namespace late {
inline constexpr zv::late_bound<space, &with_ask_parameters<&parse_and_execute_actions_for_all_sentences>>
    parse_and_execute_actions_for_all_sentences{"parse_and_execute_actions_for_all_sentences"};
inline constexpr zv::late_bound<space, &with_ask_parameters<&_parse_and_execute_actions_for_all_sentences_with_retries>>
    _parse_and_execute_actions_for_all_sentences_with_retries{"_parse_and_execute_actions_for_all_sentences_with_retries"};
}  // namespace late

}  // namespace ar
