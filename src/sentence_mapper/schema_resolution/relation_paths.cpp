/*
 * Finds the chain of entity types that links a subject to an object in a schema. It builds an
 * undirected networkx graph from the schema's relations and enumerates the shortest paths between
 * the two. create_schema_network_graph turns the relations table into node rows and passes them,
 * with a new graph, to add_nodes_to_cause_effect_elements. The path search rebuilds that graph
 * through the module's late binding on every call. It drops paths longer than the allowed distance
 * and returns the first remaining path that touches no entity type matching an exclusion pattern,
 * as a list of type names or an empty list.
 */
#include "relation_paths.hpp"

#include "sentence_mapper/module.hpp"
#include "text_parts.hpp"

#include <string>

namespace sm {

using namespace pybind11::literals;

namespace {


// One expression of every pattern, each matched from the first character of
// a name. With no pattern at all nothing is excluded (an empty alternation
// would match every name).
py::object exclusion_expression(py::handle patterns) {
    // Example: ["^CW", "entities"] becomes "(^CW)|(entities)". re.match tries each group only at
    // the start of a name, so "entities" excludes just the names beginning with it.
    py::list listed(py::reinterpret_borrow<py::object>(patterns));
    if (listed.empty()) return py::none();
    py::str combined = py::str("(") + py::str(")|(").attr("join")(listed) + py::str(")");
    return global("re").attr("compile")(combined);
}

bool passes_through_excluded_entity_type(py::handle path, py::handle expression) {
    if (expression.is_none()) return false;
    // Every name on the path counts, including both ends, so an excluded subject or object rejects
    // every path.
    for (py::handle name : path) {
        if (!expression.attr("match")(name).is_none()) return true;
    }
    return false;
}

}  // namespace

py::object create_schema_network_graph(py::object schema_relations) {
    // nx.Graph is undirected, so a path may follow a relation from its object back to its subject.
    py::object schema_network_graph = global("nx").attr("Graph")();
    py::list columns;
    columns.append("SUBJECT_ENTITY_TYPE_NAME");
    columns.append("OBJECT_ENTITY_TYPE_NAME");
    // A new table: the caller's relations stay as they are. `assign` adds the
    // columns inside pandas, which sees no chained assignment in it.
    py::object subjects = schema_relations[py::str("SUBJECT_ENTITY_TYPE_NAME")];
    py::dict added;
    added["dc_title"] = subjects;
    added["label"] = subjects;
    added["color"] = "blue";
    added["url"] = "";
    // One node row per relation: the two entity-type columns, a title and a label copied from the
    // subject column, a fixed colour and an empty url.
    py::object schema_entity_types_network_nodes = schema_relations[columns].attr("assign")(**added);
    py::int_ larger_vertical_elements(py::len(schema_entity_types_network_nodes));
    call("add_nodes_to_cause_effect_elements", schema_entity_types_network_nodes, schema_network_graph, 4, 1,
         larger_vertical_elements, "orientation"_a = "top to bottom");
    return schema_network_graph;
}

// One list for every call that omits it; the search never changes it.
py::handle default_excluded_path_patterns() {
    return zv::cached([] { return zv::str_list({"^CW", "^Querydefinition", "entities", "^Blog", "^Comment"}); });
}

py::list determine_both_ways_relations_path_in_schema_using_graph(
    py::object schema_subject_name, py::object /*verb_name*/, py::object /*SVO_sub_sentence*/,
    py::object schema_object_name, py::object schema_relations, py::object /*schema_entity_attributes*/,
    py::object maximum_path_distance, py::object patterns_to_exclude_paths_with_matching_entity_types,
    py::object /*locale*/) {
    py::list selected_path_among_entity_types;
    // A blank end returns an empty list before any graph is built.
    if (is_blank(schema_subject_name) || is_blank(schema_object_name)) return selected_path_among_entity_types;
    const py::object& from = schema_subject_name;
    const py::object& to = schema_object_name;

    log(1, "");
    log(1, rule(94));
    log(1, "determine_both_ways_relations_path_in_schema_using_graph from:", from, "to", to);
    py::object schema_network_graph = sm::late::create_schema_network_graph(schema_relations);

    py::list paths_among_entity_types;
    log(1, "");
    try {
        // Breadth-first: every path of the fewest relations, in the
        // library's enumeration order.
        paths_among_entity_types = py::list(global("nx").attr("all_shortest_paths")(schema_network_graph, from, to));
        log(1, "paths_among_entity_types:", "from:", from, "to", to, paths_among_entity_types);
    } catch (py::error_already_set& e) {
        // Only errors that zv::is_ordinary accepts are treated as "no path"; any other error
        // propagates.
        if (!zv::is_ordinary(e)) throw;
        log(1, "NO paths were found for:", "from:", from, "to", to);
        log(1, e.value());
        paths_among_entity_types = py::list();
    }

    py::list considered_paths_among_entity_types;
    for (py::handle path : paths_among_entity_types) {
        // len counts entity types, not relations, so the default of 5 allows at most 4 relations.
        // All shortest paths have one length, so either all of them pass or none does.
        if (zv::le(py::int_(py::len(path)), maximum_path_distance)) considered_paths_among_entity_types.append(path);
    }
    log(1, "");
    if (considered_paths_among_entity_types.empty()) {
        log(1, "NO paths were considered for:", "from", from, "to", to);
    } else {
        log(1, "considered_paths_among_entity_types:", "from", from, "to", to, ":", considered_paths_among_entity_types);
    }

    selected_path_among_entity_types = py::list();
    if (!considered_paths_among_entity_types.empty()) {
        // The patterns are compiled once, and only when some path survived the distance filter.
        py::object combined_patterns = exclusion_expression(patterns_to_exclude_paths_with_matching_entity_types);
        for (py::handle path : considered_paths_among_entity_types) {
            if (!passes_through_excluded_entity_type(path, combined_patterns)) {
                // The first acceptable path in enumeration order wins.
                selected_path_among_entity_types = py::reinterpret_borrow<py::list>(path);
                break;
            }
        }
    }
    log(1, "");
    if (selected_path_among_entity_types.empty()) {
        log(1, "NO paths were selected for:", "from", from, "to", to);
    } else {
        log(1, "selected_path_among_entity_types:", "from", from, "to", to, ":", selected_path_among_entity_types);
    }

    log(1, "");
    // Writing i + 1 < size keeps the unsigned bound from wrapping on an empty list.
    for (size_t i = 0; i + 1 < selected_path_among_entity_types.size(); ++i) {
        log(1, "Found possible relation from:", selected_path_among_entity_types[i], "to",
            selected_path_among_entity_types[i + 1]);
    }
    return selected_path_among_entity_types;
}

void bind_relation_paths(py::module_& m) {
    m.def("create_schema_network_graph", &create_schema_network_graph, py::arg("schema_relations"));
    // Defaults are a distance of 5, the shared cached pattern list, and locale "en".
    m.def("determine_both_ways_relations_path_in_schema_using_graph",
          &determine_both_ways_relations_path_in_schema_using_graph, py::arg("schema_subject_name"),
          py::arg("verb_name"), py::arg("SVO_sub_sentence"), py::arg("schema_object_name"),
          py::arg("schema_relations"), py::arg("schema_entity_attributes"), py::arg("maximum_path_distance") = 5,
          py::arg("patterns_to_exclude_paths_with_matching_entity_types") =
              py::reinterpret_borrow<py::object>(default_excluded_path_patterns()),
          py::arg("locale") = "en");
}

}  // namespace sm
