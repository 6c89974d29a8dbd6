/*
 * Builds the pydantic record classes for schema elements when the module is imported, and binds
 * them with two helper functions into the module namespace. Each class comes from pydantic's
 * create_model, which gets a dict of (type, default) field specs. The subject and object entity
 * classes add no fields and differ from the entity class only by name.
 */
#include "schema_models.hpp"

#include "attribute_names.hpp"
#include "sentence_schema.hpp"

namespace sm {
namespace {

using zv::builtin;

// An Ellipsis default marks the field as required for pydantic, so building a model without that
// field fails validation.
py::tuple required(const char* type) { return py::make_tuple(builtin(type), py::ellipsis()); }

template <typename T>
py::tuple with_default(const char* type, T value) {
    return py::make_tuple(builtin(type), value);
}

py::object create_model(const char* name, py::handle base, py::handle module_name, py::dict fields) {
    // Field order is the dict's insertion order, which pydantic keeps.
    fields["__base__"] = base;
    fields["__module__"] = module_name;
    return zv::lib::pydantic_create_model()(name, **fields);
}

py::object base_model() { return py::reinterpret_borrow<py::object>(zv::lib::pydantic_base_model()); }

}  // namespace

py::object make_entity_type_class(py::handle module_name) {
    py::dict f;
    f["schema_entity_type_name"] = required("str");
    f["schema_entity_type_var_name"] = required("str");
    f["schema_entity_type_label"] = required("str");
    f["schema_entity_type_modifiers"] = required("list");
    // Defaults are not validated, so the score stays the integer 0 until set.
    f["match_probability"] = with_default("float", 0);
    f["svo_name"] = with_default("str", "");
    return create_model("schema_entity_type_class", base_model(), module_name, f);
}

py::object make_entity_type_subclass(py::handle base, const char* name, py::handle module_name) {
    return create_model(name, base, module_name, py::dict());
}

py::object make_attribute_class(py::handle module_name) {
    py::dict f;
    f["schema_attribute_name"] = required("str");
    f["schema_attribute_var_name"] = required("str");
    f["schema_attribute_label"] = required("str");
    f["schema_attribute_subject_name"] = required("str");
    f["schema_attribute_subject_var_name"] = required("str");
    f["schema_attribute_modifiers"] = required("list");
    // This default is the float 0.0, while the entity class's default is the integer 0.
    f["match_probability"] = with_default("float", 0.0);
    f["svo_name"] = with_default("str", "");
    return create_model("schema_attribute_class", base_model(), module_name, f);
}

py::object make_relation_class(py::handle module_name) {
    py::dict f;
    // All eight relation fields are required strings. The relation class has no match_probability
    // or svo_name.
    for (const char* name : {"schema_relation_subject_name", "schema_relation_subject_var_name",
                             "schema_relation_subject_label", "schema_relation_name", "schema_relation_label",
                             "schema_relation_object_name", "schema_relation_object_var_name",
                             "schema_relation_object_label"}) {
        f[name] = required("str");
    }
    return create_model("schema_relation_class", base_model(), module_name, f);
}

void bind_schema_models(py::module_& m) {
    py::object module_name = m.attr("__name__");
    m.def("_normalize_attribute_name_list", &normalize_attribute_name_list, py::arg("raw_attribute_names"));
    // The entity class must be stored on the module first, because both subclass calls read it
    // back through m.attr.
    m.attr("schema_entity_type_class") = make_entity_type_class(module_name);
    m.attr("schema_subject_entity_type_class") =
        make_entity_type_subclass(m.attr("schema_entity_type_class"), "schema_subject_entity_type_class", module_name);
    m.attr("schema_object_entity_type_class") =
        make_entity_type_subclass(m.attr("schema_entity_type_class"), "schema_object_entity_type_class", module_name);
    m.attr("schema_attribute_class") = make_attribute_class(module_name);
    m.def("deduplicate_schema_attributes_and_combine_their_modifiers",
          &deduplicate_schema_attributes_and_combine_their_modifiers, py::arg("schema_attribute_list"));
    m.attr("schema_relation_class") = make_relation_class(module_name);
    // Built last, from the module's dict. It reads field, dataclass and __name__ from that dict,
    // so those must already be bound there.
    m.attr("SRO_sentence_schema_class") = make_sentence_schema_class(m.attr("__dict__"));
}

}  // namespace sm
