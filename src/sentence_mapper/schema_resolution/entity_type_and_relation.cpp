/*
 * Finds the schema entity type for a subject or object term of a sentence and, when relations are
 * enforced, the schema relation that joins it to the entity types already found in that sentence.
 * SO_entity_type_and_relation carries one call's arguments and result fields. run gathers the
 * lower-cased names found so far and first tries to resolve the term on its own, by synonym and
 * then by direct search. Only when that leaves a blank does it search the relations table read in
 * both directions. The chosen relation row fills the result fields, build_element makes the host
 * element, and finish turns rows that were read backwards into the schema's own direction.
 */
#include "entity_type_and_relation.hpp"

#include "frames.hpp"
#include "sentence_mapper/module.hpp"
#include "frames.hpp"
#include "text_parts.hpp"
#include "sentence_mapper/model_and_matching/text_matching.hpp"
#include "sentence_mapper/schema_resolution/entity_type_resolution.hpp"
#include "sentence_mapper/schema_resolution/relation_choice.hpp"
#include "sentence_mapper/schema_resolution/relation_ordering.hpp"

#include <string>

namespace sm {

using namespace pybind11::literals;

namespace {

using namespace frames::relation_columns;
using frames::column;

py::list column_values(py::handle table, const char* name) { return frames::cells(table, name); }
py::object equal_to(py::handle table, const char* name, py::handle value) { return frames::equals(table, name, value); }
py::object cell(py::handle row, const char* name) { return row[py::str(name)]; }

// The host may share one relations table between the threads that ask at
// once, and two pandas writes of a new column into one frame at the same time
// leave it broken for good. The column is written under one process-wide
// lock, and only while it does not yet say "to" on every row, so a table
// that is already marked is only read.
void mark_relations_direction_to(py::handle schema_relations) {
    // The lock is made on first use and then reused, so every caller in the process waits on the
    // same one.
    py::object lock = py::reinterpret_borrow<py::object>(
        zv::cached([] { return zv::lib::threading_lock()(); }));
    lock.attr("acquire")();
    // On failure the lock is released before the exception goes on; without this a pandas error
    // would leave it held and block every later call.
    try {
        py::str direction(DIRECTION);
        // Marked means the column exists and every row says "to"; a table with any other value in
        // it, such as a row left "from", is written again.
        bool marked = zv::contains(schema_relations.attr("columns"), direction) &&
                      zv::truthy(equal_to(schema_relations, DIRECTION, py::str("to")).attr("all")());
        // A scalar assignment fills the whole column, so every row reads "to".
        if (!marked) schema_relations[direction] = "to";
    } catch (...) {
        lock.attr("release")();
        throw;
    }
    lock.attr("release")();
}

// The keyword list of the synonym look-up; made once and shared by every call.
py::handle entity_type_keywords() {
    return zv::cached([] { return zv::str_list({"entity_type"}); });
}

// What determine_SO_entity_type_and_relation_in_schema is given, in the order of its parameters.
struct SOEntityTypeAndRelationArguments {
    // Overwritten by take_rows with the subject of the chosen relation row; a blank here widens
    // the candidate search to every entity type found so far.
    py::object schema_subject_name;
    py::object SO_name;
    py::object SO_modifiers;
    py::object schema_subjects_so_far_in_sentence;
    py::object schema_objects_so_far_in_sentence;
    py::object schema_entity_types;
    py::object schema_relations;
    py::object synonyms_df;
    py::object SO_type;
    // Converted once at the entry point, so run tests a plain bool.
    bool enforce_schema_relations_among_entity_types;
    py::object match_probability_threshold;
    py::object use_semantic_matching;
    py::object schema_entity_attributes;
};

// The argument fields are inherited privately so the methods read them as members; run reads and
// overwrites them together with the result fields below, so each call of the entry point builds a
// fresh object.
class SO_entity_type_and_relation : private SOEntityTypeAndRelationArguments {
public:
    explicit SO_entity_type_and_relation(SOEntityTypeAndRelationArguments arguments)
        : SOEntityTypeAndRelationArguments(std::move(arguments)) {}

