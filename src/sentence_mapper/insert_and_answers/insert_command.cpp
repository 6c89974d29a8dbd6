// The RQL INSERT of a new entity and its relations to existing entities.
//
// Names end up in the command text, so only identifiers (Python's rule:
// letters and digits of any script and "_", not starting with a digit) are
// written; related entities are selected by eid only, and an eid must be a
// whole number. Everything is checked before the first character is written,
// so a refused command is never half built.
#include "sentence_mapper/insert_and_answers/insert_sentences.hpp"

#include "common/texts.hpp"
#include "sentence_mapper/module.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace sm {

namespace insert_detail {

namespace {

constexpr double kLargestExactWhole = 9007199254740992.0;  // 2**53

bool is_numpy_floating(py::handle value) {
    // Only a numpy the process already loaded can have made the value.
    py::object numpy = zv::lib::sys_modules().attr("get")("numpy");
    return !numpy.is_none() && py::isinstance(value, numpy.attr("floating"));
}

}  // namespace

bool is_identifier(py::handle name) {
    if (!zv::is_str(name)) return false;
    const int answer = PyUnicode_IsIdentifier(name.ptr());
    if (answer < 0) throw py::error_already_set();
    return answer == 1;
}

std::string eid_digits(py::handle value) {
    if (PyBool_Check(value.ptr())) return {};
    if (zv::is_str(value)) {
        std::string text = value.cast<std::string>();
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return {};
        // One spelling per eid, whatever zeros lead the text.
        return zv::str(py::int_(py::str(value)));
    }
    // A whole-number float is its integer: an eid column with a missing value
    // holds floats. Beyond 2**53 a float no longer tells which eid it was.
    if (PyFloat_Check(value.ptr()) || is_numpy_floating(value)) {
        const double number = py::float_(py::reinterpret_borrow<py::object>(value));
        if (!std::isfinite(number) || number < 0 || number != std::floor(number) || number > kLargestExactWhole)
            return {};
        return zv::str(py::int_(py::reinterpret_steal<py::object>(PyLong_FromDouble(number))));
    }
    // Python integers and the integer scalars of numpy columns.
    if (PyLong_Check(value.ptr()) || (!PyFloat_Check(value.ptr()) && PyIndex_Check(value.ptr()))) {
        PyObject* index = PyNumber_Index(value.ptr());
        if (index == nullptr) throw py::error_already_set();
        py::int_ number = py::reinterpret_steal<py::int_>(index);
        if (zv::lt(number, py::int_(0))) return {};
        return zv::str(number);
    }
    return {};
}

namespace {
py::handle g_refusal_class;
}  // namespace

void raise_refusal(py::handle message) {
    PyErr_SetObject(g_refusal_class.ptr(), message.ptr());
    throw py::error_already_set();
}

bool has_values(py::handle cell) {
    if (cell.is_none() || zv::is_str(cell) || PyBytes_Check(cell.ptr()) || !PySequence_Check(cell.ptr())) return false;
    Py_ssize_t size = PySequence_Size(cell.ptr());
    if (size < 0) throw py::error_already_set();
    return size > 0;
}

}  // namespace insert_detail

namespace {

using insert_detail::eid_digits;
using insert_detail::has_values;
using insert_detail::is_identifier;

struct FulfilledRow {
    bool to = true;
    std::string relation_name;
    std::string related_type_name;
    std::string related_variable;
    std::vector<std::string> eids;
};

[[noreturn]] void refuse(const char* what, py::handle value) {
    sm::log(1, "The insert command was not composed, refused " + std::string(what) + ":", value);
    insert_detail::raise_refusal(py::str("not composing an insert command with {} {!r}").format(what, value));
}

std::string identifier(py::handle name, const char* what) {
    if (!is_identifier(name)) refuse(what, name);
    return name.cast<std::string>();
}

// The variable of an entity type: its name in upper case, letters of any
// script. Upper-casing may change a name's length or characters, so the
// variable is checked as well before it is written.
std::string variable_of(const std::string& type_name, const char* what) {
    py::str name(type_name);
    py::object variable = name.attr("upper")();
    if (!is_identifier(variable)) refuse(what, name);
    return variable.cast<std::string>();
}

py::list column_values(py::handle table, const char* column) {
    return table[py::str(column)].attr("tolist")();
}

}  // namespace

