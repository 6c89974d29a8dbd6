#include "text_matching.hpp"

#include "common/texts.hpp"
#include "delimiter_detection.hpp"
#include "fuzzy_ratio.hpp"
#include "sentence_mapper/module.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace sm {
namespace {

// The memos of the running ConversionMemoScope on this thread, if any.
thread_local py::dict* active_memo = nullptr;
thread_local py::dict* active_delimiter_memo = nullptr;
thread_local py::dict* active_keyword_memo = nullptr;
thread_local py::dict* active_value_probe_memo = nullptr;
thread_local py::dict* active_word_answers = nullptr;

// The library warns (through logging) when its processor leaves nothing of the
// text; such a text is always matched afresh so that the warning is kept.
// The processor blanks every character that is not a word character.
bool has_word_character(py::handle text) {
    PyObject* s = text.ptr();
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    const int kind = PyUnicode_KIND(s);
    const void* data = PyUnicode_DATA(s);
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c == '_' || Py_UNICODE_ISALNUM(c)) return true;
    }
    return false;
}

// The memo key of a match, or a null object when the pair is not plain text:
// only exact str values compare by content alone (1 == 1.0 == True would
// otherwise hand back another candidate object).
py::object memo_key(py::handle text, py::handle candidates) {
    if (!PyUnicode_CheckExact(text.ptr()) || !has_word_character(text)) return py::object();
    py::tuple items;
    if (PyList_CheckExact(candidates.ptr())) {
        items = py::reinterpret_steal<py::tuple>(PyList_AsTuple(candidates.ptr()));
        if (!items) throw py::error_already_set();
    } else if (PyTuple_CheckExact(candidates.ptr())) {
        items = py::reinterpret_borrow<py::tuple>(candidates);
    } else {
        return py::object();
    }
    for (py::handle item : items)
        if (!PyUnicode_CheckExact(item.ptr())) return py::object();
    return py::make_tuple(text, items);
}