    SOEntityTypeAndRelation run() {
        log(1);
        log(1, "In determine_SO_entity_type_and_relation_in_schema");
        log(1, "SO_name:", SO_name, "->", SO_name.attr("lower")());
        log(1);
        // Reset so the log at the end of search_relations shows an empty frame when no row was
        // taken.
        schema_SO_df = frames::empty_frame();
        collect_names_so_far();

        // An identity match means the term itself matches an entity type already named in the
        // sentence, such as a second mention; such a term may be resolved on its own even when
        // relations are enforced.
        bool identity_match_found = names_so_far_exist() &&
                                    zv::truthy(sm::late::best_text_match(SO_name, names_so_far,
                                        match_probability_threshold).match_found);
        // Worked cases: with no names so far the term stands alone; with names and enforcement off
        // it stands alone; with names, enforcement on and no identity match it goes straight to
        // the relation search.
        bool may_stand_alone = !names_so_far_exist() || !enforce_schema_relations_among_entity_types ||
                               identity_match_found;
        // " " is the blank marker; it stays blank when standing alone is not allowed, which lets
        // the relation search below run.
        py::object possible_name = py::str(" ");
        if (may_stand_alone) possible_name = resolve_standing_alone();

        // The relation search runs only when standing alone named nothing, enforcement is on and a
        // relations table was given; otherwise the stand-alone element and probability are
        // returned as they are.
        if (is_blank(possible_name) && enforce_schema_relations_among_entity_types && !schema_relations.is_none()) {
            search_relations();
            build_element();
        }
        return finish();
    }

private:
    void collect_names_so_far() {
        py::list names;
        // Either list may be None and is then skipped; names are lower-cased because the relation
        // search compares them with lower-cased subject cells.
        for (py::handle list : {schema_subjects_so_far_in_sentence, schema_objects_so_far_in_sentence}) {
            if (list.is_none()) continue;
            for (py::handle element : list) names.append(element.attr("schema_entity_type_name").attr("lower")());
        }
        names_so_far = call("vq_unique_list", names);
    }

    bool names_so_far_exist() const { return py::len(names_so_far) > 0; }

    // Synonym tier, then the direct tier; answers the name they found.
    py::object resolve_standing_alone() {
        // The blank first argument is what makes the look-up search at all; a found synonym gives
        // a schema term, not yet an entity type.
        py::object possible_name = sm::late::determine_schema_name_by_synonym(" ", SO_name,
            "include_keyword_types"_a = entity_type_keywords(), "synonyms_df"_a = synonyms_df);
        if (!is_blank(possible_name)) {
            // The found term is resolved without semantic matching, and SO_name is passed on so an
            // attribute-value synonym still adds its filter value to the element's modifiers.
            take_stand_alone(sm::late::determine_SO_entity_type_in_schema(possible_name, SO_modifiers,
                schema_entity_types, SO_type, match_probability_threshold, synonyms_df, zv::omitted(py::bool_(false)),
                "attribute_value_source_term"_a = SO_name, zv::omitted(py::none())));
            // The element's own name replaces the term; if that search named nothing it is the
            // blank marker, and the direct tier below runs on the original term.
            possible_name = schema_SO_entity_type.attr("schema_entity_type_name");
        }
        if (is_blank(possible_name)) {
            // Direct tier: the sentence's term against the entity types, with semantic matching as
            // the caller asked.
            take_stand_alone(sm::late::determine_SO_entity_type_in_schema(SO_name, SO_modifiers, schema_entity_types,
                SO_type, match_probability_threshold, synonyms_df, "use_semantic_matching"_a = use_semantic_matching,
                zv::omitted(py::none()), "schema_entity_attributes"_a = schema_entity_attributes));
            possible_name = schema_SO_entity_type.attr("schema_entity_type_name");
        }
        return possible_name;
    }

    // The probability kept here is what finish returns when no relation search follows.
    void take_stand_alone(SOEntityType result) {
        schema_SO_entity_type = result.schema_SO_entity_type;
        probability = result.match_probability;
    }

