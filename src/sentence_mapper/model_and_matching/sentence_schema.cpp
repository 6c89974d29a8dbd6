/*
 * Defines SRO_sentence_schema_class, the dataclass that holds one sentence's mapping: lists of
 * subject, relation, object, attribute, order and group elements, plus command and action fields.
 * The class is made with type() from an annotations dict and passed through the module's dataclass
 * decorator. C++ functions are then attached as its copy, __str__, to_json_str and from_json_str.
 * SentenceSchemaJson writes each element object as a {"__class__": name, "data": dict} wrapper. On
 * read, it rebuilds these wrappers through the named class's model_validate.
 */
#include "sentence_schema.hpp"

#include "sentence_mapper/module.hpp"

#include <array>
#include <cstdint>

using namespace pybind11::literals;

namespace sm {
namespace {

// Every dataclass field, in declaration order. Only the last three get defaults in
// make_sentence_schema_class, and dataclass rejects a field without a default placed after one
// with a default, so any new required field must go before them.
constexpr std::array<const char*, 16> kFields = {
    "nl_sentence_text",
    "sentence_schema_subjects",
    "sentence_schema_relations",
    "sentence_schema_objects",
    "sentence_schema_attributes",
    "sentence_schema_orders",
    "sentence_schema_groups",
    "sentence_executable_command",
    "sentence_executable_command_type",
    "sentence_executable_command_any_clause_labels",
    "sentence_action_to_execute",
    "sentence_action_specifics",
    "sentence_db_connector_entities",
    "sentence_schema_unmatched_svo_terms",
    "sentence_schema_modifier_consumed_svo_terms",
    "SRO_to_SVO_match_probability",
};

// Key order of the JSON form; the first nine values go through serialize_object.
constexpr std::array<const char*, 16> kJsonKeys = {
    "nl_sentence_text",
    "sentence_schema_subjects",
    "sentence_schema_relations",
    "sentence_schema_objects",
    "sentence_schema_attributes",
    "sentence_schema_unmatched_svo_terms",
    "sentence_schema_modifier_consumed_svo_terms",
    "sentence_schema_orders",
    "sentence_schema_groups",
    "sentence_executable_command",
    "sentence_executable_command_type",
    "sentence_executable_command_any_clause_labels",
    "sentence_action_to_execute",
    "sentence_action_specifics",
    "sentence_db_connector_entities",
    "SRO_to_SVO_match_probability",
};
// Counts the leading kJsonKeys entries that are encoded. Reordering kJsonKeys changes which values
// keep their element objects, and json.dumps fails on a model object that was left unencoded.
constexpr size_t kSerializedKeys = 9;

// Only wrappers whose __class__ is one of these four names are rebuilt on read. A wrapper naming
// any other class stays a plain dict.
constexpr std::array<const char*, 4> kElementClasses = {
    "schema_subject_entity_type_class",
    "schema_relation_class",
    "schema_object_entity_type_class",
    "schema_attribute_class",
};

// The 64-underscore line that frames the __str__ output above and below.
const std::string kRule(64, '_');

// The encoding and decoding steps of the JSON form; `class_mapping` is read
// from the module namespace when a text is read.
class SentenceSchemaJson {
public:
    // Lists are walked as the JSON writer walks them: a list inside itself is
    // a ValueError, nesting past the interpreter's limit a RecursionError.
    py::object serialize_object(py::handle value) {
        if (zv::is_list(value)) {
            if (Py_EnterRecursiveCall(" while encoding a JSON object") != 0) throw py::error_already_set();
            struct Leave {
                ~Leave() { Py_LeaveRecursiveCall(); }
            } leave;
            // Lists are keyed by the address of the list object, so two equal but distinct lists
            // are tracked separately.
            py::int_ id(reinterpret_cast<std::uintptr_t>(value.ptr()));
            if (zv::contains(open_lists, id)) throw py::value_error("Circular reference detected");
            open_lists.add(id);
            py::list out;
            for (py::handle item : value) out.append(serialize_object(item));
            // Removed after the walk, so one list that appears under two siblings is not taken for
            // a cycle. Only a list still open on the current path counts as circular.
            PySet_Discard(open_lists.ptr(), id.ptr());
            return out;
        }
        // The model_dump result is stored as the data without being walked again.
        if (zv::has_attr(value, "model_dump")) {
            return element(value, value.attr("model_dump")());
        }
        // Strings, numbers and None have no __dict__, so they fall through unchanged. Other
        // objects are wrapped with their attribute dict as the data.
        if (zv::has_attr(value, "__class__") && zv::has_attr(value, "__dict__")) {
            return element(value, value.attr("__dict__"));
        }
        return py::reinterpret_borrow<py::object>(value);
    }

