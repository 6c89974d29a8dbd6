/*
 * Picks the schema relation that a verb names between a subject entity type and an object entity
 * type, and exposes the three searches to Python through the bindings at the end. Candidate rows
 * come from a case-insensitive pandas mask; the one-way search first tries the table's column
 * index and uses the mask only when the index cannot answer. choose_among ranks the distinct
 * candidate names by fuzzy match to the verb and takes the name at the position that the current
 * answering attempt's relation choice returns. The one-way search can fall back to treating the
 * object as a column of the subject. The both-ways search runs the one-way search forwards, then
 * backwards, and reports which direction found a name.
 */
#include "relation_names.hpp"

#include "frames.hpp"
#include "sentence_mapper/module.hpp"
#include "frames.hpp"
#include "text_parts.hpp"
#include "sentence_mapper/model_and_matching/keywords.hpp"
#include "sentence_mapper/schema_resolution/attribute_determination.hpp"
#include "sentence_mapper/schema_resolution/relation_choice.hpp"
#include "sentence_mapper/schema_resolution/relation_ordering.hpp"

#include <optional>
#include <string>

namespace sm {

using namespace pybind11::literals;

namespace {

using namespace frames::relation_columns;
using frames::column;

// Lower-cased copy of a text column for elementwise comparison; pandas turns cells that are not
// text into NaN, and NaN never compares equal to a value.
py::object lowered(py::handle table, const char* name) { return column(table, name).attr("str").attr("lower")(); }

using frames::is_in;

// Only a Python str equal to "*" counts; a value of any other type is simply not a wildcard and
// raises nothing.
bool is_wildcard(py::handle name) { return zv::is_str(name) && zv::eq(name, py::str("*")); }

py::object empty_table() { return frames::empty_frame(); }

// The keyword list of the keyword look-up; made once and shared by every call.
py::handle relation_type_keywords() {
    return zv::cached([] { return zv::str_list({"relation_type"}); });
}

// The relation name the verb ranks best, at the position of the current
// answering attempt, and the candidate rows that carry it.
struct chosen_relation {
    // Stays a single space when there are no candidate rows or the ranking comes back empty.
    py::object relation_name = py::str(" ");
    py::object chosen_rows;  // unset while nothing is chosen