    void search_relations() {
        log(1, ".    ");
        log(1, ".    Find relations for ", SO_name, cat(cat("with schema_subject_name<", schema_subject_name), ">"));
        log(1, ".    or with these schema_SO_entity_type_names_so_far_in_sentence:", names_so_far);

        // Written into the caller's table: later readers rely on the column.
        mark_relations_direction_to(schema_relations);
        // The table read both ways depends on the relations alone: within a
        // conversion it is made once.
        py::object schema_relations_to_from = TableIndexScope::derived(
            schema_relations, "relations read both ways", [this] { return relations_read_both_ways(); });
        // A null result means no stored table was handed back; the table is then built here for
        // this call alone.
        if (!schema_relations_to_from) schema_relations_to_from = relations_read_both_ways();
        // No relations at all leaves every result field at its default.
        if (py::len(schema_relations_to_from) == 0) return;

        // With no subject from the same sub-sentence, candidates are rows whose subject,
        // lower-cased, is any entity type found so far; with one, only rows whose subject equals
        // it as spelled.
        possible_schema_SOs_df = is_blank(schema_subject_name)
                                     ? frames::rows_text_lowered_in(schema_relations_to_from, SUBJECT, names_so_far)
                                     : frames::rows_equal(schema_relations_to_from, SUBJECT, schema_subject_name);
        if (py::len(possible_schema_SOs_df) == 0) return;

        match_candidates();
        // A zero probability means no candidate was accepted; subject, object and relation go back
        // to blanks so build_element and finish report no relation.
        if (zv::eq(probability, py::int_(0))) {
            schema_subject_name = py::str(" ");
            schema_subject_label = py::str(" ");
            schema_SO_entity_type_name = py::str(" ");
            schema_relation_name = py::str(" ");
            schema_relation_label = py::str("");
        }
        log(1, "");
        log(1, ".    Finding SO_name :", SO_name);
        log(1, ".    from these schema_SO_entity_type_names_so_far_in_sentence :", names_so_far);
        log(1, ".    schema_SO_df found :");
        log(1, schema_SO_df);
    }

    // Each relation as the schema defines it, then read from its object end.
    // Subject columns hold the end next to the sentence's entity types, object
    // columns the end where the term may be.
    py::object relations_read_both_ways() const {
        // Plain arrays, so the exchange does not align on row labels.
        py::dict reversed;
        // Original rows keep the "to" written by mark_relations_direction_to; only the reversed
        // copy says "from", which finish uses to swap the ends back.
        reversed[py::str(DIRECTION)] = "from";
        // Example: a schema row customer, places, order also appears as order, places, customer,
        // so a term "customer" met after "order" in the sentence is found as that row's object.
        for (auto [a, b] : {std::pair{SUBJECT, OBJECT}, std::pair{SUBJECT_LOCALE, OBJECT_LOCALE}}) {
            reversed[py::str(a)] = column(schema_relations, b).attr("to_numpy")();
            reversed[py::str(b)] = column(schema_relations, a).attr("to_numpy")();
        }
        py::object schema_relations_from = schema_relations.attr("assign")(**reversed);
        py::list both;
        both.append(schema_relations);
        both.append(schema_relations_from);
        // ignore_index gives the joined table a fresh 0..n-1 index instead of the two copies'
        // repeated labels.
        return global("pd").attr("concat")(both, "ignore_index"_a = true);
    }