    // Must run before deserialize_object. With an empty mapping, every wrapper dict is returned as
    // a plain dict.
    void load_class_mapping() {
        for (const char* name : kElementClasses) class_mapping[name] = global(name);
    }

    // Decoding needs no cycle check, because parsed JSON is always a tree.
    py::object deserialize_object(py::handle value) const {
        if (zv::is_list(value)) {
            if (Py_EnterRecursiveCall(" while decoding a JSON array") != 0) throw py::error_already_set();
            struct Leave {
                ~Leave() { Py_LeaveRecursiveCall(); }
            } leave;
            py::list out;
            for (py::handle item : value) out.append(deserialize_object(item));
            return out;
        }
        if (PyDict_Check(value.ptr())) {
            auto obj = py::reinterpret_borrow<py::dict>(value);
            // A dict that is not a wrapper of a known class is returned as it is, and its values
            // are not walked. A known wrapper's data is validated against the model's fields
            // again.
            if (obj.contains("__class__")) {
                py::object name = obj["__class__"];
                if (class_mapping.contains(name)) {
                    return class_mapping[name].attr("model_validate")(obj["data"]);
                }
            }
        }
        return py::reinterpret_borrow<py::object>(value);
    }

private:
    py::set open_lists;

    static py::dict element(py::handle value, py::object data) {
        py::dict out;
        out["__class__"] = value.attr("__class__").attr("__name__");
        out["data"] = std::move(data);
        return out;
    }

