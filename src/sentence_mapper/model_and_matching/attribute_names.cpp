/*
 * Turns the many shapes an attribute-name value can arrive in (None, text, bracketed list text,
 * one-item list, collection, column selection) into a list of stripped, non-empty texts, and
 * merges schema attribute elements that share a name and variable name.
 * normalize_attribute_name_list first unwraps a column selection or one-item list to its single
 * value, then parses bracketed text with literal_eval before splitting a collection into its
 * items.
 */
#include "attribute_names.hpp"

namespace sm {
namespace {

bool is_list_or_tuple(py::handle v) { return PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()); }
bool is_collection(py::handle v) { return is_list_or_tuple(v) || PySet_Check(v.ptr()); }

// A column selection carries its cells as an array attribute (`values`);
// plain containers and mappings do not.
bool is_column_selection(py::handle v) {
    if (is_collection(v) || zv::is_str(v) || PyDict_Check(v.ptr())) return false;
    if (!zv::has_attr(v, "values")) return false;
    // An object whose values is a method is not taken as a column selection.
    return !PyCallable_Check(v.attr("values").ptr());
}

void append_stripped(py::list& names, py::handle item) {
    py::str text = py::str(item).attr("strip")();
    if (py::len(text) > 0) names.append(text);
}

}  // namespace

py::list normalize_attribute_name_list(py::object value) {
    py::list names;
    if (value.is_none()) return names;

    // Only the first cell is used: a selection holding ["a", "b"] yields ["a"].
    if (is_column_selection(value)) {
        py::object cells = value.attr("values");
        if (py::len(cells) == 0) return names;
        value = cells[py::int_(0)];
    } else if (is_list_or_tuple(value) && py::len(value) == 1) {
        value = value[py::int_(0)];
    }
    if (value.is_none()) return names;

    if (zv::is_str(value)) {
        py::str text = value.attr("strip")();
        if (py::len(text) == 0) return names;
        // For example "['name', 'age']" parses to two names, while "[name, age]" fails to parse
        // and is kept whole as one name.
        bool bracketed = zv::truthy(text.attr("startswith")("[")) && zv::truthy(text.attr("endswith")("]"));
        if (!bracketed) {
            names.append(text);
            return names;
        }
        try {
            value = zv::lib::literal_eval()(text);
        } catch (py::error_already_set& e) {
            // Only ordinary Python errors fall back to the text; any other error propagates.
            if (!zv::is_ordinary(e)) throw;
            names.append(text);
            return names;
        }
    }

    if (is_collection(value)) {
        for (py::handle item : value) append_stripped(names, item);
        return names;
    }
    append_stripped(names, value);
    return names;
}

py::list deduplicate_schema_attributes_and_combine_their_modifiers(py::object schema_attribute_list) {
    py::list kept_elements;
    for (py::handle element : schema_attribute_list) {
        py::object name = element.attr("schema_attribute_name");
        py::object var_name = element.attr("schema_attribute_var_name");
        py::object kept;
        for (py::handle candidate : kept_elements) {
            if (zv::eq(candidate.attr("schema_attribute_name"), name) &&
                zv::eq(candidate.attr("schema_attribute_var_name"), var_name)) {
                kept = py::reinterpret_borrow<py::object>(candidate);
                break;
            }
        }
        if (!kept) {
            kept_elements.append(element);
            continue;
        }
        // extend changes the kept element's own list; kept [["big"]] plus [["red"]] becomes
        // [["big"], ["red"]], flattened to ["big", "red"] and stored as [["big", "red"]].
        py::object modifiers = kept.attr("schema_attribute_modifiers");
        modifiers.attr("extend")(element.attr("schema_attribute_modifiers"));
        py::list flattened;
        for (py::handle item : modifiers) {
            if (PyList_Check(item.ptr())) {
                for (py::handle inner : item) flattened.append(inner);
            } else {
                flattened.append(item);
            }
        }
        py::list wrapped;
        wrapped.append(flattened);
        kept.attr("schema_attribute_modifiers") = wrapped;
    }
    return kept_elements;
}

}  // namespace sm
