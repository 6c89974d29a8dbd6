// Select list: the text after "Any " in RQL and after "SELECT " in SQL.
#include "clause_support.hpp"
#include "clause_builder.hpp"
#include "sentence_mapper/model_and_matching/attribute_names.hpp"

#include <utility>

namespace sm {

using namespace pybind11::literals;
using namespace clauses;

namespace {

// Used for the alias of a key column: a model whose `__name__` is "Customer" is written as
// "customer__eid".
py::object lower_class_name(py::handle model) { return model.attr("__name__").attr("lower")(); }

// Main attribute names of the entity-type rows that `column` selects by `value`.
py::list main_attribute_names(py::handle schema_entity_types, const char* column, py::handle value) {
    // Rows whose `column` equals `value` pick their main-attribute cells, and the late-bound
    // normalizer turns those cells into one list of names. An empty list means no row matched or
    // the rows name none.
    py::object frame = py::reinterpret_borrow<py::object>(schema_entity_types);
    py::object mask = frame[py::str(column)].attr("__eq__")(value);
    py::object cells = frame[mask][py::str("ENTITY_TYPE_MAIN_ATTRIBUTE_NAMES")];
    return py::list(sm::late::_normalize_attribute_name_list(cells));
}

// Only list entries count, and an empty list counts as nothing. A group holding ["x"] makes this
// true, while [[], "x"] leaves it false.
bool any_group_entry_holds_elements(py::handle sentence_schema_groups) {
    for (py::handle entry : sentence_schema_groups) {
        if (PyList_Check(entry.ptr()) && py::len(entry) > 0) return true;
    }
    return false;
}

// One element group on its way into the select list: the list so far, the
// tables that name its SQL, and how the summary logic wraps each element.
class SelectListAddition {
public:
    // `keys` and `labels` are the caller's lists and are appended in place, so they and the
    // builder must outlive this object. The two schema-table members are references into the
    // builder's context rather than copies.
    SelectListAddition(ClauseBuilder& builder, py::object executable_command_type, py::object any_clause,
                       long count, py::list& keys, py::list& labels)
        : builder_(builder),
          context_(builder.context()),
          schema_entity_types(context_.schema_entity_types),
          schema_entity_attributes(context_.schema_entity_attributes),
          executable_command_type_(std::move(executable_command_type)),
          rql_(is_rql(executable_command_type_)),
          sql_(is_sql(executable_command_type_)),
          any_clause_(std::move(any_clause)),
          count_(count),
          keys_(keys),
          labels_(labels),
          // The grouping logic asks for summary keywords through this
          // callable; it hands the turn's own synonyms table, which the
          // builder reads itself.
          summary_function_(
              [builder = &builder](py::object phrase, py::object /*synonyms_df*/) {
                  // The synonyms argument is accepted only so the callable has the two-parameter
                  // shape the grouping logic calls. The builder looks up the turn's table on its
                  // own.
                  return builder->identify_summary_function(phrase);
              },
              py::arg("attribute_modifier_list"), py::arg("synonyms_df")) {}

    // Set by the caller after construction and before any element is added.
    // `sentence_schema_groups` also decides whether an entity type without a main attribute is
    // written as a COUNT.
    py::object sentence_schema_groups, element_type, aggregated_select_elements;
    // When false, entity-type elements add nothing to a SQL select list. RQL lists them
    // regardless.
    bool include_schema_entity_type_main_attribute_in_sql = true;

    void force_summaries_if_any_element_asks(py::handle all_sentence_schema_elements_for_any_clause);
    void add_relations(py::handle relations);
    void add_attributes_and_entity_types(py::handle elements);

    // Read after the group has been added: the grown clause, the running count and the last row
    // limit found.
    py::object any_clause() const { return any_clause_; }
    long count() const { return count_; }
    py::object row_limit() const { return row_limit_; }

private:
    GroupByLogic wrapping(py::handle subject_name, py::handle element, py::handle name, py::handle var);
    void add_relation_subject(py::handle relation);
    py::object main_attributes_text(py::handle table, py::handle quoted_table, py::handle prefix, py::handle suffix);
    void add_entity_type_in_sql(py::handle element, py::handle N, py::handle V, py::handle label,
                                const GroupByLogic& w);
    // On a local connector the main-attribute columns are never written, and the key or `*` forms
    // are used instead.
    bool is_local_connector() const {
        return zv::truthy(call("_is_local_connector", context_.DbConnector_entity_element));
    }
    static py::tuple pair(py::handle a, py::handle b) { return py::make_tuple(a, b); }

