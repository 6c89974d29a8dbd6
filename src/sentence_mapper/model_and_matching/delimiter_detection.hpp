// The delimiter detector's answer (detect_delimiter.detect with its
// defaults), computed here while the module's `detect` is the library's.
//
// The detector answers from the text alone. Word-by-word matching asks it
// about every schema name and label of a conversion; through the library each
// ask runs the detector's Python loops twice over. The steps here are the
// library's: the text's lines repeated up to five, the usual delimiters
// first, then every other character it counted, most frequent first.
#pragma once

#include "common/py.hpp"

namespace sm::delimiters {

// True while `detect` is the library's detector.
bool is_library_detector(py::handle detect);

// detect(text) for a non-empty exact text: the delimiter as a one-character
// text, or None. A null object for anything else (ask the library).
py::object detect(py::handle text);

}  // namespace sm::delimiters
