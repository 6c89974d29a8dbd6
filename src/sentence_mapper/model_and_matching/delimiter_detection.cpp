#include "delimiter_detection.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sm::delimiters {
namespace detail {

using lines_t = std::vector<std::u32string_view>;

// str.splitlines(): the line boundaries Python knows, "\r\n" counting as one.
bool is_line_boundary(char32_t c) {
    switch (c) {
        case U'\n': case U'\r': case U'\x0b': case U'\x0c': case U'\x1c': case U'\x1d': case U'\x1e':
        case U'\x85': case U'\u2028': case U'\u2029':
            return true;
        default:
            return false;
    }
}

lines_t split_lines(std::u32string_view text) {
    lines_t lines;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = i;
        while (end < text.size() && !is_line_boundary(text[end])) ++end;
        std::size_t next = end;
        if (next < text.size()) next += (text[next] == U'\r' && next + 1 < text.size() && text[next + 1] == U'\n') ? 2 : 1;
        lines.push_back(text.substr(i, end - i));
        i = next;
    }
    return lines;
}

// Letters, digits and "." are never taken for a delimiter.
bool is_blacklisted(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'.';
}

// The characters counted so far, in the order first met.
class character_counts {
public:
    void add(char32_t c) {
        for (auto& [code, count] : counts_) {
            if (code == c) {
                ++count;
                return;
            }
        }
        counts_.emplace_back(c, 1);
    }
    bool empty() const { return counts_.empty(); }
    // Counter.most_common(): by count, highest first; equal counts in the order first met.
    std::vector<char32_t> most_common() const {
        auto ordered = counts_;
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const auto& x, const auto& y) { return x.second > y.second; });
        std::vector<char32_t> codes;
        for (const auto& entry : ordered) codes.push_back(entry.first);
        return codes;
    }

private:
    std::vector<std::pair<char32_t, long>> counts_;
};

// One pass of the detector over `candidates`: the first candidate that splits
// every line it is present in into the same number of fields (a candidate
// missing from a line ends its scan there). Counts the characters of every
// line scanned into `counts`, as the detector does.
std::optional<char32_t> first_likely(const lines_t& lines, const std::vector<char32_t>& candidates,
                                     character_counts* counts) {
    for (char32_t candidate : candidates) {
        std::vector<std::size_t> fields;
        for (std::u32string_view line : lines) {
            if (counts != nullptr)
                for (char32_t c : line)
                    if (!is_blacklisted(c)) counts->add(c);
            const auto fields_in_line = static_cast<std::size_t>(std::count(line.begin(), line.end(), candidate)) + 1;
            if (fields_in_line == 1) break;
            fields.push_back(fields_in_line);
        }
        if (fields.empty()) continue;
        if (std::all_of(fields.begin(), fields.end(), [&](std::size_t n) { return n == fields.front(); }))
            return candidate;
    }
    return std::nullopt;
}

py::object as_text(char32_t c) {
    const Py_UCS4 code = c;
    PyObject* text = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, &code, 1);
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
}

}  // namespace detail

bool is_library_detector(py::handle detect) { return detect.is(zv::lib::detect_delimiter()); }

py::object detect(py::handle text) {
    if (!PyUnicode_CheckExact(text.ptr())) return py::object();
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
    if (n == 0) return py::object();
    std::u32string code_points(static_cast<std::size_t>(n), U'\0');
    const int kind = PyUnicode_KIND(text.ptr());
    const void* data = PyUnicode_DATA(text.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) code_points[static_cast<std::size_t>(i)] = PyUnicode_READ(kind, data, i);

    const detail::lines_t text_lines = detail::split_lines(code_points);
    if (text_lines.empty()) return py::object();
    detail::lines_t lines;
    while (lines.size() < 5) lines.insert(lines.end(), text_lines.begin(), text_lines.end());

    detail::character_counts counts;
    static const std::vector<char32_t> usual = {U',', U';', U':', U'|', U'\t'};
    if (auto found = detail::first_likely(lines, usual, &counts)) return detail::as_text(*found);
    if (counts.empty()) return py::none();
    // The detector asks itself again with the counted characters as its
    // candidates, and answers None when none of them fits either.
    if (auto found = detail::first_likely(lines, counts.most_common(), nullptr)) return detail::as_text(*found);
    return py::none();
}

}  // namespace sm::delimiters
