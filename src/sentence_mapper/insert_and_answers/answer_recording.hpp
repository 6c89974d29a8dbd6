// Recording an answer of any answering path as an NLAnswer of the host, linked
// to its sentence and its connector, with its confidence and datasets stamped.
#pragma once

#include "common/py.hpp"
#include "sentence_mapper/module.hpp"

namespace sm {

// The recorded NLAnswer (updated in place when one with the same identity is
// stored), or None when nothing was recorded.
py::object insert_nl_answer_and_associate_connector(
    py::object self, py::object entity, py::object nl_sentence, py::object locale, py::object db_query_string,
    py::object db_query_dialect, py::object DbConnector_entity, py::object action_to_execute,
    py::object action_specifics, py::object nl_answer_labels, py::object insert_db_query,
    py::object nl_answer_content_json, py::object answer_confidence, py::object answering_method_type,
    py::object answering_method, py::object published_dataset_names, py::object consumed_dataset_names);

// The functions above as the module's other functions call them.
SM_LATE(insert_nl_answer_and_associate_connector)

}  // namespace sm