// process.extract(text, candidates, scorer=fuzz.ratio) through the module's
// names, read at call time. While they hold the library's own functions the
// matches are computed here (see fuzzy_ratio.hpp), and within a memo scope a
// pair of texts asked again gets the list computed before: the scores depend
// on nothing but the texts. A function bound there instead is called.
// Each caller gets its own list.
py::object ranked_matches(py::handle text, py::handle candidates) {
    py::object extract = sm::global(ZV_TEXT("process")).attr(ZV_TEXT("extract"));
    py::object ratio = sm::global(ZV_TEXT("fuzz")).attr(ZV_TEXT("ratio"));
    auto ask_library = [&] {
        py::handle kwnames = zv::cached([] { return py::make_tuple("scorer"); });
        PyObject* args[] = {text.ptr(), candidates.ptr(), ratio.ptr()};
        PyObject* result = PyObject_Vectorcall(extract.ptr(), args, 2, kwnames.ptr());
        if (result == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(result);
    };
    if (!fuzzy::are_library_functions(extract, ratio)) return ask_library();
    auto computed = [&] {
        py::object matches = fuzzy::extract_ratio_matches(text, candidates);
        return matches ? matches : ask_library();
    };
    if (active_memo == nullptr) return computed();
    py::object key = memo_key(text, candidates);
    if (!key) return computed();
    PyObject* known = PyDict_GetItemWithError(active_memo->ptr(), key.ptr());
    if (known == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        py::object matches = computed();
        if (!PyList_CheckExact(matches.ptr())) return matches;
        // The scope may have ended while the library ran (it never does today).
        if (active_memo == nullptr) return matches;
        if (PyDict_SetItem(active_memo->ptr(), key.ptr(), matches.ptr()) != 0) throw py::error_already_set();
        known = matches.ptr();
    }
    PyObject* copy = PyList_GetSlice(known, 0, PyList_GET_SIZE(known));
    if (copy == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(copy);
}

py::handle detail_level() {
    return zv::cached([] { return py::float_(1.5); });
}

double as_double(py::handle value) {
    double d = PyFloat_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
}

// The delimiter the detector finds in a text. The library's detector answers
// from the text alone: its answer is computed here (see
// delimiter_detection.hpp), and within a memo scope each distinct text once.
// A detector put in its place is asked every time.
py::object delimiter_of(py::object text) {
    py::object detect = sm::global(ZV_TEXT("detect"));
    if (!delimiters::is_library_detector(detect)) return detect(text);
    const bool memo = active_delimiter_memo != nullptr && PyUnicode_CheckExact(text.ptr());
    if (memo) {
        PyObject* known = PyDict_GetItemWithError(active_delimiter_memo->ptr(), text.ptr());
        if (known != nullptr) return py::reinterpret_borrow<py::object>(known);
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    py::object delimiter = delimiters::detect(text);
    if (!delimiter) delimiter = detect(text);
    if (memo && active_delimiter_memo != nullptr && (delimiter.is_none() || PyUnicode_CheckExact(delimiter.ptr())))
        (*active_delimiter_memo)[text] = delimiter;
    return delimiter;
}

// The words of a text as the delimiter detector splits them. The detector is
// never asked about the empty text: it loops forever on one.
py::list detected_words(py::object text) {
    if (py::len(text) == 0) {
        py::list words;
        words.append(text);
        return words;
    }
    py::object delimiter = delimiter_of(text);
    if (zv::truthy(delimiter)) return zv::call_method(text, ZV_TEXT("split"), delimiter);
    py::list words;
    words.append(text);
    return words;
}

py::str wrapped(py::handle text) { return ZV_TEXT("<{}>").attr("format")(text); }

// The words of a text in order: its distinct words, and for each word of the
// text the position of its first occurrence among them. Without `dedupe`
// every word counts as distinct.
struct WordSequence {
    py::list distinct;
    std::vector<std::uint32_t> order;
};

WordSequence sequence_of(py::handle words, bool dedupe) {
    WordSequence out;
    py::dict position;
    for (py::handle word : words) {
        if (dedupe && PyUnicode_CheckExact(word.ptr())) {
            PyObject* known = PyDict_GetItemWithError(position.ptr(), word.ptr());
            if (known != nullptr) {
                out.order.push_back(static_cast<std::uint32_t>(PyLong_AsUnsignedLong(known)));
                continue;
            }
            if (PyErr_Occurred()) throw py::error_already_set();
            position[word] = py::int_(py::len(out.distinct));
        }
        out.order.push_back(static_cast<std::uint32_t>(py::len(out.distinct)));
        out.distinct.append(word);
    }
    return out;
}

// The sequence of a text's words within a term of repeated words: each
// shortened try of the term asks about its text many times over (once per
// name and label), and the text's words are read once.
template <typename Words>
WordSequence sequence_across_tries(py::dict* across_tries, const char* how, py::handle text, Words words) {
    if (across_tries == nullptr || !PyUnicode_CheckExact(text.ptr())) return sequence_of(words(), true);
    py::object key = py::make_tuple(ZV_TEXT("words of"), how, text);
    PyObject* known = PyDict_GetItemWithError(across_tries->ptr(), key.ptr());
    if (known == nullptr && PyErr_Occurred()) throw py::error_already_set();
    if (known != nullptr) {
        WordSequence out;
        out.distinct = py::reinterpret_borrow<py::list>(PyTuple_GET_ITEM(known, 0));
        PyObject* order = PyTuple_GET_ITEM(known, 1);
        const auto* first = reinterpret_cast<const std::uint32_t*>(PyBytes_AS_STRING(order));
        out.order.assign(first, first + PyBytes_GET_SIZE(order) / sizeof(std::uint32_t));
        return out;
    }
    WordSequence out = sequence_of(words(), true);
    py::bytes order(reinterpret_cast<const char*>(out.order.data()), out.order.size() * sizeof(std::uint32_t));
    (*across_tries)[key] = py::make_tuple(out.distinct, order);
    return out;
}

py::handle rule() {
    return ZV_TEXT("_____________________________________________________________________________");
}

}  // namespace

ConversionMemoScope::ConversionMemoScope() {
    if (active_memo == nullptr) {
        active_memo = &memo_;
        active_delimiter_memo = &delimiters_;
        active_keyword_memo = &keyword_dictionaries_;
        active_value_probe_memo = &value_probes_;
        owner_ = true;
    }
}

ConversionMemoScope::~ConversionMemoScope() {
    if (owner_) {
        active_memo = nullptr;
        active_delimiter_memo = nullptr;
        active_keyword_memo = nullptr;
        active_value_probe_memo = nullptr;
    }
}

py::dict* ConversionMemoScope::keyword_dictionaries() { return active_keyword_memo; }

py::dict* ConversionMemoScope::value_probes() { return active_value_probe_memo; }

RepeatedWordsScope::RepeatedWordsScope(py::handle words) {
    if (active_memo == nullptr || active_word_answers != nullptr) return;
    py::set seen;
    for (py::handle word : words) {
        if (!PyUnicode_CheckExact(word.ptr())) continue;
        if (seen.contains(word)) {
            active_word_answers = &answers_;
            owner_ = true;
            return;
        }
        seen.add(word);
    }
}

RepeatedWordsScope::~RepeatedWordsScope() {
    if (owner_) active_word_answers = nullptr;
}

py::dict* RepeatedWordsScope::word_answers() { return active_memo != nullptr ? active_word_answers : nullptr; }

TextMatch best_text_match(py::object text_to_evaluate, py::object list_of_texts_to_choose_from,
                          py::object match_probability_threshold) {
    py::object best_match_text = py::reinterpret_borrow<py::object>(ZV_TEXT(""));
    py::object match_probability = py::int_(0);
    bool match_found = false;
    py::object matches = py::list();

    py::object text = zv::call_method(text_to_evaluate, ZV_TEXT("strip"));
    // Nothing to compare is "no match" whatever the threshold, and answers
    // the empty text rather than None.
    if (py::len(list_of_texts_to_choose_from) != 0 && py::len(text) != 0) {
        matches = ranked_matches(text, list_of_texts_to_choose_from);
        bool first = true;
        for (py::handle match : matches) {
            py::tuple pair = zv::unpack(match, 2);
            py::object score = pair[1];
            // The library lists equal scores in candidate order: the earliest wins a tie.
            if (first || zv::gt(score, match_probability)) {
                best_match_text = pair[0];
                match_probability = score;
                first = false;
            }
        }

        if (zv::lt(match_probability, match_probability_threshold)) {
            best_match_text = py::none();
            match_probability = py::int_(0);
            match_found = false;
        } else {
            match_found = true;
        }
    }

    sm::log(3, ZV_TEXT("matches for:"), text, matches);
    sm::log(3, ZV_TEXT("best_match_text:"), best_match_text, ZV_TEXT("match_probability:"), match_probability);
    return {py::bool_(match_found), best_match_text, match_probability};
}

py::object vq_words_within_other_words_percentage_using_best_text_match(py::object words_to_find,
                                                                        py::object in_these_words,
                                                                        py::object match_probability_threshold) {
    py::object lowered = zv::call_method(words_to_find, ZV_TEXT("lower"));
    py::object match = late::best_text_match.current();
    // A word met again scores as it did the first time: the own matcher
    // answers from the texts alone. Without this, a term of n repeated words,
    // tried whole and then shortened word by word, cost n * n matches.
    py::dict probability_by_word;
    const bool repeats_answer_alike = late::best_text_match.is_own(match);
    // Within a term of repeated words, across its shortened tries too.
    py::dict* across_tries = repeats_answer_alike ? RepeatedWordsScope::word_answers() : nullptr;
    // A detector put in place of the library's is asked every time.
    WordSequence find_words =
        repeats_answer_alike && delimiters::is_library_detector(sm::global(ZV_TEXT("detect")))
            ? sequence_across_tries(across_tries, "detected", lowered, [&] { return detected_words(lowered); })
            : sequence_of(detected_words(lowered), repeats_answer_alike);
    py::list other_words = detected_words(zv::call_method(in_these_words, ZV_TEXT("lower")));
    if (across_tries != nullptr) {
        PyObject* others = PyList_AsTuple(other_words.ptr());
        if (others == nullptr) throw py::error_already_set();
        py::object tries_key = py::make_tuple(ZV_TEXT("word percentage"), py::reinterpret_steal<py::object>(others),
                                              match_probability_threshold);
        PyObject* known = PyDict_GetItemWithError(across_tries->ptr(), tries_key.ptr());
        if (known == nullptr && PyErr_Occurred()) {
            // An unhashable threshold: this call keeps its own answers only.
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
            PyErr_Clear();
        } else if (known != nullptr) {
            probability_by_word = py::reinterpret_borrow<py::dict>(known);
        } else {
            (*across_tries)[tries_key] = probability_by_word;
        }
    }

    // Each distinct word is matched once, in the order of first occurrence;
    // the arithmetic then runs over every word in order, as before.
    std::vector<double> value;
    std::vector<char> matched;
    for (py::handle word : find_words.distinct) {
        const bool plain_word = repeats_answer_alike && PyUnicode_CheckExact(word.ptr());
        PyObject* known = plain_word ? PyDict_GetItemWithError(probability_by_word.ptr(), word.ptr()) : nullptr;
        if (known == nullptr && PyErr_Occurred()) throw py::error_already_set();
        py::object probability =
            known != nullptr
                ? py::reinterpret_borrow<py::object>(known)
                : late::best_text_match.call_bound(match, word, other_words, match_probability_threshold).match_probability;
        if (plain_word && known == nullptr) probability_by_word[word] = probability;
        matched.push_back(zv::gt(probability, py::int_(0)) ? 1 : 0);
        value.push_back(as_double(probability));
    }
    Py_ssize_t matched_words = 0;
    double percentage = 0.0;
    Py_ssize_t k = 0;
    for (std::uint32_t i : find_words.order) {
        if (k++ == 0) percentage = 100.0;
        if (matched[i]) ++matched_words;
        percentage = percentage * value[i] / 100.0;
    }

    const auto n = static_cast<double>(py::len(other_words));
    double penalization = std::fabs(static_cast<double>(matched_words) - n) / n;
    percentage = percentage * (1.0 - penalization / 4.0);
    if (percentage < as_double(match_probability_threshold)) return py::int_(0);
    return py::float_(percentage);
}

py::object vq_words_within_other_words_percentage_using_plain_in_strings(py::object words_to_find,
                                                                         py::object in_these_words,
                                                                         py::object match_probability_threshold) {
    constexpr double starts_match_probability_contribution = 40.0;
    constexpr double contains_match_probability_contribution = 40.0;

    py::list entries;
    for (py::handle entry : detected_words(in_these_words)) entries.append(zv::call_method(entry, ZV_TEXT("lower")));
    py::object lowered = zv::call_method(words_to_find, ZV_TEXT("lower"));
    // A word scores from the entries alone: each distinct word is scored once
    // and counted as often as it occurs. The scores are multiples of 40, so
    // their sum is exact in any order.
    WordSequence find_words = sequence_across_tries(RepeatedWordsScope::word_answers(), "split", lowered,
                                                    [&] { return zv::call_method(lowered, ZV_TEXT("split")); });
    std::vector<Py_ssize_t> occurrences(py::len(find_words.distinct), 0);
    for (std::uint32_t i : find_words.order) ++occurrences[i];

    double total_match_probability = 0.0;
    Py_ssize_t matched_words_length = 0;
    std::size_t position = 0;
    for (py::handle word : find_words.distinct) {
        const Py_ssize_t count = occurrences[position++];
        double starts = 0.0, contains = 0.0, word_probability = 0.0;
        bool word_matched = false;
        const Py_ssize_t word_length = py::len(word);
        for (py::handle entry : entries) {
            Py_ssize_t starts_with = PyUnicode_Tailmatch(entry.ptr(), word.ptr(), 0, PY_SSIZE_T_MAX, -1);
            if (starts_with < 0) throw py::error_already_set();
            if (starts_with) {
                starts = starts_match_probability_contribution;
                word_matched = true;
            }
            int within = PyUnicode_Contains(entry.ptr(), word.ptr());
            if (within < 0) throw py::error_already_set();
            if (within) {
                contains = contains_match_probability_contribution;
                word_matched = true;
            }
            // Once the word has matched, every later entry counts its length again.
            if (word_matched) matched_words_length += word_length * count;
        }
        double score = starts + contains;
        if (score > word_probability) word_probability = score;
        total_match_probability += word_probability * static_cast<double>(count);
    }
    const std::size_t k = find_words.order.size();
    double percentage = k == 0 ? 0.0 : total_match_probability / static_cast<double>(k);

    // An empty text to search holds none of the words; its length cannot
    // scale the penalization.
    const Py_ssize_t text_length = py::len(in_these_words);
    if (text_length == 0) return py::int_(0);
    double penalization = std::fabs(static_cast<double>(matched_words_length - text_length)) /
                          static_cast<double>(text_length);
    percentage = percentage * (1.0 - penalization / 4.0);
    if (percentage < as_double(match_probability_threshold)) return py::int_(0);

    py::float_ result(percentage);
    const py::handle level = detail_level();
    sm::log(level, ZV_TEXT(""));
    sm::log(level, rule());
    sm::log(level, ZV_TEXT("In vq_words_within_other_words_percentage_using_plain_in_strings:"));
    sm::log(level, ZV_TEXT("words_to_find:"), wrapped(words_to_find), ZV_TEXT("in_these_words:"),
            wrapped(in_these_words), ZV_TEXT("words_matching_similarity_percentage:"), result);
    sm::log(level, rule());
    sm::log(level, ZV_TEXT(""));
    return result;
}

py::object vq_words_within_other_words_percentage(
    py::object words_to_find, py::object in_these_words, py::object match_probability_threshold,
    py::object use_words_matching_similarity_percentage_using_best_text_match,
    py::object use_words_matching_similarity_percentage_using_plain_in_strings) {
    py::object fuzzy_value = py::int_(0);
    if (zv::truthy(use_words_matching_similarity_percentage_using_best_text_match)) {
        fuzzy_value = late::vq_words_within_other_words_percentage_using_best_text_match(
            words_to_find, in_these_words, match_probability_threshold);
    }
    py::object plain_value = py::int_(0);
    if (zv::truthy(use_words_matching_similarity_percentage_using_plain_in_strings)) {
        plain_value = late::vq_words_within_other_words_percentage_using_plain_in_strings(
            words_to_find, in_these_words, match_probability_threshold);
    }
    py::object result = zv::gt(plain_value, fuzzy_value) ? plain_value : fuzzy_value;

    if (zv::gt(result, py::int_(0))) {
        const py::handle level = detail_level();
        sm::log(level, ZV_TEXT(""));
        sm::log(level, ZV_TEXT("In vq_words_within_other_words_percentage to find:<"), words_to_find,
                ZV_TEXT("> in <"), in_these_words, ZV_TEXT(">"));
        sm::log(level, ZV_TEXT("In vq_words_within_other_words_percentage"));
        sm::log(level, ZV_TEXT("match_probability_threshold:"), match_probability_threshold);
        sm::log(level, ZV_TEXT("words_matching_similarity_percentage_using_best_text_match:"), fuzzy_value);
        sm::log(level, ZV_TEXT("words_matching_similarity_percentage_using_plain_in_strings:"), plain_value);
        sm::log(level, ZV_TEXT("words_matching_similarity_percentage:"), result);
        sm::log(level, ZV_TEXT(""));
    }
    return result;
}

namespace {

// One call's state: the percentage of each distinct text, computed once.
class WordByWordMatch {
public:
    WordByWordMatch(py::object term, py::object threshold)
        : term_(std::move(term)), threshold_(std::move(threshold)) {
        percentage_ = late::vq_words_within_other_words_percentage.current();
    }

    // A row whose name or label is missing (null, NaN) or not text names
    // nothing: it scores 0 instead of failing the whole tier.
    double percentage_of(py::handle text) {
        if (!zv::is_str(text)) return 0.0;
        PyObject* known = PyDict_GetItemWithError(probability_by_text_.ptr(), text.ptr());
        if (known != nullptr) return as_double(known);
        if (PyErr_Occurred()) throw py::error_already_set();
        py::object value = late::vq_words_within_other_words_percentage.call_bound(
            percentage_, term_, text, threshold_, zv::omitted(py::bool_(true)), zv::omitted(py::bool_(true)));
        probability_by_text_[text] = value;
        return as_double(value);
    }

private:
    py::object term_;
    py::object threshold_;
    py::object percentage_;
    py::dict probability_by_text_;
};

}  // namespace

NameOrLabelMatch best_word_by_word_name_or_label_match(py::object term, py::object names, py::object labels,
                                                       py::object match_probability_threshold) {
    WordByWordMatch memo(term, match_probability_threshold);
    long long match_probability = 0;
    py::object matched_text = py::reinterpret_borrow<py::object>(ZV_TEXT(" "));
    bool matched_label = false;

    Py_ssize_t row = 0;
    for (py::handle name : names) {
        double name_probability = memo.percentage_of(name);
        if (name_probability > static_cast<double>(match_probability)) {
            match_probability = static_cast<long long>(std::nearbyint(name_probability));
            matched_text = py::reinterpret_borrow<py::object>(name);
            matched_label = false;
        }
        if (!labels.is_none()) {
            py::object label = labels[py::int_(row)];
            double label_probability = memo.percentage_of(label);
            if (label_probability > static_cast<double>(match_probability) && label_probability > name_probability) {
                match_probability = static_cast<long long>(std::nearbyint(label_probability));
                matched_text = label;
                matched_label = true;
            }
        }
        ++row;
    }
    return {py::int_(match_probability), matched_text, py::bool_(matched_label)};
}

void bind_text_matching(py::module_& m) {
    m.def("best_text_match", &best_text_match, py::arg("text_to_evaluate"), py::arg("list_of_texts_to_choose_from"),
          py::arg("match_probability_threshold"));
    m.def("best_word_by_word_name_or_label_match", &best_word_by_word_name_or_label_match, py::arg("term"),
          py::arg("names"), py::arg("labels"), py::arg("match_probability_threshold"));
}

void bind_word_overlap(py::module_& m) {
    m.def("vq_words_within_other_words_percentage_using_best_text_match",
          &vq_words_within_other_words_percentage_using_best_text_match, py::arg("words_to_find"),
          py::arg("in_these_words"), py::arg("match_probability_threshold"));
    m.def("vq_words_within_other_words_percentage_using_plain_in_strings",
          &vq_words_within_other_words_percentage_using_plain_in_strings, py::arg("words_to_find"),
          py::arg("in_these_words"), py::arg("match_probability_threshold"));
    m.def("vq_words_within_other_words_percentage", &vq_words_within_other_words_percentage,
          py::arg("words_to_find"), py::arg("in_these_words"), py::arg("match_probability_threshold"),
          py::arg("use_words_matching_similarity_percentage_using_best_text_match") = true,
          py::arg("use_words_matching_similarity_percentage_using_plain_in_strings") = true);
}

}  // namespace sm
