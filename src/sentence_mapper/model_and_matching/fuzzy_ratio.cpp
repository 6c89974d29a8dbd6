#include "fuzzy_ratio.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace sm::fuzzy {
namespace detail {

// Length of the longest common subsequence of two code-point sequences.
// A pattern of up to 64 code points runs bit-parallel (one machine word per
// step of the other text); longer pairs take the plain dynamic programme.
std::size_t lcs_length(std::u32string_view a, std::u32string_view b) {
    if (a.size() > b.size()) std::swap(a, b);
    if (a.empty()) return 0;
    if (a.size() <= 64) {
        std::array<std::uint64_t, 128> ascii{};
        std::vector<std::pair<char32_t, std::uint64_t>> other;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const char32_t c = a[i];
            if (c < 128) {
                ascii[c] |= std::uint64_t{1} << i;
                continue;
            }
            bool known = false;
            for (auto& [code, mask] : other) {
                if (code == c) {
                    mask |= std::uint64_t{1} << i;
                    known = true;
                    break;
                }
            }
            if (!known) other.emplace_back(c, std::uint64_t{1} << i);
        }
        std::uint64_t s = ~std::uint64_t{0};
        for (char32_t c : b) {
            std::uint64_t matches = 0;
            if (c < 128) {
                matches = ascii[c];
            } else {
                for (const auto& [code, mask] : other) {
                    if (code == c) {
                        matches = mask;
                        break;
                    }
                }
            }
            const std::uint64_t u = s & matches;
            s = (s + u) | (s - u);
        }
        const std::uint64_t used = a.size() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << a.size()) - 1;
        return static_cast<std::size_t>(std::popcount(~s & used));
    }
    std::vector<std::size_t> previous(a.size() + 1, 0), current(a.size() + 1, 0);
    for (char32_t c : b) {
        for (std::size_t i = 1; i <= a.size(); ++i)
            current[i] = a[i - 1] == c ? previous[i - 1] + 1 : std::max(previous[i], current[i - 1]);
        std::swap(previous, current);
    }
    return previous[a.size()];
}

bool is_ascii_word_character(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

void read_code_points(PyObject* text, std::u32string& out) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    out.resize(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = PyUnicode_READ(kind, data, i);
}

py::handle library_extract() { return zv::lib::fuzzy_extract(); }
py::handle library_ratio() { return zv::lib::fuzzy_ratio(); }

}  // namespace detail

bool are_library_functions(py::handle extract, py::handle ratio) {
    return extract.is(detail::library_extract()) && ratio.is(detail::library_ratio());
}

void full_process(PyObject* text, std::u32string& out) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    if (PyUnicode_IS_ASCII(text)) {
        // The regular expression (?ui)\W turns each non-word character into a
        // blank; in ASCII only the blank is left as white space to strip.
        const auto* data = static_cast<const unsigned char*>(PyUnicode_DATA(text));
        Py_ssize_t start = 0, end = n;
        while (start < end && !detail::is_ascii_word_character(data[start])) ++start;
        while (end > start && !detail::is_ascii_word_character(data[end - 1])) --end;
        out.resize(static_cast<std::size_t>(end - start));
        for (Py_ssize_t i = start; i < end; ++i) {
            const unsigned char c = data[i];
            char32_t mapped = U' ';
            if (detail::is_ascii_word_character(c)) mapped = (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
            out[static_cast<std::size_t>(i - start)] = mapped;
        }
        return;
    }
    // Any other text: the word characters of the regular expression engine
    // (alphanumeric or "_"), then Python's own lower() (which may change the
    // length) and strip().
    std::u32string blanked;
    detail::read_code_points(text, blanked);
    for (char32_t& c : blanked)
        if (!(c == U'_' || Py_UNICODE_ISALNUM(static_cast<Py_UCS4>(c)))) c = U' ';
    PyObject* made = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, blanked.data(), n);
    if (made == nullptr) throw py::error_already_set();
    py::object processed = py::reinterpret_steal<py::object>(made);
    processed = processed.attr("lower")();
    processed = processed.attr("strip")();
    detail::read_code_points(processed.ptr(), out);
}

int ratio_of_processed(std::u32string_view a, std::u32string_view b) {
    if (a == b) return 100;
    if (a.empty() || b.empty()) return 0;
    // Levenshtein.ratio: 1 - indel distance / total length, as a double;
    // fuzz.ratio then rounds 100 times it with Python's round (half to even).
    const std::size_t total = a.size() + b.size();
    const std::size_t distance = total - 2 * detail::lcs_length(a, b);
    const double similarity = 1.0 - static_cast<double>(distance) / static_cast<double>(total);
    const double scaled = 100.0 * similarity;
    return static_cast<int>(std::nearbyint(scaled));
}

py::object extract_ratio_matches(py::handle text, py::handle candidates) {
    if (!PyUnicode_CheckExact(text.ptr())) return py::object();
    if (!PyList_CheckExact(candidates.ptr()) && !PyTuple_CheckExact(candidates.ptr())) return py::object();
    PyObject* sequence = candidates.ptr();
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence);
    PyObject** items = PySequence_Fast_ITEMS(sequence);
    for (Py_ssize_t i = 0; i < count; ++i)
        if (!PyUnicode_CheckExact(items[i])) return py::object();

    thread_local std::u32string query, candidate;
    full_process(text.ptr(), query);
    if (query.empty()) return py::object();

    // heapq.nlargest(5, ..., key=score): highest first, equal scores in
    // candidate order.
    struct ranked {
        Py_ssize_t index;
        int score;
    };
    std::array<ranked, 5> top{};
    std::size_t kept = 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        // The non-ASCII processing calls str methods only: the sequence
        // cannot change under this loop.
        full_process(items[i], candidate);
        const int score = ratio_of_processed(query, candidate);
        if (kept == top.size() && score <= top[kept - 1].score) continue;
        std::size_t at = kept < top.size() ? kept : kept - 1;
        while (at > 0 && top[at - 1].score < score) {
            top[at] = top[at - 1];
            --at;
        }
        top[at] = {i, score};
        if (kept < top.size()) ++kept;
    }

    py::list matches(kept);
    for (std::size_t k = 0; k < kept; ++k) {
        matches[k] = py::make_tuple(py::reinterpret_borrow<py::object>(items[top[k].index]), py::int_(top[k].score));
    }
    return matches;
}

}  // namespace sm::fuzzy