    // An empty table stands for no rows; made only when needed, since a
    // table costs more than the rest of a small search.
    py::object relation_names() const { return chosen_rows ? chosen_rows : empty_table(); }
};

// Returns the default when there is nothing to rank. Otherwise the ranking holds each distinct
// relation name once, best match first, and the rows kept are every candidate whose RELATION
// equals the chosen name, so several rows may share it.
chosen_relation choose_among(py::handle verb_name, py::handle candidates) {
    chosen_relation chosen;
    if (py::len(candidates) == 0) return chosen;
    py::list ranking = sm::late::rank_relation_names_by_text_match(verb_name, candidates);
    if (ranking.empty()) return chosen;
    // The count lets the choice know how many alternatives there are; the returned index picks
    // one. Example: with ranking ["owns", "has"] and position 1 the name is "has".
    py::object position = sm::late::relation_candidate_position(py::int_(ranking.size()));
    chosen.relation_name = py::str(ranking[position]);
    chosen.chosen_rows = frames::rows_equal(candidates, RELATION, chosen.relation_name);
    return chosen;
}

void log_chosen_rows(py::handle relation_names) {
    log(1, cat(".    relation_names ", rule(40)));
    log(1, relation_names);
    log(1, rule(63));
}

// The verb is replaced by the keywords_text of the look-up, limited to keywords of type
// relation_type, and that text is what the ranking then compares against.
py::object relation_keywords_of(py::handle locale, py::handle verb_name) {
    return sm::late::identify_keywords(locale, verb_name, zv::omitted(py::int_(85)), zv::omitted(py::bool_(false)),
        "include_keyword_types"_a = relation_type_keywords(), zv::omitted(py::none())).keywords_text;
}

// Both sides are lowered, the column through pandas and the value through Python's str.lower, so
// "Person" matches "person".
py::object ignoring_case_equal(py::handle table, const char* name, py::handle value) {
    return lowered(table, name).attr("__eq__")(value.attr("lower")());
}

// Rows from the subject to the object (either may be "*" when `excluded` is
// given), never from an entity type to itself, and, when `excluded` is given,
// touching no excluded entity type.
py::object candidate_mask(py::handle t, py::handle subject, py::handle object, py::handle excluded = py::handle()) {
    // A given `excluded` turns on the wildcard and exclusion rules. The default empty handle
    // leaves them off, so in that mode "*" is compared as literal text.
    bool all_relations = static_cast<bool>(excluded);
    // Series `&` and `~` through Python's operators; a wildcard side adds no condition.
    py::object object_names = lowered(t, OBJECT);
    // Starts from the self-relation rule: the row's object, lowered, must differ from the lowered
    // subject value.
    py::object mask = object_names.attr("__ne__")(subject.attr("lower")());
    if (!(all_relations && is_wildcard(subject))) mask = ignoring_case_equal(t, SUBJECT, subject) & mask;
    if (all_relations) mask = mask & ~is_in(t, SUBJECT, excluded) & ~is_in(t, OBJECT, excluded);
    // Example: subject "Person", object "*", excluded ("CWUser",) gives OBJECT != "person" &
    // SUBJECT == "person" & both ends not in excluded, with no object term. That keeps every
    // relation leaving Person except those to itself or touching an excluded type.
    if (!(all_relations && is_wildcard(object))) mask = mask & object_names.attr("__eq__")(object.attr("lower")());
    return mask;
}

// schema_relations[candidate_mask(t, subject, object)] of one way, through
// the conversion's index; none when the index cannot tell (the mask decides,
// and raises what pandas raises).
std::optional<py::object> one_way_candidates(py::handle t, py::handle subject, py::handle object) {
    // Returns nullopt whenever the table has no index for OBJECT, an index lacks text methods, a
    // value yields no text key, or a key is absent from its index; the caller then builds the mask
    // instead.
    column_index* objects = TableIndexScope::of(t, OBJECT);
    if (objects == nullptr || !objects->has_text_methods()) return std::nullopt;
    py::object subject_lowered = subject.attr("lower")();
    column_index* subjects = TableIndexScope::of(t, SUBJECT);
    if (!subjects->has_text_methods()) return std::nullopt;
    py::object object_lowered = object.attr("lower")();
    std::optional<std::string> subject_key = text_key(subject_lowered);
    std::optional<std::string> object_key = text_key(object_lowered);
    if (!subject_key || !object_key) return std::nullopt;
    // Each result holds the positions of rows whose lowered column value equals the key.
    const row_positions* from = subjects->text_equal_lowered(*subject_key);
    const row_positions* to = objects->text_equal_lowered(*object_key);
    if (from == nullptr || to == nullptr) return std::nullopt;
    // A relation from an entity type to itself is never a candidate.
    if (*subject_key == *object_key) return rows_at(t, row_positions{});
    // A row is a candidate only if it sits in both position sets; rows_at takes those rows from
    // the table.
    return rows_at(t, intersect(*from, *to));
}

}  // namespace

// Returns the chosen name, its rows (an empty table when nothing was chosen), and every candidate
// row. The excluded types always arrive as a Python object here, so candidate_mask runs in
// wildcard mode and "*" on either side matches any entity type.
AllRelationNames determine_all_relation_names_in_schema(py::object schema_subject_name, py::object verb_name,
                                                        py::object schema_object_name, py::object schema_relations,
                                                        py::object locale, py::object schema_entity_types_to_exclude,
                                                        py::object identify_keywords_synonyms_on_subject_name,
                                                        py::object /*match_probability_threshold*/) {
    log(1, "");
    log(1, cat(cat("-    determine_all_relation_names_in_schema : <", schema_subject_name), py::str(">")),
        cat(verb_name, cat(" <", cat(schema_object_name, py::str(">")))));
    // With the flag set, the verb is reduced to its relation keywords whatever the locale; the
    // one-way search does this only outside "en".
    if (zv::truthy(identify_keywords_synonyms_on_subject_name)) verb_name = relation_keywords_of(locale, verb_name);

    // Candidates are filtered in one pass of the mask, which never uses the column index.
    py::object possible_relation_names =
        schema_relations[candidate_mask(schema_relations, schema_subject_name, schema_object_name,
                                        schema_entity_types_to_exclude)];

    chosen_relation chosen = choose_among(verb_name, possible_relation_names);
    py::object relation_names = chosen.relation_names();
    log_chosen_rows(relation_names);
    return {chosen.relation_name, relation_names, possible_relation_names};
}

// Returns the relation name that was found, otherwise the object's own name when it is an
// attribute of the subject, otherwise choose_among's default.
py::object determine_one_way_relation_name_in_schema(py::object schema_subject_name, py::object verb_name,
                                                     py::object schema_object_name, py::object schema_relations,
                                                     py::object schema_entity_attributes, py::object synonyms_df,
                                                     py::object locale,
                                                     py::object identify_keyword_synonyms_for_subject_name) {
    log(1, "");
    log(1, cat(cat("-    determine_one_way_relation_name_in_schema : <", schema_subject_name), py::str(">")),
        cat(verb_name, cat(" <", cat(schema_object_name, py::str(">")))));
    chosen_relation chosen;
    // Keyword reduction applies only to locales other than "en".
    if (zv::truthy(identify_keyword_synonyms_for_subject_name) && !zv::eq(locale, py::str("en"))) {
        verb_name = relation_keywords_of(locale, verb_name);
    }
    // A missing table is searched like one without rows.
    if (!schema_relations.is_none() && py::len(schema_relations) > 0) {
        // The index path comes first. Its fallback is the mask without an excluded list, so "*" is
        // matched as text here and never as a wildcard.
        std::optional<py::object> indexed = one_way_candidates(schema_relations, schema_subject_name, schema_object_name);
        py::object candidates =
            indexed ? *indexed
                    : schema_relations[candidate_mask(schema_relations, schema_subject_name, schema_object_name)];
        chosen = choose_among(verb_name, candidates);
    }
    log_chosen_rows(chosen.relation_names());

    py::object relation_name = chosen.relation_name;
    // The attribute look-up runs only when no relation was chosen and an object name is present.
    if (is_blank(relation_name) && !is_blank(schema_object_name)) {
        // The object may name a column of the subject rather than a related
        // entity type; the column then stands for the relation.
        AttributeInSchema found = sm::late::determine_attribute_in_schema(schema_subject_name, schema_object_name, 1,
            py::none(), schema_entity_attributes, py::none(), py::none(), "synonyms_df"_a = synonyms_df,
            zv::omitted(py::str("Object")), "find_exact_attribute_name"_a = true, "locale"_a = locale,
            zv::omitted(py::int_(85)), zv::omitted(zv::str_list({"*"})), zv::omitted(py::int_(0)),
            zv::omitted(py::float_(1.5)), zv::omitted(py::bool_(false)));
        py::object attribute_schema_subject_name = found.schema_subject_name;
        py::object possible_schema_attribute_names = found.possible_schema_attributes;
        log(1, ".    possible_schema_attribute_names for ", schema_object_name, possible_schema_attribute_names);
        log(1, rule(63));
        // Only whether the look-up found any possible attributes decides; the call asks for exact
        // attribute names.
        if (py::len(possible_schema_attribute_names) > 0) {
            // The object's own text becomes the relation name, not the attribute the look-up
            // found.
            relation_name = schema_object_name;
            log(1, "attribute_schema_subject_name :", attribute_schema_subject_name, "possible_attribute_name :",
                schema_object_name, "relation_name :", relation_name);
        }
    }
    return relation_name;
}

// Tries subject to object first, then object to subject. A reverse hit swaps both the ends and
// their variable names so each pair stays together, and sets the direction to "from". When neither
// way finds a name, the blank name comes back with the ends as given and "to".
BothWaysRelation determine_both_ways_relation_name_in_schema(py::object schema_subject_name, py::object verb_name,
                                                             py::object schema_object_name,
                                                             py::object schema_subject_variable_name,
                                                             py::object schema_object_variable_name,
                                                             py::object schema_relations,
                                                             py::object schema_entity_attributes,
                                                             py::object synonyms_df, py::object locale) {
    log(1, "");
    log(1, cat(cat("-    determine_both_ways_relation_name_in_schema : <", schema_subject_name), py::str(">")),
        cat(verb_name, cat(" <", cat(schema_object_name, py::str(">")))));
    // Both directions share the verb and the tables, and each goes through the module's late
    // binding; only the two ends change between the calls.
    auto one_way = [&](py::handle subject, py::handle object) {
        return sm::late::determine_one_way_relation_name_in_schema(subject, verb_name, object,
            "schema_relations"_a = schema_relations, "schema_entity_attributes"_a = schema_entity_attributes,
            "synonyms_df"_a = synonyms_df, "locale"_a = locale, zv::omitted(py::bool_(false)));
    };
    py::object schema_relation_name = one_way(schema_subject_name, schema_object_name);
    py::object subject_side = schema_subject_name;
    py::object object_side = schema_object_name;
    py::object subject_variable = schema_subject_variable_name;
    py::object object_variable = schema_object_variable_name;
    py::object direction = py::str("to");
    if (is_blank(schema_relation_name)) {
        schema_relation_name = one_way(schema_object_name, schema_subject_name);
        if (!is_blank(schema_relation_name)) {
            subject_side = schema_object_name;
            object_side = schema_subject_name;
            subject_variable = schema_object_variable_name;
            object_variable = schema_subject_variable_name;
            direction = py::str("from");
        }
    }
    log(2, "schema_relation_name AFTER: [", schema_relation_name, "]", subject_side, object_side, direction);
    return {schema_relation_name, subject_side, object_side, direction, subject_variable, object_variable};
}

// Python-side defaults are locale "en", a fixed tuple of excluded entity types, flags off, and a
// threshold of 100.
void bind_relation_names(py::module_& m) {
    m.def("determine_all_relation_names_in_schema", &determine_all_relation_names_in_schema,
          py::arg("schema_subject_name"), py::arg("verb_name"), py::arg("schema_object_name"),
          py::arg("schema_relations"), py::arg("locale") = "en",
          py::arg("schema_entity_types_to_exclude") =
              py::make_tuple("CWSource", "CWEType", "CWUser", "is", "Querydefinition"),
          py::arg("identify_keywords_synonyms_on_subject_name") = false, py::arg("match_probability_threshold") = 100);
    m.def("determine_one_way_relation_name_in_schema", &determine_one_way_relation_name_in_schema,
          py::arg("schema_subject_name"), py::arg("verb_name"), py::arg("schema_object_name"),
          py::arg("schema_relations"), py::arg("schema_entity_attributes"), py::arg("synonyms_df"),
          py::arg("locale") = "en", py::arg("identify_keyword_synonyms_for_subject_name") = false);
    m.def("determine_both_ways_relation_name_in_schema", &determine_both_ways_relation_name_in_schema,
          py::arg("schema_subject_name"), py::arg("verb_name"), py::arg("schema_object_name"),
          py::arg("schema_subject_variable_name"), py::arg("schema_object_variable_name"), py::arg("schema_relations"),
          py::arg("schema_entity_attributes"), py::arg("synonyms_df"), py::arg("locale") = "en");
}

}  // namespace sm