    void match_candidates() {
        const py::object& candidates = possible_schema_SOs_df;
        // Names and labels come from the object end, where the term may be; the same entity type
        // can appear several times when several relations reach it.
        py::list names = column_values(candidates, OBJECT);
        py::list labels = column_values(candidates, OBJECT_LOCALE);
        // First tier: the term against names and labels together; a hit selects every candidate
        // row whose object name or object label is the best text.
        TextMatch exact = sm::late::best_text_match(SO_name, names + labels, match_probability_threshold);
        probability = exact.match_probability;
        if (zv::truthy(exact.match_found)) {
            py::object best = exact.best_match_text;
            take_rows(candidates[equal_to(candidates, OBJECT, best) | equal_to(candidates, OBJECT_LOCALE, best)]);
            return;
        }

        // Second tier: word by word against names only, without labels, and only a positive
        // probability selects rows.
        NameOrLabelMatch by_word = sm::late::best_word_by_word_name_or_label_match(SO_name, names, py::none(),
            match_probability_threshold);
        probability = by_word.match_probability;
        py::object possible_SO_entity_type_name_matched = by_word.matched_text;
        if (greater_than_zero(probability)) {
            take_rows(candidates[equal_to(candidates, OBJECT, possible_SO_entity_type_name_matched)]);
        }
        log(2, "");
        log(2, "Found word by word similarity best match for:", SO_name, "with:", possible_SO_entity_type_name_matched,
            "with determined_match_probability:", probability);
        log(2, schema_SO_df);
        log(2, "");

        // Third tier runs only while nothing scored; a term that names a schema attribute is never
        // matched by meaning.
        if (zv::eq(probability, py::int_(0)) && zv::truthy(use_semantic_matching) &&
            zv::truthy(call("semantic_matching_is_enabled")) &&
            !zv::truthy(call("term_names_a_schema_attribute", SO_name, schema_entity_attributes))) {
            // The candidates' object names and labels go under entity-type column names so the
            // matcher reads them as it reads the entity-types table.
            py::dict columns;
            columns["ENTITY_TYPE_NAME"] = names;
            columns["ENTITY_TYPE_NAME_LOCALE"] = labels;
            py::object candidate_entity_types_df = zv::lib::dataframe()(columns);
            py::object semantic_matches =
                call("find_semantic_entity_type_matches", SO_name, candidate_entity_types_df, synonyms_df);
            if (py::len(semantic_matches) > 0) {
                // Each match is read as a sequence with the entity type name at position 0 and the
                // probability at position 2; only the first match is used.
                py::object first = semantic_matches[py::int_(0)];
                py::object semantic_entity_type_name = first[py::int_(0)];
                probability = first[py::int_(2)];
                take_rows(candidates[equal_to(candidates, OBJECT, semantic_entity_type_name)]);
                log(2, "Found semantic similarity match for:", SO_name, "with:", semantic_entity_type_name,
                    "with determined_match_probability:", probability);
            }
        }
    }

    static bool greater_than_zero(py::handle value) { return zv::gt(value, py::int_(0)); }

    // The relation choice point of this call: the same name-length order on
    // every attempt, so a retry moves on to the next alternative.
    void take_rows(py::object selected) {
        // An empty selection keeps whatever an earlier tier chose.
        if (py::len(selected) == 0) return;
        schema_SO_df = selected;
        // Without names so far there is no relation to choose and the first row is taken.
        py::object schema_SO_position = py::int_(0);
        if (names_so_far_exist()) {
            schema_SO_df = sm::late::order_relations_by_name_length(schema_SO_df);
            schema_SO_position = sm::late::relation_candidate_position(py::int_(py::len(schema_SO_df)));
        }
        py::object row = schema_SO_df.attr("iloc")[schema_SO_position];
        schema_SO_entity_type_name = cell(row, OBJECT);
        schema_SO_entity_type_label = cell(row, OBJECT_LOCALE);
        // Relation fields are filled only when the sentence already had entity types; a search
        // driven by schema_subject_name alone keeps the object name and label but leaves the
        // relation blank.
        if (names_so_far_exist()) {
            schema_relation_name = cell(row, RELATION);
            schema_relation_label = cell(row, RELATION_LOCALE);
            schema_subject_name = cell(row, SUBJECT);
            schema_subject_label = cell(row, SUBJECT_LOCALE);
            relation_direction = cell(row, DIRECTION);
        }
    }

    void build_element() {
        // SO_type must equal "Subject"; every other value builds an object element.
        const char* element_class =
            zv::eq(SO_type, py::str("Subject")) ? "schema_subject_entity_type_class" : "schema_object_entity_type_class";
        // The element names the term's end of the relation, before finish swaps any names.
        schema_SO_entity_type = global(element_class)(
            "schema_entity_type_name"_a = schema_SO_entity_type_name,
            "schema_entity_type_var_name"_a = schema_SO_entity_type_name.attr("upper")(),
            "schema_entity_type_label"_a = schema_SO_entity_type_label,
            "schema_entity_type_modifiers"_a = SO_modifiers, "match_probability"_a = probability,
            "svo_name"_a = SO_name);
    }

