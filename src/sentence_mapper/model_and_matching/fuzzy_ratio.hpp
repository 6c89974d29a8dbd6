// fuzzywuzzy's process.extract(text, candidates, scorer=fuzz.ratio), computed
// here while the module's names hold the library's own objects.
//
// The library (with python-Levenshtein) scores a candidate by the indel
// similarity of the two texts after its default processing, and ranks the
// scores with heapq.nlargest. Word-by-word matching asks this tens of
// thousands of times per conversion on a large schema; each ask through the
// library runs several Python frames. The scores here are the library's own:
// the same processing, the same longest-common-subsequence length, and the
// same double arithmetic and half-to-even rounding.
#pragma once

#include "common/py.hpp"

#include <string>
#include <string_view>

namespace sm::fuzzy {

// True while `extract` and `ratio` are fuzzywuzzy's process.extract and
// fuzz.ratio: only then may the matches be computed here.
bool are_library_functions(py::handle extract, py::handle ratio);

// The list the library's process.extract(text, candidates, scorer=fuzz.ratio)
// gives: at most five (candidate, score) pairs, highest score first, equal
// scores in candidate order. A null object when the library must be asked:
// the text or a candidate is not exact text, the candidates are not a list
// or tuple, or the processing empties the text (the library then logs a
// warning of its own).
py::object extract_ratio_matches(py::handle text, py::handle candidates);

// The library's default processing (utils.full_process) of a text, as code
// points: every character that is not a word character becomes a blank, then
// the text is lower-cased and stripped as Python does.
void full_process(PyObject* text, std::u32string& out);

// fuzz.ratio of two processed texts: 100 for equal texts, 0 when one is
// empty, otherwise 100 x the indel similarity, rounded half to even.
int ratio_of_processed(std::u32string_view a, std::u32string_view b);

}  // namespace sm::fuzzy
