// The schema an ask is answered against: a connector's database, or the
// application's own store when there is none or it cannot be introspected.
#pragma once

#include "ask_responder/module.hpp"
#include "common/py.hpp"

#include <tuple>

namespace ar {

// The three schema tables, the dialect to compose and the connector queried
// (Python receives the five as a tuple).
struct AnsweringSchema {
    py::object schema_entity_types, schema_entity_attributes, schema_relations, sentence_executable_command_type,
        DbConnector_entity;
    auto items() {
        return std::tie(schema_entity_types, schema_entity_attributes, schema_relations,
                        sentence_executable_command_type, DbConnector_entity);
    }
};

AnsweringSchema load_answering_schema(py::object self, py::object entity, py::object DbConnector_entity,
                                      py::object redis_db);
ZV_LATE(ar, load_answering_schema)

// Text with every password of a database URL in it replaced by "***".
py::object mask_url_passwords(py::handle text, py::handle DbConnector_entity);

// Logs at level 1 that a connector's schema could not be loaded: the message
// (its "{}" takes the connector's alias) and the error, passwords masked.
void log_schema_load_failure(const char* message_format, py::handle DbConnector_entity, py::error_already_set& error);

}  // namespace ar