    SOEntityTypeAndRelation finish() {
        log(1, "");
        log(1, rule(63));
        log(1, cat(cat(".    determined_schema_SO_entity_type_name determined : <", schema_SO_entity_type_name), ">"),
            cat(cat(" for SO_name : <", SO_name), ">"),
            cat(cat(" using determined_schema_entity_SO_relation_name: <", schema_relation_name), ">"),
            cat("schema_subject_name: <", schema_subject_name), ">");
        log(1, "determined_schema_SO_entity_type:");
        log(1, schema_SO_entity_type);
        log(1, rule(63));
        log(1, "");
        // The items describe the relation as the schema defines it.
        if (zv::eq(relation_direction, py::str("from"))) {
            std::swap(schema_subject_name, schema_SO_entity_type_name);
            std::swap(schema_subject_label, schema_SO_entity_type_label);
        }
        return {schema_SO_entity_type, schema_subject_name, schema_subject_label, schema_relation_name,
                schema_relation_label, schema_SO_entity_type_name, schema_SO_entity_type_label, probability};
    }

    // Lower-cased entity type names found so far in the sentence, set once by
    // collect_names_so_far.
    py::object names_so_far;
    py::object schema_SO_df;
    // Candidate relation rows whose subject end fits the sentence.
    py::object possible_schema_SOs_df;
    py::object schema_SO_entity_type = py::none();
    // " " marks a name not found; relation label and direction start empty instead.
    py::object schema_SO_entity_type_name = py::str(" ");
    py::object schema_SO_entity_type_label = py::str(" ");
    py::object schema_subject_label = py::str(" ");
    py::object schema_relation_name = py::str(" ");
    py::object schema_relation_label = py::str("");
    // "from" only for rows of the reversed copy; finish swaps the ends on it.
    py::object relation_direction = py::str("");
    py::object probability = py::int_(0);
};

}  // namespace

SOEntityTypeAndRelation determine_SO_entity_type_and_relation_in_schema(
    py::object determine_schema_subject_name_in_same_sub_sentence, py::object SO_name, py::object SO_modifiers,
    py::object schema_subjects_so_far_in_sentence, py::object schema_objects_so_far_in_sentence,
    py::object schema_entity_types, py::object schema_relations, py::object synonyms_df, py::object SO_type,
    py::object enforce_schema_relations_among_entity_types, py::object match_probability_threshold,
    py::object use_semantic_matching, py::object schema_entity_attributes) {
    // The parameter for the same sub-sentence becomes schema_subject_name, which the search may
    // overwrite.
    return SO_entity_type_and_relation({.schema_subject_name = determine_schema_subject_name_in_same_sub_sentence,
        .SO_name = SO_name, .SO_modifiers = SO_modifiers,
        .schema_subjects_so_far_in_sentence = schema_subjects_so_far_in_sentence,
        .schema_objects_so_far_in_sentence = schema_objects_so_far_in_sentence,
        .schema_entity_types = schema_entity_types, .schema_relations = schema_relations, .synonyms_df = synonyms_df,
        .SO_type = SO_type,
        .enforce_schema_relations_among_entity_types = zv::truthy(enforce_schema_relations_among_entity_types),
        .match_probability_threshold = match_probability_threshold, .use_semantic_matching = use_semantic_matching,
        .schema_entity_attributes = schema_entity_attributes}).run();
}

void bind_entity_type_and_relation(py::module_& m) {
    // Defaults: relations enforced, threshold 80, no semantic matching, no attribute table.
    m.def("determine_SO_entity_type_and_relation_in_schema", &determine_SO_entity_type_and_relation_in_schema,
          py::arg("determine_schema_subject_name_in_same_sub_sentence"), py::arg("SO_name"), py::arg("SO_modifiers"),
          py::arg("schema_subjects_so_far_in_sentence"), py::arg("schema_objects_so_far_in_sentence"),
          py::arg("schema_entity_types"), py::arg("schema_relations"), py::arg("synonyms_df"), py::arg("SO_type"),
          py::arg("enforce_schema_relations_among_entity_types") = true, py::arg("match_probability_threshold") = 80,
          py::arg("use_semantic_matching") = false, py::arg("schema_entity_attributes") = py::none());
}

}  // namespace sm
