// Row limit asked for in an entity type's modifiers, and the variable names of
// one group entry.
#include "clause_support.hpp"
#include "clause_builder.hpp"
#include "sentence_mapper/model_and_matching/keywords.hpp"

namespace sm {

using namespace pybind11::literals;
using namespace clauses;

namespace {

// The integer a numeric word stands for, or none. Some characters pass the
// Unicode numeric test without being digits of a number ("½", "²"); such a
// word is no row count, and must not fail the whole conversion.
py::object integer_value(py::handle word) {
    if (!zv::truthy(word.attr("isnumeric")())) return py::none();
    PyObject* value = PyNumber_Long(word.ptr());
    if (value != nullptr) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
    PyErr_Clear();
    return py::none();
}

}  // namespace

py::object ClauseBuilder::detect_row_limit_from_schema_element_modifiers(
    py::object schema_element_for_any_clause_schema_entity_type_modifiers) {
    const auto& modifiers = schema_element_for_any_clause_schema_entity_type_modifiers;
    py::object row_limit = py::none();

    bool limit_requested = false;
    for (py::handle phrase : modifiers) {
        for (py::handle word : phrase) {
            py::list types;
            types.append("limit_operand");
            py::object keyword = sm::late::identify_keywords(context_.locale, word.attr("lower")(),
                "match_probability_threshold"_a = 100, zv::omitted(py::bool_(false)), "include_keyword_types"_a = types,
                "synonyms_df"_a = context_.synonyms_df).keywords_text;
            if (!zv::is_blank(keyword)) {
                limit_requested = true;
                break;
            }
        }
        if (limit_requested) break;
    }
    if (!limit_requested) return row_limit;

    // Every phrase sets the limit anew: the last one decides.
    for (py::handle phrase : modifiers) {
        row_limit = py::int_(1);
        for (py::handle word : phrase) {
            py::object value = integer_value(word);
            if (!value.is_none()) row_limit = value;
        }
        log(1, "limit_modifiers is True.", "row_limit:", row_limit);
    }
    return row_limit;
}

py::list ClauseBuilder::obtain_all_sentence_elements(py::object sentence_schema_group) {
    py::list names;
    for (py::handle element : sentence_schema_group) {
        if (is_entity_type_element(element)) {
            names.append(element.attr("schema_entity_type_var_name"));
        } else if (is_attribute_element(element)) {
            names.append(element.attr("schema_attribute_var_name"));
        }
    }
    return names;
}

}  // namespace sm
