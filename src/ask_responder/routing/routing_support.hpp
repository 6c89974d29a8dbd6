// Small helpers shared by the router, the native engine and the fallback order.
#pragma once

#include "ask_responder/module.hpp"
#include "common/texts.hpp"

#include <array>
#include <initializer_list>
#include <string>

namespace ar::routing {

inline bool is_text(py::handle value, const char* text) { return zv::is_str(value) && zv::eq(value, py::str(text)); }

inline bool is_one_of(py::handle value, std::initializer_list<const char*> texts) {
    if (!zv::is_str(value)) return false;
    for (const char* text : texts) {
        if (zv::eq(value, py::str(text))) return true;
    }
    return false;
}


inline std::size_t length(py::handle value) { return py::len(value); }

// The last item of a sequence (Python's `seq[-1]`).
inline py::object last_item(py::handle sequence) { return sequence[py::int_(-1)]; }


// The ask text shown above an answer: the sentence, unless it is the whole ask.
inline py::object sentence_ask_text(py::handle sentence_text, py::handle entity) {
    return zv::eq(sentence_text, entity.attr("nl_sentence")) ? py::object(py::str("")) : py::reinterpret_borrow<py::object>(sentence_text);
}

inline py::object confidence_reporting() { return global("confidence_reporting"); }

}  // namespace ar::routing
