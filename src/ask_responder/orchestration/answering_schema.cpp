#include "ask_responder/orchestration/answering_schema.hpp"

#include "ask_responder/module.hpp"
#include "common/texts.hpp"

#include <array>
#include <string>

namespace ar {
namespace {

[[noreturn]] void raise_value_error(const std::string& message) {
    // A Python error, so that the introspection guard catches it like Python's unpacking error.
    PyErr_SetString(PyExc_ValueError, message.c_str());
    throw py::error_already_set();
}

// Python's `a, b, c = value`, with its errors.
std::array<py::object, 3> unpack_three(py::handle value) {
    std::array<py::object, 3> items;
    py::iterator it = py::iter(value);
    std::size_t n = 0;
    for (; it != py::iterator::sentinel(); ++it) {
        if (n == 3) raise_value_error("too many values to unpack (expected 3)");
        items[n++] = py::reinterpret_borrow<py::object>(*it);
    }
    if (n < 3) {
        raise_value_error("not enough values to unpack (expected 3, got " + std::to_string(n) + ")");
    }
    return items;
}

py::object attribute_or_none(py::handle obj, const char* name) {
    return py::getattr(obj, name, py::none());
}

py::object connector_alias(py::handle connector) {
    py::object alias = attribute_or_none(connector, "database_alias");
    if (alias.is_none() || !zv::truthy(alias)) alias = attribute_or_none(connector, "database_name");
    if (alias.is_none() || !zv::truthy(alias)) alias = py::str("unknown");
    return alias;
}

// "scheme://user:password@" in any URL of the text.
py::handle url_credentials_pattern() {
    return zv::cached([] {
        return py::module_::import("re").attr("compile")(R"(([A-Za-z][A-Za-z0-9+.\-]*://[^:/@\s]*:)[^@\s]*@)");
    });
}

}  // namespace

py::object mask_url_passwords(py::handle text, py::handle DbConnector_entity) {
    py::object masked = url_credentials_pattern().attr("sub")(R"(\1***@)", text);
    // The connector's own password may also appear on its own (a driver
    // quoting its connection parameters).
    py::object url = attribute_or_none(DbConnector_entity, "database_url");
    if (!url.is_none() && zv::truthy(url)) {
        try {
            py::object password = py::module_::import("sqlalchemy.engine").attr("make_url")(url).attr("password");
            if (!password.is_none() && zv::truthy(password)) {
                masked = masked.attr("replace")(py::str(password), ZV_TEXT("***"));
            }
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;  // an unparsable URL has no password to find
        }
    }
    return masked;
}

py::tuple load_answering_schema(py::object self, py::object entity, py::object DbConnector_entity,
                                py::object redis_db) {
    if (zv::truthy(DbConnector_entity)) {
        try {
            py::object locale = attribute_or_none(entity, "nl_sentence_language");
            auto [types, attributes, relations] = unpack_three(
                call("initialize_SRO_schema_data_model_for_answering", DbConnector_entity, "locale"_a = locale));
            return py::make_tuple(types, attributes, relations, ZV_TEXT("SQL"), DbConnector_entity);
        } catch (py::error_already_set& schema_err) {
            if (!zv::is_ordinary(schema_err)) throw;
            py::object alias = connector_alias(DbConnector_entity);
            py::object error = schema_err.value();
            py::object error_text = py::str(error);
            py::object masked_text = mask_url_passwords(error_text, DbConnector_entity);
            py::str message = py::str("Schema introspection failed for \"{}\" \u2014 falling back to in-memory schema:")
                                  .format(mask_url_passwords(py::str(alias), DbConnector_entity));
            // A password in the error's text is never logged: the masked text
            // then stands in for the error object.
            log(1, message, zv::eq(masked_text, error_text) ? error : masked_text);
        }
    }
    auto [types, attributes, relations] = unpack_three(
        global("initialize_SRO_schema").attr("initialize_SRO_schema_data_model_in_memory_db")(self, entity, redis_db));
    return py::make_tuple(types, attributes, relations, global("native_data_access_dialect"), py::none());
}

}  // namespace ar
