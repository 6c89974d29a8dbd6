// Select list: the text after "Any " in RQL and after "SELECT " in SQL.
#include "clause_support.hpp"
#include "sentence_mapper/query_conversion/query_conversion.hpp"
#include "sentence_mapper/model_and_matching/attribute_names.hpp"

namespace sm {

using namespace pybind11::literals;
using namespace clauses;

namespace {

py::object lower_class_name(py::handle model) { return model.attr("__name__").attr("lower")(); }

// Main attribute names of the entity-type rows that `column` selects by `value`.
py::list main_attribute_names(py::handle schema_entity_types, const char* column, py::handle value) {
    py::object frame = py::reinterpret_borrow<py::object>(schema_entity_types);
    py::object mask = frame[py::str(column)].attr("__eq__")(value);
    py::object cells = frame[mask][py::str("ENTITY_TYPE_MAIN_ATTRIBUTE_NAMES")];
    return py::list(sm::late::_normalize_attribute_name_list(cells));
}

bool any_group_entry_holds_elements(py::handle sentence_schema_groups) {
    for (py::handle entry : sentence_schema_groups) {
        if (PyList_Check(entry.ptr()) && py::len(entry) > 0) return true;
    }
    return false;
}

}  // namespace

AnyClauseAdded QueryConversion::add_schema_element_to_any_clause(
    py::object executable_command_type, py::object any_clause, py::object one_schema_element_for_any_clause,
    py::object any_clause_elements_added_count, py::list any_clause_elements_added,
    py::list any_clause_elements_labels_added, py::object given_schema_entity_types,
    py::object given_schema_entity_attributes,
    py::object element_type, py::object given_sentence_schema_groups,
    py::object all_sentence_schema_elements_for_any_clause,
    bool include_schema_entity_type_main_attribute_in_sql, py::object aggregated_select_elements) {
    auto& keys = any_clause_elements_added;
    auto& labels = any_clause_elements_labels_added;
    long count = any_clause_elements_added_count.cast<long>();
    py::object row_limit = py::none();
    const bool rql = is_rql(executable_command_type);
    const bool sql = is_sql(executable_command_type);

    // The grouping logic asks for summary keywords through this callable.
    py::cpp_function summary_function(
        [this](py::object phrase, py::object synonyms) { return identify_summary_function(phrase, synonyms); },
        py::arg("attribute_modifier_list"), py::arg("synonyms_df"));

    // Once any element asks for a summary, every other element is summarised too.
    bool force = false;
    for (py::handle group : all_sentence_schema_elements_for_any_clause) {
        for (py::handle element : group) {
            for (py::handle phrase : modifier_phrases(element)) {
                if (!zv::eq(identify_summary_function(py::reinterpret_borrow<py::object>(phrase), synonyms_df),
                            py::str(""))) {
                    force = true;
                    break;
                }
            }
        }
    }
    py::bool_ force_summary_functions_in_all_any_element(force);

    auto wrapping = [&](py::handle subject_name, py::handle element, py::handle name, py::handle var) {
        return apply_group_by_logic_to_any_element(
            force_summary_functions_in_all_any_element, summary_function,
            py::reinterpret_borrow<py::object>(subject_name), py::reinterpret_borrow<py::object>(element),
            given_schema_entity_attributes, py::reinterpret_borrow<py::object>(name),
            py::reinterpret_borrow<py::object>(var), given_sentence_schema_groups, executable_command_type);
    };
    auto pair = [](py::handle a, py::handle b) { return py::make_tuple(a, b); };

    if (contains(element_type, "relation_type")) {
        for (py::handle relation : one_schema_element_for_any_clause) {
            py::object N = relation.attr("schema_relation_subject_name");
            py::object V = relation.attr("schema_relation_subject_var_name");
            py::object ON = relation.attr("schema_relation_object_name");
            py::object OV = relation.attr("schema_relation_object_var_name");

            if (!keys.contains(V) && !zv::is_blank(V)) {
                GroupByLogic w = wrapping(py::str(" "), relation, N, V);
                py::object P = w.prefix, S = w.suffix, L = w.label_suffix;
                if (zv::truthy(w.include)) {
                    if (rql) {
                        ++count;
                        any_clause = cat(any_clause, separator(count), V);
                        keys.append(V);
                        labels.append(pair(N, N));
                    } else if (sql) {
                        py::object T = entity_table(N, given_schema_entity_types);
                        py::object QT = quote(T);
                        ++count;
                        py::str sep = separator(count);
                        py::object main_text = py::str("");
                        if (has_column(given_schema_entity_types, "ENTITY_TYPE_MAIN_ATTRIBUTE_NAMES")) {
                            py::list names = main_attribute_names(given_schema_entity_types, "ENTITY_TYPE_DB_NAME", T);
                            if (py::len(names) > 0) {
                                py::set key_names = primary_key(T).names;
                                long i = 0;
                                for (py::handle A : names) {
                                    if (key_names.contains(A)) continue;
                                    main_text = cat(main_text, i == 0 ? " " : ", ", P, QT, ".", quote(A), S);
                                    ++i;
                                }
                            }
                            main_text = main_text.attr("strip")();
                        }
                        if (!zv::eq(main_text, py::str("")) && !zv::truthy(call("_is_local_connector", DbConnector_entity_element))) {
                            any_clause = cat(any_clause, sep, main_text, " as ", quoted_alias(cat(V, L)));
                        } else {
                            PrimaryKey key = primary_key(T);
                            if (!key.name.is_none()) {
                                any_clause = cat(any_clause, sep, P, QT, ".", quote(key.name), S, " as ",
                                                 lower_class_name(key.model), "__eid");
                            } else {
                                any_clause = cat(any_clause, sep, QT, ".*");
                            }
                        }
                        keys.append(V);
                        labels.append(pair(T, N));
                    }
                }
            }

            if (!keys.contains(OV) && !zv::is_blank(OV)) {
                GroupByLogic w = wrapping(py::str(" "), relation, ON, OV);
                if (zv::truthy(w.include) && rql) {
                    ++count;
                    any_clause = cat(any_clause, separator(count), OV, " as ", quoted_alias(OV));
                    keys.append(OV);
                    labels.append(pair(ON, ON));
                }
            }
        }
    } else if (contains(element_type, "attribute") || contains(element_type, "entity_type")) {
        for (py::handle element : one_schema_element_for_any_clause) {
            py::object E = py::none(), N, V, label, key;
            if (is_entity_type_element(element)) {
                N = element.attr("schema_entity_type_name");
                V = element.attr("schema_entity_type_var_name");
                label = element.attr("schema_entity_type_label");
                key = V;
                py::object limit =
                    detect_row_limit_from_schema_element_modifiers(element.attr("schema_entity_type_modifiers"), locale);
                if (!limit.is_none()) row_limit = limit;
            } else {
                E = element.attr("schema_attribute_subject_name");
                N = element.attr("schema_attribute_name");
                V = element.attr("schema_attribute_var_name");
                label = element.attr("schema_attribute_label");
                key = py::make_tuple(E, N);
            }

            GroupByLogic w = wrapping(E, element, N, V);
            py::object P = w.prefix, S = w.suffix, L = w.label_suffix;
            // Recorded even for elements left out of the list: ORDER BY wraps
            // its sort term the same way.
            if (!aggregated_select_elements.is_none() && !zv::eq(P, py::str(""))) {
                aggregated_select_elements[key] = py::make_tuple(P, S);
            }
            if (zv::is_blank(V) || keys.contains(key) || !zv::truthy(w.include)) continue;

            if (rql) {
                ++count;
                any_clause = cat(any_clause, separator(count), P, V, S);
                keys.append(key);
                labels.append(pair(N, label));
            } else if (sql && contains(element_type, "attribute_type")) {
                ++count;
                py::object table = quote(entity_table(E, given_schema_entity_types));
                py::object column = quote(attribute_column(E, N, given_schema_entity_attributes));
                any_clause = cat(any_clause, separator(count), P, table, ".", column, S, " as ",
                                 quoted_alias(cat(element.attr("schema_attribute_label"), L)));
                keys.append(key);
                labels.append(pair(N, label));
            } else if (sql && contains(element_type, "entity_type") && include_schema_entity_type_main_attribute_in_sql) {
                ++count;
                py::str sep = separator(count);
                py::object T = entity_table(N, given_schema_entity_types);
                py::object QT = quote(T);
                py::object M = py::str("");
                if (has_column(given_schema_entity_types, "ENTITY_TYPE_MAIN_ATTRIBUTE_NAMES")) {
                    py::list names = main_attribute_names(given_schema_entity_types, "ENTITY_TYPE_NAME", N);
                    if (py::len(names) > 0) M = names[0];
                }
                PrimaryKey pk = primary_key(T);
                if (pk.names.contains(M)) M = py::str("");
                const bool has_main = !zv::eq(M, py::str(""));

                if (has_main && !zv::truthy(call("_is_local_connector", DbConnector_entity_element))) {
                    any_clause = cat(any_clause, sep, P, QT, ".", quote(M), S, " as ", quoted_alias(cat(V, L)));
                    keys.append(py::make_tuple(N, M));
                    labels.append(pair(M, M.attr("upper")()));
                } else if (!pk.name.is_none() && has_main) {
                    any_clause = cat(any_clause, sep, P, QT, ".", quote(pk.name), S, " as ", lower_class_name(pk.model),
                                     "__eid");
                } else if (pk.name.is_none()) {
                    any_clause = cat(any_clause, sep, QT, ".*");
                } else if (any_group_entry_holds_elements(given_sentence_schema_groups)) {
                    any_clause = cat(any_clause, sep, "COUNT(", QT, ".", quote(pk.name), ")", " as ",
                                     quoted_alias(cat(element.attr("schema_entity_type_label"), " (", call("_", "count"), ")")));
                } else {
                    any_clause =
                        cat(any_clause, sep, QT, ".", quote(pk.name), " as ", lower_class_name(pk.model), "__eid");
                }
                keys.append(V);
                labels.append(pair(N, label));
            }
        }
    }

    return {any_clause, py::int_(count), any_clause_elements_added, any_clause_elements_labels_added, row_limit};
}

}  // namespace sm