py::object compose_executable_insert_command(py::object schema_SO_to_insert, py::object required_possible_relations,
                                             py::object sentence_executable_command_type) {
    py::object type_name = schema_SO_to_insert.attr("schema_entity_type_name");

    py::list values = column_values(required_possible_relations, "VALUES_TO_INSERT");
    std::vector<size_t> fulfilled_positions;
    for (size_t i = 0; i < values.size(); ++i)
        if (has_values(values[i])) fulfilled_positions.push_back(i);

    if (!zv::is_str(sentence_executable_command_type) || !zv::eq(sentence_executable_command_type, py::str("RQL")))
        return py::str("");

    const std::string entity_type_name = identifier(type_name, "the entity type name");
    const std::string variable = variable_of(entity_type_name, "the entity type name");

    std::vector<FulfilledRow> rows;
    if (!fulfilled_positions.empty()) {
        py::list directions = column_values(required_possible_relations, "RELATION_DIRECTION");
        py::list relation_names = column_values(required_possible_relations, "ENTITY_RELATION_NAME");
        py::list object_names = column_values(required_possible_relations, "OBJECT_ENTITY_TYPE_NAME");
        py::list subject_names = column_values(required_possible_relations, "SUBJECT_ENTITY_TYPE_NAME");
        for (size_t i : fulfilled_positions) {
            FulfilledRow row;
            row.to = zv::eq(directions[i], py::str("to"));
            row.relation_name = identifier(relation_names[i], "the relation name");
            row.related_type_name =
                identifier(row.to ? object_names[i] : subject_names[i], "the related entity type name");
            row.related_variable = variable_of(row.related_type_name, "the related entity type name");
            for (py::handle value : values[i]) {
                std::string digits = eid_digits(value);
                if (digits.empty()) refuse("a value that is not an eid", value);
                row.eids.push_back(std::move(digits));
            }
            rows.push_back(std::move(row));
        }
    }

    std::string relation_clause;
    std::string where_clause = "\n\n WHERE ";
    for (size_t n = 0; n < rows.size(); ++n) {
        const FulfilledRow& row = rows[n];
        const std::string& related_variable = row.related_variable;
        relation_clause += n == 0 ? "\n " : "\n  , ";
        if (row.to)
            relation_clause += variable + " " + row.relation_name + " " + related_variable;
        else
            relation_clause += related_variable + " " + row.relation_name + " " + variable;

        where_clause += n == 0 ? "\n\n " : "\n\n  , ";
        where_clause += related_variable + " " + " is " + row.related_type_name;
        where_clause += "\n  , ";
        where_clause += related_variable + " " + " eid IN (";
        for (size_t k = 0; k < row.eids.size(); ++k) where_clause += (k == 0 ? "" : ",") + row.eids[k];
        where_clause += ")";
    }
    relation_clause += "\n";
    where_clause += "\n";

    return py::str("INSERT " + entity_type_name + " " + variable + " :" + relation_clause + where_clause);
}

void bind_insert_command(py::module_& m) {
    // An insert the parse or the composition will not write: a ValueError of
    // its own, so the answering side can report it and go on with the ask.
    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__doc__"] = "An insert that is not composed: a name or value that cannot be written, or a named entity "
                    "that matched nothing.";
    py::object refusal = zv::builtin("type")(
        "_InsertRefusedError", py::make_tuple(py::handle(PyExc_ValueError)), ns);
    m.attr("_InsertRefusedError") = refusal;
    // Held for the life of the process, whatever becomes of the module's name.
    insert_detail::g_refusal_class = refusal.release();

    // The dialect default is the host's as it stood at import; the insert
    // parse passes the current one.
    m.def("compose_executable_insert_command", &compose_executable_insert_command, py::arg("schema_SO_to_insert"),
          py::arg("required_possible_relations"),
          py::arg("sentence_executable_command_type") = m.attr("native_data_access_dialect"));
}

}  // namespace sm