    // Keyed by class-name text, and filled only by load_class_mapping.
    py::dict class_mapping;
};

// `"text" + value` with Python's error for a value that is not text.
void append_text(py::list& pieces, py::handle value) {
    // Only the three text fields go through this check. For example, a None nl_sentence_text
    // raises TypeError, while the fields printed through str() accept any value.
    if (!zv::is_str(value)) {
        PyErr_Format(PyExc_TypeError, "can only concatenate str (not \"%s\") to str", Py_TYPE(value.ptr())->tp_name);
        throw py::error_already_set();
    }
    pieces.append(value);
}

py::str sentence_schema_str(py::handle self) {
    static const std::array<std::pair<const char*, const char*>, 6> element_lines = {{
        {"sentence_schema_subjects", "subject: <"},
        {"sentence_schema_relations", "relation: <"},
        {"sentence_schema_objects", "object: <"},
        {"sentence_schema_attributes", "attribute: <"},
        {"sentence_schema_orders", "order: <"},
        {"sentence_schema_groups", "group: <"},
    }};
    py::list pieces;
    // Pieces are collected in a list and joined once, at the end.
    pieces.append("\n\nSRO_sentence_schema_class \n" + kRule + "\n");
    pieces.append("nl_sentence_text: <");
    append_text(pieces, self.attr("nl_sentence_text"));
    pieces.append(">\n\nsub_sentence_executable_command_type: <");
    append_text(pieces, self.attr("sentence_executable_command_type"));
    pieces.append(">\n\n");
    // Each element field is a list of lists. Every element prints on its own labelled line, so an
    // empty inner list prints nothing.
    for (const auto& [field, label] : element_lines) {
        for (py::handle inner : self.attr(field)) {
            for (py::handle element : inner) {
                pieces.append(label);
                pieces.append(py::str(element));
                pieces.append(">\n\n");
            }
        }
    }
    pieces.append("sub_sentence_executable_command:\n");
    append_text(pieces, self.attr("sentence_executable_command"));
    pieces.append("\n\n");
    pieces.append("sub_sentence_any_clause_elements_labels_added: ");
    pieces.append(py::str(self.attr("sentence_executable_command_any_clause_labels")));
    pieces.append(" \nsentence_action_to_execute: ");
    pieces.append(py::str(self.attr("sentence_action_to_execute")));
    pieces.append(" \nsentence_action_specifics: ");
    pieces.append(py::str(self.attr("sentence_action_specifics")));
    pieces.append(" \nsentence_db_connector_entities: ");
    pieces.append(py::str(self.attr("sentence_db_connector_entities")));
    pieces.append(" \n" + kRule + " \n \n");
    return py::str("").attr("join")(pieces);
}

py::object sentence_schema_copy(py::handle self) {
    py::dict kwargs;
    // Each field is passed by keyword, so the copy holds the same list objects as the original.
    // Because the constructor is self.__class__, a subclass stays a subclass.
    for (const char* name : kFields) kwargs[name] = self.attr(name);
    return self.attr("__class__")(**kwargs);
}

py::object sentence_schema_to_json_str(py::handle self) {
    // Each call gets a fresh codec, so its set of open lists starts empty.
    SentenceSchemaJson codec;
    py::dict mapping;
    for (size_t i = 0; i < kJsonKeys.size(); ++i) {
        py::object value = self.attr(kJsonKeys[i]);
        mapping[kJsonKeys[i]] = i < kSerializedKeys ? codec.serialize_object(value) : value;
    }
    return zv::lib::json_dumps()(mapping);
}

py::object sentence_schema_from_json_str(py::handle cls, py::handle json_string) {
    SentenceSchemaJson codec;
    codec.load_class_mapping();
    py::object parsed = zv::lib::json_loads()(json_string);
    // A missing key takes a default: the text and action fields become None, the list fields an
    // empty list, and the probability 0.0.
    py::object get = parsed.attr("get");
    py::dict kwargs;
    for (const char* name : {"nl_sentence_text", "sentence_executable_command", "sentence_executable_command_type",
                             "sentence_action_to_execute", "sentence_action_specifics"}) {
        kwargs[name] = get(name);
    }
    for (const char* name : {"sentence_schema_subjects", "sentence_schema_relations", "sentence_schema_objects",
                             "sentence_schema_attributes", "sentence_schema_unmatched_svo_terms",
                             "sentence_schema_modifier_consumed_svo_terms", "sentence_schema_orders",
                             "sentence_schema_groups"}) {
        // Only these eight lists are decoded. The label and connector lists below are kept as
        // parsed.
        kwargs[name] = codec.deserialize_object(get(name, py::list()));
    }
    for (const char* name : {"sentence_executable_command_any_clause_labels", "sentence_db_connector_entities"}) {
        kwargs[name] = get(name, py::list());
    }
    kwargs["SRO_to_SVO_match_probability"] = get("SRO_to_SVO_match_probability", 0.0);
    return cls(**kwargs);
}

}  // namespace

py::object make_sentence_schema_class(py::handle module_dict) {
    py::handle builtins = zv::lib::builtins();
    py::object str_t = builtins.attr("str"), list_t = builtins.attr("list"), float_t = builtins.attr("float");

    py::dict annotations;
    // Every field starts as list. The loop and the line below then set four text fields and the
    // probability, and the dict keeps kFields order, which becomes the dataclass field order.
    for (const char* name : kFields) annotations[name] = list_t;
    for (const char* name : {"nl_sentence_text", "sentence_executable_command", "sentence_executable_command_type",
                             "sentence_action_to_execute"}) {
        annotations[name] = str_t;
    }
    annotations["SRO_to_SVO_match_probability"] = float_t;

    py::object field = zv::lookup(module_dict, "field");
    py::dict ns;
    ns["__annotations__"] = annotations;
    ns["__module__"] = zv::lookup(module_dict, "__name__");
    ns["__qualname__"] = "SRO_sentence_schema_class";
    ns["__doc__"] = "One sentence mapped onto the schema of one database.";
    // default_factory gives each instance its own new empty list instead of one shared default.
    ns["sentence_schema_unmatched_svo_terms"] = field("default_factory"_a = list_t);
    ns["sentence_schema_modifier_consumed_svo_terms"] = field("default_factory"_a = list_t);
    ns["SRO_to_SVO_match_probability"] = 0.0;
    // An empty bases tuple makes a plain subclass of object. The decorator later generates
    // __init__ from the annotations and these defaults.
    py::object cls = builtins.attr("type")("SRO_sentence_schema_class", py::make_tuple(), ns);

    // Attaches a C++ function under the given name. is_method makes pybind11 pass the instance as
    // the first argument.
    auto method = [&](const char* name, auto fn, auto... extra) {
        cls.attr(name) = py::cpp_function(fn, py::name(name), py::is_method(cls), extra...);
    };
    method("copy", &sentence_schema_copy);
    method("__str__", &sentence_schema_str);
    method("to_json_str", &sentence_schema_to_json_str);
    // Wrapped in classmethod so that cls is the class it is called on. A subclass therefore builds
    // an instance of its own type.
    cls.attr("from_json_str") = builtins.attr("classmethod")(
        py::cpp_function(&sentence_schema_from_json_str, py::name("from_json_str"), py::arg("cls"),
                         py::arg("json_string")));
    // The decorator returns the class it was given, so the methods attached above stay on the
    // result.
    return zv::lookup(module_dict, "dataclass")(cls);
}

}  // namespace sm
