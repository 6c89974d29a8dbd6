// Record classes of the schema elements a sentence term resolves to.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

namespace sm {

// Real pydantic models, created in the module namespace at import:
// schema_entity_type_class (+ subject/object subclasses), schema_attribute_class,
// schema_relation_class.
py::object make_entity_type_class(py::handle module_name);
py::object make_entity_type_subclass(py::handle base, const char* name, py::handle module_name);
py::object make_attribute_class(py::handle module_name);
py::object make_relation_class(py::handle module_name);

// isinstance(obj, <the class the module's name `class_name` holds now>).
inline bool isinstance_of(py::handle obj, const char* class_name) {
    int r = PyObject_IsInstance(obj.ptr(), global(class_name).ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

inline bool is_entity_type_element(py::handle obj) {
    return isinstance_of(obj, "schema_subject_entity_type_class") ||
           isinstance_of(obj, "schema_object_entity_type_class");
}

inline bool is_attribute_element(py::handle obj) { return isinstance_of(obj, "schema_attribute_class"); }

}  // namespace sm
