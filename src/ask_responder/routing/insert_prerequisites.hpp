// The pre-requisites of an insert: which relations of the entity to insert
// are fulfilled, which mandatory ones are missing, which optional ones could
// be added, and the HTML report of them that follows the insert.
#pragma once

#include "common/py.hpp"

namespace ar {

// The relations of an entity to insert, each table reduced to the ten report
// columns; neither input is changed.
struct RelationsForInsert {
    py::object fulfilled_possible_relations, required_possible_relations,
        unfulfilled_mandatory_required_possible_relations, unfulfilled_required_possible_relations;
};

RelationsForInsert obtain_required_possible_relation_for_insert(py::object required_possible_relations,
                                                       py::object required_possible_relations_with_entity_names);

// The report's HTML. Every name and value of the user's data in it is escaped.
py::object render_required_possible_relations_fulfillment(
    py::object fulfilled_possible_relations, py::object insert_command_rset, py::object required_possible_relations,
    py::object schema_SO_to_insert, py::object self, py::object unfulfilled_mandatory_required_possible_relations,
    py::object unfulfilled_required_possible_relations);

}  // namespace ar
