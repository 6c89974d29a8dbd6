#include "keywords.hpp"

#include "common/texts.hpp"
#include "sentence_mapper/module.hpp"
#include "text_matching.hpp"

#include <cstdint>

namespace sm {
namespace {

using namespace pybind11::literals;



// The term whose synonyms match a lower-cased text best, None when none
// reaches the threshold. An earlier term keeps a tie.
class KeywordMatcher {
public:
    // The items are taken once, as owned pairs: a replaced matcher or a
    // synonym's comparison may change the dictionary while it is searched.
    KeywordMatcher(py::dict keywords, py::object threshold)
        : items_(py::reinterpret_steal<py::list>(PyDict_Items(keywords.ptr()))), threshold_(std::move(threshold)) {
        if (!items_) throw py::error_already_set();
        match_ = late::best_text_match.current();
    }

    py::object keyword_of(py::handle lowered_text) const {
        py::object best_keyword = py::none();
        py::object highest_probability = py::int_(0);
        const Py_ssize_t count = PyList_GET_SIZE(items_.ptr());
        for (Py_ssize_t i = 0; i < count; ++i) {
            py::tuple item = py::reinterpret_borrow<py::tuple>(PyList_GET_ITEM(items_.ptr(), i));
            py::object term = item[0];
            py::object synonyms = item[1];
            TextMatch result = late::best_text_match.call_bound(match_, lowered_text, synonyms, threshold_);
            py::object probability = result.match_probability;
            if (zv::truthy(result.match_found) && zv::gt(probability, highest_probability)) {
                best_keyword = term;
                highest_probability = probability;
            }
        }
        return best_keyword;
    }

private:
    py::list items_;
    py::object threshold_;
    py::object match_;
};

// The keyword dictionary of the synonyms table for some keyword types. Within
// a conversion each (table, types) pair is built once; the memo keeps the
// table itself so that its id cannot be reused by another table meanwhile.
// Only the own dictionary builder and matcher share a dictionary: neither
// changes it, while a replacement might.
py::dict keywords_for(py::object from_lang, py::object include_keyword_types, py::object synonyms_df) {
    py::dict* memo = ConversionMemoScope::keyword_dictionaries();
    py::object types_key;
    if (memo != nullptr && late::best_text_match.is_own() &&
        (PyList_CheckExact(include_keyword_types.ptr()) || PyTuple_CheckExact(include_keyword_types.ptr()))) {
        py::tuple types = py::reinterpret_steal<py::tuple>(PySequence_Tuple(include_keyword_types.ptr()));
        if (!types) throw py::error_already_set();
        bool plain = true;
        for (py::handle type : types) plain = plain && PyUnicode_CheckExact(type.ptr());
        if (plain) types_key = types;
    }
    if (!types_key) return define_keywords(from_lang, include_keyword_types, synonyms_df);

    py::object key = py::make_tuple(py::int_(reinterpret_cast<std::uintptr_t>(synonyms_df.ptr())), types_key);
    PyObject* known = PyDict_GetItemWithError(memo->ptr(), key.ptr());
    if (known != nullptr) {
        py::tuple entry = py::reinterpret_borrow<py::tuple>(known);
        if (py::object(entry[0]).is(synonyms_df)) return py::reinterpret_borrow<py::dict>(entry[1]);
    } else if (PyErr_Occurred()) {
        throw py::error_already_set();
    }
    py::dict keywords = define_keywords(from_lang, include_keyword_types, synonyms_df);
    (*memo)[key] = py::make_tuple(synonyms_df, keywords);
    return keywords;
}

// The keywords of one text within one conversion. Sentence steps ask about
// the same term once per element already found, which made the cost of a
// long question grow with the square of its words; within a conversion the
// answer for the same text, types and table cannot change. Only plain
// arguments and the own matching functions are remembered (a replacement may
// answer differently each time), never a call that may translate. A repeated
// call answers without logging again.
py::object identify_memo_key(const py::object& from_lang, const py::object& text, const py::object& threshold,
                             const py::object& use_translator, const py::object& include_keyword_types,
                             const py::object& synonyms_df) {
    py::dict* memo = ConversionMemoScope::keyword_dictionaries();
    if (memo == nullptr) return py::object();
    if (!PyUnicode_CheckExact(from_lang.ptr()) || !PyUnicode_CheckExact(text.ptr())) return py::object();
    if (!PyLong_CheckExact(threshold.ptr()) && !PyFloat_CheckExact(threshold.ptr())) return py::object();
    if (use_translator.ptr() != Py_False) return py::object();
    if (!PyList_CheckExact(include_keyword_types.ptr()) && !PyTuple_CheckExact(include_keyword_types.ptr()))
        return py::object();
    if (!late::define_keywords.is_own() || !late::best_text_match.is_own() ||
        !late::keyword_verb_lemma_fallback_is_enabled.is_own())
        return py::object();
    py::tuple types = py::reinterpret_steal<py::tuple>(PySequence_Tuple(include_keyword_types.ptr()));
    if (!types) throw py::error_already_set();
    for (py::handle type : types) {
        if (!PyUnicode_CheckExact(type.ptr())) return py::object();
    }
    return py::make_tuple(ZV_TEXT("identify_keywords"), from_lang, text, threshold, types,
                          py::int_(reinterpret_cast<std::uintptr_t>(synonyms_df.ptr())));
}

bool lemma_fallback_is_enabled() {
    return zv::truthy(late::keyword_verb_lemma_fallback_is_enabled());
}

}  // namespace

py::object set_translator(py::object from_lang, py::object to_lang, py::object provider) {
    // The translator library is optional at run time: it is imported the first
    // time a translation is asked for, never at module import.
    py::handle translator_class =
        zv::lib::translator_class();
    return translator_class("from_lang"_a = from_lang, "to_lang"_a = to_lang, "provider"_a = provider);
}

py::dict define_keywords(py::object /*locale*/, py::object include_keyword_types, py::object synonyms_df) {
    py::dict keywords;
    if (synonyms_df.is_none()) return keywords;

    // Tuples of the cells: the hash and comparison of a cell are Python code,
    // which must not be able to change or free the rows being read.
    auto column = [&](py::handle name) {
        py::object cells = zv::call_method(synonyms_df[name], ZV_TEXT("tolist"));
        PyObject* held = PySequence_Tuple(cells.ptr());
        if (held == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::tuple>(held);
    };
    py::tuple types = column(ZV_TEXT("keyword_type"));
    py::tuple terms = column(ZV_TEXT("term"));
    py::tuple synonyms = column(ZV_TEXT("synonym"));
    // A table's columns are as long as each other; a mapping of arrays may
    // not be, and a row cannot be read across columns of unequal length.
    const Py_ssize_t rows = PyTuple_GET_SIZE(types.ptr());
    if (PyTuple_GET_SIZE(terms.ptr()) != rows || PyTuple_GET_SIZE(synonyms.ptr()) != rows) {
        throw py::value_error("All arrays must be of the same length");
    }

    // One pass over the rows groups them as filtering per type and per term
    // would: types and terms in order of first appearance, distinct synonyms.
    py::dict synonyms_by_term_by_type;
    for (Py_ssize_t i = 0; i < rows; ++i) {
        py::handle type = PyTuple_GET_ITEM(types.ptr(), i);
        py::handle term = PyTuple_GET_ITEM(terms.ptr(), i);
        py::handle synonym = PyTuple_GET_ITEM(synonyms.ptr(), i);
        if (!synonyms_by_term_by_type.contains(type)) synonyms_by_term_by_type[type] = py::dict();
        py::dict synonyms_by_term = synonyms_by_term_by_type[type];
        if (!synonyms_by_term.contains(term)) synonyms_by_term[term] = py::list();
        py::list term_synonyms = synonyms_by_term[term];
        if (!zv::contains(term_synonyms, synonym)) term_synonyms.append(synonym);
    }

    const bool every_type = zv::contains(include_keyword_types, ZV_TEXT("*"));
    for (auto type_item : synonyms_by_term_by_type) {
        if (!every_type && !zv::contains(include_keyword_types, type_item.first)) continue;
        for (auto term_item : py::reinterpret_borrow<py::dict>(type_item.second)) {
            if (keywords.contains(term_item.first)) {
                keywords[term_item.first].attr("extend")(term_item.second);
            } else {
                keywords[term_item.first] = term_item.second;
            }
        }
    }
    return keywords;
}

py::object keyword_verb_lemma_fallback_is_enabled() {
    py::object config = sm::global(ZV_TEXT("vq_obtain_config"))();
    return config.attr("getboolean")(ZV_TEXT("nlp"), ZV_TEXT("keyword_verb_lemma_fallback"), "fallback"_a = true);
}

namespace {

// Within a term of repeated words, across its shortened tries too: the
// answers of one keyword dictionary (kept in the entry, so that its id is not
// reused meanwhile) and threshold. Outside such a term, a fresh dictionary.
py::dict word_answers_across_tries(const py::dict& keywords, py::handle match_probability_threshold) {
    py::dict keyword_by_word;
    py::dict* across_tries = RepeatedWordsScope::word_answers();
    if (across_tries == nullptr || !(PyLong_CheckExact(match_probability_threshold.ptr()) ||
                                     PyFloat_CheckExact(match_probability_threshold.ptr()))) {
        return keyword_by_word;
    }
    py::object key = py::make_tuple(ZV_TEXT("keywords"), py::int_(reinterpret_cast<std::uintptr_t>(keywords.ptr())),
                                    match_probability_threshold);
    PyObject* entry = PyDict_GetItemWithError(across_tries->ptr(), key.ptr());
    if (entry == nullptr && PyErr_Occurred()) throw py::error_already_set();
    if (entry != nullptr && PyTuple_GET_ITEM(entry, 0) == keywords.ptr()) {
        return py::reinterpret_borrow<py::dict>(PyTuple_GET_ITEM(entry, 1));
    }
    (*across_tries)[key] = py::make_tuple(keywords, keyword_by_word);
    return keyword_by_word;
}

}  // namespace

IdentifiedKeywords identify_keywords(py::object from_lang, py::object text_to_identify_keywords_in,
                                     py::object match_probability_threshold, py::object use_translator_if_needed,
                                     py::object include_keyword_types, py::object synonyms_df) {
    const py::object& text = text_to_identify_keywords_in;
    py::object memo_key = identify_memo_key(from_lang, text, match_probability_threshold, use_translator_if_needed,
                                            include_keyword_types, synonyms_df);
    if (memo_key) {
        PyObject* known = PyDict_GetItemWithError(ConversionMemoScope::keyword_dictionaries()->ptr(), memo_key.ptr());
        if (known != nullptr) {
            py::tuple entry = py::reinterpret_borrow<py::tuple>(known);
            // The table is kept in the entry so that its id is not reused meanwhile.
            if (py::object(entry[0]).is(synonyms_df)) {
                py::list non_keywords_copy = py::reinterpret_steal<py::list>(PySequence_List(py::object(entry[2]).ptr()));
                return {entry[1], non_keywords_copy};
            }
        } else if (PyErr_Occurred()) {
            throw py::error_already_set();
        }
    }
    // The own builder's dictionaries are shared within a conversion.
    py::object define = late::define_keywords.current();
    py::dict keywords = late::define_keywords.is_own(define)
                            ? keywords_for(from_lang, include_keyword_types, synonyms_df)
                            : py::dict(define(from_lang, include_keyword_types, "synonyms_df"_a = synonyms_df));
    KeywordMatcher matcher(keywords, match_probability_threshold);

    py::object keywords_text;
    py::list non_keywords;
    bool used_translator = false;

    py::object whole_text_keyword = matcher.keyword_of(zv::call_method(text, ZV_TEXT("lower")));
    if (!whole_text_keyword.is_none()) {
        keywords_text = whole_text_keyword;
    } else {
        const bool translate = zv::truthy(use_translator_if_needed);
        py::list found;
        // A word met again in the text is the keyword (or non-keyword) it was
        // the first time, when nothing may answer differently the second time:
        // the own matcher and lemma setting, and no translation. A term of n
        // repeated words, tried whole and then shortened word by word, cost
        // n * n matches before.
        const bool repeats_answer_alike =
            !translate && late::best_text_match.is_own() && late::keyword_verb_lemma_fallback_is_enabled.is_own();
        py::dict keyword_by_word =
            repeats_answer_alike ? word_answers_across_tries(keywords, match_probability_threshold) : py::dict();
        for (py::handle word : zv::call_method(text, ZV_TEXT("split"), ZV_TEXT(" "))) {
            const bool plain_word = repeats_answer_alike && PyUnicode_CheckExact(word.ptr());
            if (plain_word) {
                PyObject* known = PyDict_GetItemWithError(keyword_by_word.ptr(), word.ptr());
                if (known != nullptr) {
                    if (zv::truthy(known)) {
                        found.append(known);
                    } else {
                        non_keywords.append(word);
                    }
                    continue;
                }
                if (PyErr_Occurred()) throw py::error_already_set();
            }
            py::object keyword = matcher.keyword_of(zv::call_method(word, ZV_TEXT("lower")));

            if (keyword.is_none() && lemma_fallback_is_enabled()) {
                py::object lemma = sm::global(ZV_TEXT("verb_lemma_in_sentence"))(word);
                if (zv::truthy(lemma)) {
                    keyword = matcher.keyword_of(zv::call_method(lemma, ZV_TEXT("lower")));
                    if (!keyword.is_none()) {
                        sm::log(2, ZV_TEXT("Keyword found by the verb lemma:"), word, ZV_TEXT("->"), lemma,
                                ZV_TEXT("->"), keyword);
                    }
                }
            }

            if (keyword.is_none()) {
                keyword = py::reinterpret_borrow<py::object>(ZV_TEXT(""));
                if (translate && !zv::truthy(sm::call("isnumeric", word)) && !zv::truthy(sm::call("vq_is_date", word)) &&
                    !zv::truthy(sm::call("vq_is_float", word))) {
                    if (!zv::eq(from_lang, ZV_TEXT("en"))) {
                        py::object translator = sm::late::set_translator("from_lang"_a = from_lang, "to_lang"_a = "en",
                            zv::omitted(py::str("mymemory")));
                        used_translator = true;
                        keyword = translator.attr("translate")(word);
                    } else {
                        keyword = py::reinterpret_borrow<py::object>(word);
                    }
                }
            }

            if (plain_word) keyword_by_word[word] = keyword;
            if (zv::truthy(keyword)) {
                found.append(keyword);
            } else {
                non_keywords.append(word);
            }
        }
        keywords_text = zv::call_method(ZV_TEXT(" "), ZV_TEXT("join"), found);
    }

    sm::log(3, ZV_TEXT(""));
    sm::log(3, zv::call_method(ZV_TEXT("In identify_keywords, text_to_identify_keywords_in: <{}>"), ZV_TEXT("format"), text));
    sm::log(3, zv::call_method(ZV_TEXT("vq_nlp_keywords: <{}>"), ZV_TEXT("format"), keywords_text));
    sm::log(3, ZV_TEXT("used translator"), used_translator);
    sm::log(3, zv::call_method(ZV_TEXT("vq_non_keywords_list: <{}>"), ZV_TEXT("format"), py::repr(non_keywords)));
    sm::log(2, ZV_TEXT(""));
    if (memo_key) {
        (*ConversionMemoScope::keyword_dictionaries())[memo_key] =
            py::make_tuple(synonyms_df, keywords_text, py::reinterpret_steal<py::list>(PySequence_List(non_keywords.ptr())));
    }
    return {keywords_text, non_keywords};
}

bool is_structural_keyword_term(py::object locale, py::object term, py::object synonyms_df) {
    if (term.is_none() || !zv::truthy(term)) return false;
    if (zv::is_str(term) && py::len(term.attr("strip")()) == 0) return false;
    IdentifiedKeywords result = sm::late::identify_keywords(locale, term, zv::omitted(py::int_(85)),
        zv::omitted(py::bool_(false)), "include_keyword_types"_a = sm::global("STRUCTURAL_KEYWORD_TYPES"),
        "synonyms_df"_a = synonyms_df);
    return zv::truthy(result.keywords_text);
}

void bind_keywords(py::module_& m) {
    m.def("set_translator", &set_translator, py::arg("from_lang") = "autodetect", py::arg("to_lang") = "en",
          py::arg("provider") = "mymemory");
    m.def("define_keywords", &define_keywords, py::arg("locale"), py::arg("include_keyword_types") = zv::str_list({"*"}),
          py::arg("synonyms_df") = py::none());
    m.attr("STRUCTURAL_KEYWORD_TYPES") =
        zv::str_list({"action_to_execute", "object_modifier", "attribute_aggregate_modifier", "comparison_operand",
                  "conjunction_operand", "special_date_operand", "limit_operand", "chart_type", "order_type",
                  "group_type", "possessive_pronoun"});
    m.def("is_structural_keyword_term", &is_structural_keyword_term, py::arg("locale"), py::arg("term"),
          py::arg("synonyms_df"));
    m.def("keyword_verb_lemma_fallback_is_enabled", &keyword_verb_lemma_fallback_is_enabled);
    // keyword identification; its default type list is its own, not define_keywords' one
    m.def("identify_keywords", &identify_keywords, py::arg("from_lang"), py::arg("text_to_identify_keywords_in"),
          py::arg("match_probability_threshold") = 85, py::arg("use_translator_if_needed") = false,
          py::arg("include_keyword_types") = zv::str_list({"*"}), py::arg("synonyms_df") = py::none());
}

}  // namespace sm
