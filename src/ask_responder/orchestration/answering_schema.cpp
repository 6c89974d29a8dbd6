/*
 * Chooses the schema an ask is answered against and keeps database passwords out of the log.
 * load_answering_schema first loads the schema tables from the connector's database, calling
 * through the module namespace so that a rebound loader is used. If that fails with an ordinary
 * error, it logs the masked alias and the masked error, then falls back to the in-memory schema.
 * Masking runs a regex over every URL in the text, then literally replaces the connector's own
 * parsed password.
 */
#include "ask_responder/orchestration/answering_schema.hpp"

#include "ask_responder/module.hpp"
#include "common/texts.hpp"

#include <array>
#include <string>

namespace ar {
namespace {

// Tries database_alias, then database_name, then "unknown"; a missing attribute, None or an empty
// string counts as absent.
py::object connector_alias(py::handle connector) {
    py::object alias = attr_or_none(connector, "database_alias");
    if (alias.is_none() || !zv::truthy(alias)) alias = attr_or_none(connector, "database_name");
    if (alias.is_none() || !zv::truthy(alias)) alias = py::str("unknown");
    return alias;
}

// "scheme://user:password@" in any URL of the text.
py::handle url_credentials_pattern() {
    return zv::cached([] {
        return zv::lib::re_compile()(R"(([A-Za-z][A-Za-z0-9+.\-]*://[^:/@\s]*:)[^@\s]*@)");
    });
}

}  // namespace

py::object mask_url_passwords(py::handle text, py::handle DbConnector_entity) {
    py::object masked = url_credentials_pattern().attr("sub")(R"(\1***@)", text);
    // The connector's own password may also appear on its own (a driver
    // quoting its connection parameters).
    py::object url = attr_or_none(DbConnector_entity, "database_url");
    if (!url.is_none() && zv::truthy(url)) {
        try {
            // make_url's password is None for a URL without one; any other value is replaced
            // wherever it appears in the text.
            py::object password = zv::lib::sqlalchemy_make_url()(url).attr("password");
            if (!password.is_none() && zv::truthy(password)) {
                masked = masked.attr("replace")(py::str(password), ZV_TEXT("***"));
            }
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;  // an unparsable URL has no password to find
        }
    }
    return masked;
}

void log_schema_load_failure(const char* message_format, py::handle DbConnector_entity, py::error_already_set& error) {
    // The alias is masked too, because it may itself be a URL with credentials.
    py::str message = py::str(message_format).format(
        mask_url_passwords(py::str(connector_alias(DbConnector_entity)), DbConnector_entity));
    py::object error_text = py::str(error.value());
    py::object masked_text = mask_url_passwords(error_text, DbConnector_entity);
    // A password in the error's text is never logged: the masked text then
    // stands in for the error object.
    log(1, message, zv::eq(masked_text, error_text) ? error.value() : masked_text);
}

AnsweringSchema load_answering_schema(py::object self, py::object entity, py::object DbConnector_entity,
                                      py::object redis_db) {
    // A None or falsy connector skips introspection entirely.
    if (zv::truthy(DbConnector_entity)) {
        try {
            py::object locale = attr_or_none(entity, "nl_sentence_language");
            auto tables = zv::from_sequence<SchemaTables>(
                call("initialize_SRO_schema_data_model_for_answering", DbConnector_entity, "locale"_a = locale));
            return {tables.schema_entity_types, tables.schema_entity_attributes, tables.schema_relations,
                    py::reinterpret_borrow<py::object>(ZV_TEXT("SQL")), DbConnector_entity};
        } catch (py::error_already_set& schema_err) {
            // Only ordinary errors fall back; other errors propagate without being logged.
            if (!zv::is_ordinary(schema_err)) throw;
            log_schema_load_failure("Schema introspection failed for \"{}\" \u2014 falling back to in-memory schema:",
                                    DbConnector_entity, schema_err);
        }
    }
    auto own = zv::from_sequence<SchemaTables>(
        global("initialize_SRO_schema").attr("initialize_SRO_schema_data_model_in_memory_db")(self, entity, redis_db));
    // The connector comes back as None on this path, which marks the in-memory schema.
    return {own.schema_entity_types, own.schema_entity_attributes, own.schema_relations,
            global("native_data_access_dialect"), py::none()};
}

void bind_answering_schema(py::module_& m) {
    py::object none = py::none();
    m.def("load_answering_schema", &load_answering_schema, py::arg("self"), py::arg("entity"),
          py::arg("DbConnector_entity"), py::arg("redis_db") = none);
}

}  // namespace ar
