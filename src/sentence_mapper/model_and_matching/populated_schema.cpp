/*
 * Reports whether any SRO sentence schema in a list holds a subject, object or attribute element,
 * and binds that check into the Python module.
 */
#include "populated_schema.hpp"

namespace sm {
namespace {

// Each schema field is a list of lists. Empty inner lists do not count, so [[], []] is false and
// [[], [x]] is true.
bool has_non_empty_inner_list(py::handle element_lists) {
    for (py::handle inner : element_lists) {
        if (py::len(inner) > 0) return true;
    }
    return false;
}

}  // namespace

bool identify_a_populated_SRO_sentence_schema(py::object SRO_sentence_schemas_in_one_sentence) {
    bool found_a_populated_SRO_sentence_schema = false;
    for (py::handle schema : SRO_sentence_schemas_in_one_sentence) {
        if (has_non_empty_inner_list(schema.attr("sentence_schema_subjects")) ||
            has_non_empty_inner_list(schema.attr("sentence_schema_objects")) ||
            has_non_empty_inner_list(schema.attr("sentence_schema_attributes"))) {
            found_a_populated_SRO_sentence_schema = true;
        }
    }
    return found_a_populated_SRO_sentence_schema;
}

void bind_populated_schema(py::module_& m) {
    m.def("identify_a_populated_SRO_sentence_schema", &identify_a_populated_SRO_sentence_schema,
          py::arg("SRO_sentence_schemas_in_one_sentence"));
}

}  // namespace sm