    ClauseBuilder& builder_;
    ConversionContext& context_;
    // The turn's schema tables.
    const py::object& schema_entity_types;
    const py::object& schema_entity_attributes;
    // Fixed for the whole group. When the type is neither RQL nor SQL, no element is listed,
    // although attribute wrappings are still recorded.
    const py::object executable_command_type_;
    const bool rql_;
    const bool sql_;
    py::object any_clause_;
    // Starts at the caller's count and is raised before each `separator` call, so the separator
    // sees the position of the item about to be written.
    long count_;
    py::list& keys_;
    py::list& labels_;
    const py::cpp_function summary_function_;
    // Stays None unless an entity-type element's modifiers name a limit. When several do, the last
    // one read wins.
    py::object row_limit_ = py::none();
    py::bool_ force_summary_functions_in_all_any_element_{false};
};

// Once any element asks for a summary, every other element is summarised too.
void SelectListAddition::force_summaries_if_any_element_asks(py::handle all_sentence_schema_elements_for_any_clause) {
    // True as soon as any modifier phrase of any element in any group maps to a non-empty summary
    // keyword. The `break` leaves only the phrase loop, but `force` can no longer turn back to
    // false.
    bool force = false;
    for (py::handle group : all_sentence_schema_elements_for_any_clause) {
        for (py::handle element : group) {
            for (py::handle phrase : modifier_phrases(element)) {
                if (!zv::eq(builder_.identify_summary_function(py::reinterpret_borrow<py::object>(phrase)),
                            py::str(""))) {
                    force = true;
                    break;
                }
            }
        }
    }
    force_summary_functions_in_all_any_element_ = py::bool_(force);
}

GroupByLogic SelectListAddition::wrapping(py::handle subject_name, py::handle element, py::handle name,
                                          py::handle var) {
    // The element's own values are passed along with the group-wide force flag and the group
    // structure, so the builder can decide wrapping and inclusion per element.
    return builder_.apply_group_by_logic_to_any_element(
        force_summary_functions_in_all_any_element_, summary_function_,
        py::reinterpret_borrow<py::object>(subject_name), py::reinterpret_borrow<py::object>(element),
        py::reinterpret_borrow<py::object>(name), py::reinterpret_borrow<py::object>(var), sentence_schema_groups,
        executable_command_type_);
}

// The main attributes of a table (key columns left out), each wrapped as the
// summary logic asks.
py::object SelectListAddition::main_attributes_text(py::handle table, py::handle quoted_table, py::handle prefix,
                                                   py::handle suffix) {
    // Without the main-attribute column this returns an empty string, and the caller then falls
    // back to the key.
    py::object main_text = py::str("");
    if (!has_column(schema_entity_types, "ENTITY_TYPE_MAIN_ATTRIBUTE_NAMES")) return main_text;
    // Matched on the table's database name, unlike entity types, which are matched on their schema
    // name.
    py::list names = main_attribute_names(schema_entity_types, "ENTITY_TYPE_DB_NAME", table);
    if (py::len(names) > 0) {
        py::set key_names = primary_key(table).names;
        // `i` counts only the names that are written, so the first non-key name gets the leading
        // space and later ones get ", ". For names [id, name, city] with key {id}, this gives " P
        // t.name S, P t.city S" with quoting applied, and the strip then drops the leading space.
        long i = 0;
        for (py::handle A : names) {
            if (key_names.contains(A)) continue;
            main_text = cat(main_text, i == 0 ? " " : ", ", prefix, quoted_table, ".", quote(A), suffix);
            ++i;
        }
    }
    return main_text.attr("strip")();
}

void SelectListAddition::add_relation_subject(py::handle relation) {
    py::object N = relation.attr("schema_relation_subject_name");
    py::object V = relation.attr("schema_relation_subject_var_name");
    // A subject already listed under its variable name, or one with a blank name, is skipped
    // before any wrapping is computed.
    if (keys_.contains(V) || zv::is_blank(V)) return;
    GroupByLogic w = wrapping(py::str(" "), relation, N, V);
    py::object P = w.prefix, S = w.suffix, L = w.label_suffix;
    if (!zv::truthy(w.include)) return;
    if (rql_) {
        ++count_;
        any_clause_ = cat(any_clause_, separator(count_), V);
        keys_.append(V);
        labels_.append(pair(N, N));
    } else if (sql_) {
        // In SQL a subject becomes table columns rather than a variable. Its label pairs the table
        // with the schema name, where RQL pairs the name with itself.
        py::object T = entity_table(N, schema_entity_types);
        py::object QT = quote(T);
        ++count_;
        py::str sep = separator(count_);
        py::object main_text = main_attributes_text(T, QT, P, S);
        // Only the main-attribute form uses the variable name plus the label suffix as its alias.
        // The key form is aliased by the model name, and `*` has no alias at all.
        if (!zv::eq(main_text, py::str("")) && !is_local_connector()) {
            any_clause_ = cat(any_clause_, sep, main_text, " as ", quoted_alias(cat(V, L)));
        } else {
            PrimaryKey key = primary_key(T);
            if (!key.name.is_none()) {
                any_clause_ = cat(any_clause_, sep, P, QT, ".", quote(key.name), S, " as ",
                                  lower_class_name(key.model), "__eid");
            } else {
                any_clause_ = cat(any_clause_, sep, QT, ".*");
            }
        }
        keys_.append(V);
        labels_.append(pair(T, N));
    }
}

// Each relation contributes its subject through the shared path first. Its object is listed only
// in RQL, as `OV as alias(OV)`, and the object's prefix and suffix are not applied.
void SelectListAddition::add_relations(py::handle relations) {
    for (py::handle relation : relations) {
        add_relation_subject(relation);
        py::object ON = relation.attr("schema_relation_object_name");
        py::object OV = relation.attr("schema_relation_object_var_name");
        if (keys_.contains(OV) || zv::is_blank(OV)) continue;
        GroupByLogic w = wrapping(py::str(" "), relation, ON, OV);
        if (zv::truthy(w.include) && rql_) {
            ++count_;
            any_clause_ = cat(any_clause_, separator(count_), OV, " as ", quoted_alias(OV));
            keys_.append(OV);
            labels_.append(pair(ON, ON));
        }
    }
}

void SelectListAddition::add_attributes_and_entity_types(py::handle elements) {
    for (py::handle element : elements) {
        // An entity type is keyed by its variable name and an attribute by the pair (subject,
        // attribute). The same attribute name on two subjects therefore gives two distinct keys.
        py::object E = py::none(), N, V, label, key;
        if (is_entity_type_element(element)) {
            N = element.attr("schema_entity_type_name");
            V = element.attr("schema_entity_type_var_name");
            label = element.attr("schema_entity_type_label");
            key = V;
            py::object limit =
                builder_.detect_row_limit_from_schema_element_modifiers(element.attr("schema_entity_type_modifiers"));
            // Only entity-type modifiers are searched for a row limit, and a None result never
            // clears a limit found earlier.
            if (!limit.is_none()) row_limit_ = limit;
        } else {
            E = element.attr("schema_attribute_subject_name");
            N = element.attr("schema_attribute_name");
            V = element.attr("schema_attribute_var_name");
            label = element.attr("schema_attribute_label");
            key = py::make_tuple(E, N);
        }

        GroupByLogic w = wrapping(E, element, N, V);
        py::object P = w.prefix, S = w.suffix, L = w.label_suffix;
        // Recorded even for elements left out of the list: ORDER BY wraps its
        // sort term the same way.
        if (!aggregated_select_elements.is_none() && !zv::eq(P, py::str(""))) {
            aggregated_select_elements[key] = py::make_tuple(P, S);
        }
        // Blank variables, keys already present and elements the logic excludes stop here. This
        // happens after their wrapping has been recorded above.
        if (zv::is_blank(V) || keys_.contains(key) || !zv::truthy(w.include)) continue;

        if (rql_) {
            ++count_;
            any_clause_ = cat(any_clause_, separator(count_), P, V, S);
            keys_.append(key);
            labels_.append(pair(N, label));
        } else if (sql_ && contains(element_type, "attribute_type")) {
            ++count_;
            py::object table = quote(entity_table(E, schema_entity_types));
            py::object column = quote(attribute_column(E, N, schema_entity_attributes));
            any_clause_ = cat(any_clause_, separator(count_), P, table, ".", column, S, " as ",
                              quoted_alias(cat(element.attr("schema_attribute_label"), L)));
            keys_.append(key);
            labels_.append(pair(N, label));
        } else if (sql_ && contains(element_type, "entity_type") && include_schema_entity_type_main_attribute_in_sql) {
            add_entity_type_in_sql(element, N, V, label, w);
        }
    }
}

// An entity type in SQL: its main attribute where the database has one, else
// its key (counted when the sentence groups), else every column.
void SelectListAddition::add_entity_type_in_sql(py::handle element, py::handle N, py::handle V, py::handle label,
                                                const GroupByLogic& w) {
    const py::object& P = w.prefix;
    const py::object& S = w.suffix;
    ++count_;
    py::str sep = separator(count_);
    py::object T = entity_table(N, schema_entity_types);
    py::object QT = quote(T);
    // Only the first main attribute of the entity type is used. It is blanked if it is one of the
    // table's key columns, so a key is never listed as the main attribute.
    py::object M = py::str("");
    if (has_column(schema_entity_types, "ENTITY_TYPE_MAIN_ATTRIBUTE_NAMES")) {
        py::list names = main_attribute_names(schema_entity_types, "ENTITY_TYPE_NAME", N);
        if (py::len(names) > 0) M = names[0];
    }
    PrimaryKey pk = primary_key(T);
    if (pk.names.contains(M)) M = py::str("");
    const bool has_main = !zv::eq(M, py::str(""));

    // Here the keys and labels each gain two entries for the one item: (N, M) with (M, upper M)
    // now, then V with (N, label) at the end.
    if (has_main && !is_local_connector()) {
        any_clause_ = cat(any_clause_, sep, P, QT, ".", quote(M), S, " as ", quoted_alias(cat(V, w.label_suffix)));
        keys_.append(py::make_tuple(N, M));
        labels_.append(pair(M, M.attr("upper")()));
    } else if (!pk.name.is_none() && has_main) {
        any_clause_ = cat(any_clause_, sep, P, QT, ".", quote(pk.name), S, " as ", lower_class_name(pk.model), "__eid");
    } else if (pk.name.is_none()) {
        any_clause_ = cat(any_clause_, sep, QT, ".*");
    } else if (any_group_entry_holds_elements(sentence_schema_groups)) {
        any_clause_ = cat(any_clause_, sep, "COUNT(", QT, ".", quote(pk.name), ")", " as ",
                          quoted_alias(cat(element.attr("schema_entity_type_label"), " (", call("_", "count"), ")")));
    } else {
        any_clause_ = cat(any_clause_, sep, QT, ".", quote(pk.name), " as ", lower_class_name(pk.model), "__eid");
    }
    // This runs for every branch above. The entity type's variable name is the key that stops it
    // being listed twice.
    keys_.append(V);
    labels_.append(pair(N, label));
}

}  // namespace

AnyClauseAdded ClauseBuilder::add_schema_element_to_any_clause(
    py::object executable_command_type, py::object any_clause, py::object one_schema_element_for_any_clause,
    py::object any_clause_elements_added_count, py::list any_clause_elements_added,
    py::list any_clause_elements_labels_added, py::object element_type, py::object sentence_schema_groups,
    py::object all_sentence_schema_elements_for_any_clause, bool include_schema_entity_type_main_attribute_in_sql,
    py::object aggregated_select_elements) {
    // Casting the incoming count to a C++ long raises if it is not an integer, and this happens
    // before anything is appended.
    SelectListAddition addition(*this, executable_command_type, any_clause, any_clause_elements_added_count.cast<long>(),
                                any_clause_elements_added, any_clause_elements_labels_added);
    addition.sentence_schema_groups = sentence_schema_groups;
    addition.element_type = element_type;
    addition.aggregated_select_elements = aggregated_select_elements;
    addition.include_schema_entity_type_main_attribute_in_sql = include_schema_entity_type_main_attribute_in_sql;
    // Computed over every element of the select list, not just this group, so one summarised
    // element elsewhere changes how this group is wrapped.
    addition.force_summaries_if_any_element_asks(all_sentence_schema_elements_for_any_clause);

    // "relation_type" is tested first. A type naming neither form returns the inputs unchanged,
    // with a None row limit.
    if (contains(element_type, "relation_type")) {
        addition.add_relations(one_schema_element_for_any_clause);
    } else if (contains(element_type, "attribute") || contains(element_type, "entity_type")) {
        addition.add_attributes_and_entity_types(one_schema_element_for_any_clause);
    }
    // The two lists handed back are the same objects the caller passed, now grown. The count comes
    // back as a Python int.
    return {addition.any_clause(), py::int_(addition.count()), any_clause_elements_added,
            any_clause_elements_labels_added, addition.row_limit()};
}

}  // namespace sm
