#include "entity_type_resolution.hpp"

#include "frames.hpp"
#include "sentence_mapper/module.hpp"
#include "sentence_mapper/model_and_matching/text_matching.hpp"

#include <optional>
#include <string>

namespace sm {
namespace {

using namespace pybind11::literals;
namespace f = frames;

const char* const BLANK = " ";

bool is_blank_marker(py::handle name) { return zv::is_str(name) && zv::eq(name, py::str(BLANK)); }


// Rows whose text cell, lower-cased, equals `lowered` (non-text cells never match).
py::object lower_equals_mask(py::handle table, const char* name, py::handle lowered) {
    return f::mask_where(table, name, [&](py::handle cell) {
        return zv::is_str(cell) && zv::eq(f::lower(cell), lowered);
    });
}

// Synonym rows that stand for entity types: typed "entity_type", or untyped
// rows, which count for every keyword type.
py::object entity_type_synonym_rows(py::handle synonyms_df) {
    return f::rows(synonyms_df, f::either(f::equals(synonyms_df, "keyword_type", py::str("entity_type")),
                                          f::equals(synonyms_df, "keyword_type", py::str(""))));
}

// The same rows by position, through the conversion's index.
std::optional<row_positions> entity_type_synonym_positions(py::handle synonyms_df) {
    column_index* types = TableIndexScope::of(synonyms_df, "keyword_type");
    if (types == nullptr) return std::nullopt;
    return unite(types->equal("entity_type"), types->equal(""));
}

// The synonym of the first attribute-value row naming `term` by `spelled`;
// None when there is none (or the table carries no attribute-value rows).
py::object attribute_value_of(py::handle synonyms_df, py::handle term, py::handle spelled) {
    if (synonyms_df.is_none() || !f::has_column(synonyms_df, "source_attribute")) return py::none();
    if (column_index* terms = TableIndexScope::of(synonyms_df, "term")) {
        std::optional<std::string> term_key = text_key(term);
        py::object lowered = f::lower(spelled);
        std::optional<std::string> lowered_key = text_key(lowered);
        column_index* synonyms = TableIndexScope::of(synonyms_df, "synonym");
        const row_positions* spelled_rows = lowered_key ? synonyms->text_equal_lowered(*lowered_key) : nullptr;
        if (term_key && spelled_rows != nullptr) {
            column_index* sources = TableIndexScope::of(synonyms_df, "source_attribute");
            for (Py_ssize_t row : intersect(terms->equal(*term_key), *spelled_rows)) {
                if (!f::is_missing(sources->cell(row))) return synonyms->cell(row);
            }
            return py::none();
        }
    }
    py::object mask =
        f::both(f::both(f::equals(synonyms_df, "term", term),
                        lower_equals_mask(synonyms_df, "synonym", f::lower(spelled))),
                f::column(synonyms_df, "source_attribute").attr("notna")());
    py::object matching = f::rows(synonyms_df, mask);
    if (f::is_empty(matching)) return py::none();
    return f::first_cell(matching, "synonym");
}

// The term of the first synonym row that spells `lowered` (lower-cased) and
// whose keyword type is included; none when the index cannot tell.
std::optional<py::object> synonym_term_through_index(py::handle synonyms_df, py::handle lowered,
                                                     py::handle include_keyword_types, bool every_type) {
    column_index* synonyms = TableIndexScope::of(synonyms_df, "synonym");
    std::optional<std::string> key = synonyms ? text_key(lowered) : std::nullopt;
    const row_positions* spelled_rows = key ? synonyms->text_equal_lowered(*key) : nullptr;
    if (spelled_rows == nullptr) return std::nullopt;
    row_positions selected = *spelled_rows;
    if (!every_type) {
        column_index* types = TableIndexScope::of(synonyms_df, "keyword_type");
        std::optional<row_positions> typed = types->equal_any(include_keyword_types);
        if (!typed) return std::nullopt;
        selected = intersect(selected, unite(*typed, types->equal("")));
    }
    if (selected.empty()) return py::object();
    return TableIndexScope::of(synonyms_df, "term")->cell(selected.front());
}

}  // namespace

py::object determine_schema_name_by_synonym(py::object possible_schema_object_name, py::object object_name,
                                            py::object include_keyword_types, py::object synonyms_df) {
    if (!is_blank_marker(possible_schema_object_name) || synonyms_df.is_none()) return possible_schema_object_name;

    py::object lowered = f::lower(object_name);
    const bool every_type = include_keyword_types.contains(py::str("*"));
    if (std::optional<py::object> term =
            synonym_term_through_index(synonyms_df, lowered, include_keyword_types, every_type)) {
        return *term ? *term : possible_schema_object_name;
    }
    py::object mask = lower_equals_mask(synonyms_df, "synonym", lowered);
    if (!every_type) {
        mask = f::both(mask, f::either(f::is_in(synonyms_df, "keyword_type", include_keyword_types),
                                       f::equals(synonyms_df, "keyword_type", py::str(""))));
    }
    py::object selected = f::rows(synonyms_df, mask);
    if (f::is_empty(selected)) return possible_schema_object_name;
    return f::first_cell(selected, "term");
}

SOEntityType determine_SO_entity_type_in_schema(py::object SO_name, py::object SO_modifiers,
                                                py::object schema_entity_types, py::object SO_type,
                                                py::object match_probability_threshold, py::object synonyms_df,
                                                py::object use_semantic_matching,
                                                py::object attribute_value_source_term,
                                                py::object schema_entity_attributes) {
    py::list include_entity_type;
    include_entity_type.append("entity_type");

    // Exact synonym: cheapest and most certain, so it decides with probability 0
    // (nothing was scored).
    py::object name = sm::late::determine_schema_name_by_synonym(py::str(BLANK), SO_name,
        "include_keyword_types"_a = include_entity_type, "synonyms_df"_a = synonyms_df);
    py::object label = name;
    py::object match_probability = py::int_(0);
    py::object value_to_inject = py::none();
    py::object selected_rows = f::empty_frame();

    if (!is_blank_marker(name)) value_to_inject = attribute_value_of(synonyms_df, name, SO_name);

    if (is_blank_marker(name) && !schema_entity_types.is_none()) {
        log(1);
        log(1, "SO_element Subject:", SO_name, "->", f::lower(SO_name));
        log(1);

        if (!synonyms_df.is_none() && py::len(synonyms_df) > 0) {
            // Through the conversion's index the rows stay positions of the
            // table; otherwise they are selected with masks.
            std::optional<row_positions> typed = entity_type_synonym_positions(synonyms_df);
            py::object synonym_rows = typed ? py::object() : entity_type_synonym_rows(synonyms_df);
            if (typed ? !typed->empty() : !f::is_empty(synonym_rows)) {
                py::list candidates;
                if (typed) {
                    column_index* synonyms = TableIndexScope::of(synonyms_df, "synonym");
                    for (Py_ssize_t row : *typed) candidates.append(synonyms->listed(row));
                } else {
                    candidates = f::cells(synonym_rows, "synonym");
                }
                TextMatch found = sm::late::best_text_match(SO_name, candidates, match_probability_threshold);
                if (zv::truthy(found.match_found)) {
                    py::object best_candidate = found.best_match_text;
                    std::optional<std::string> best_key = typed ? text_key(best_candidate) : std::nullopt;
                    if (typed && !best_key) synonym_rows = rows_at(synonyms_df, *typed);
                    if (best_key) {
                        // The first deciding row: an entity-type row with this very synonym.
                        const Py_ssize_t row =
                            intersect(*typed, TableIndexScope::of(synonyms_df, "synonym")->equal(*best_key)).front();
                        name = TableIndexScope::of(synonyms_df, "term")->cell(row);
                        if (f::has_column(synonyms_df, "source_attribute") &&
                            !f::is_missing(TableIndexScope::of(synonyms_df, "source_attribute")->cell(row))) {
                            value_to_inject = TableIndexScope::of(synonyms_df, "synonym")->cell(row);
                        }
                    } else {
                        py::object deciding = f::rows_equal(synonym_rows, "synonym", best_candidate);
                        name = f::first_cell(deciding, "term");
                        if (f::has_column(deciding, "source_attribute") &&
                            !f::is_missing(f::first_cell(deciding, "source_attribute"))) {
                            value_to_inject = f::first_cell(deciding, "synonym");
                        }
                    }
                    label = name;
                    match_probability = zv::lib::builtin_round()(found.match_probability);
                    log(2, "");
                    log(2, "Found fuzzy synonym match:", SO_name, "with synonym:", best_candidate, "-> entity type:",
                        name, "with deterimined_match_probability:", match_probability);
                    log(2, "");
                }
            }
        }

        if (is_blank_marker(name)) {
            const auto& types = schema_entity_types;
            py::list names = f::cells(types, "ENTITY_TYPE_NAME");
            py::list labels = f::cells(types, "ENTITY_TYPE_NAME_LOCALE");
            TextMatch found = sm::late::best_text_match(SO_name, names + labels, match_probability_threshold);
            match_probability = found.match_probability;
            if (zv::truthy(found.match_found)) {
                selected_rows =
                    f::rows_equal_either(types, "ENTITY_TYPE_NAME", "ENTITY_TYPE_NAME_LOCALE", found.best_match_text);
            } else {
                NameOrLabelMatch word_match = sm::late::best_word_by_word_name_or_label_match(SO_name, names, labels,
                    match_probability_threshold);
                match_probability = word_match.match_probability;
                py::object matched_text = word_match.matched_text;
                if (match_probability > py::int_(0)) {
                    const char* matched_column =
                        zv::truthy(word_match.matched_label) ? "ENTITY_TYPE_NAME_LOCALE" : "ENTITY_TYPE_NAME";
                    selected_rows = f::rows_equal(types, matched_column, matched_text);
                }
                log(2, "");
                log(2, "Found vq_words_within_other_words_percentage similarity:", SO_name, "with:", matched_text,
                    "with deterimined_match_probability:", match_probability);
                log(2, selected_rows);
                log(2, "");
            }

            // The host is asked in this order, and only as far as needed: the
            // matcher may be costly, and a term that spells an attribute must
            // not be turned into an entity type by meaning.
            if (f::is_empty(selected_rows) && zv::truthy(use_semantic_matching) &&
                zv::truthy(call("semantic_matching_is_enabled")) &&
                !zv::truthy(call("term_names_a_schema_attribute", SO_name, schema_entity_attributes))) {
                py::object matches = call("find_semantic_entity_type_matches", SO_name, types, synonyms_df);
                if (py::len(matches) > 0) {
                    py::object best = matches[py::int_(0)];
                    match_probability = best[py::int_(2)];
                    selected_rows = f::rows_equal(types, "ENTITY_TYPE_NAME", best[py::int_(0)]);
                    log(2, "");
                    log(2, "Found semantic similarity match for:", SO_name, "with:", best[py::int_(0)],
                        "with deterimined_match_probability:", match_probability);
                    log(2, "");
                }
            }

            if (!f::is_empty(selected_rows)) {
                name = f::first_cell(selected_rows, "ENTITY_TYPE_NAME");
                label = f::first_cell(selected_rows, "ENTITY_TYPE_NAME_LOCALE");
            } else {
                label = name;
            }
        }
    }

    // A caller that already turned the sentence's term into a name through a
    // synonym still gets the filter that an attribute-value synonym carries.
    if (value_to_inject.is_none() && !attribute_value_source_term.is_none() &&
        zv::truthy(attribute_value_source_term) && !is_blank_marker(name)) {
        value_to_inject = attribute_value_of(synonyms_df, name, attribute_value_source_term);
    }

    py::object modifiers = SO_modifiers;
    if (!value_to_inject.is_none()) {
        py::list extended;
        for (py::handle group : SO_modifiers) extended.append(group);
        py::list injected;
        injected.append(value_to_inject);
        extended.append(injected);
        modifiers = extended;
    }

    const char* class_name = (zv::is_str(SO_type) && zv::eq(SO_type, py::str("Subject")))
                                 ? "schema_subject_entity_type_class"
                                 : "schema_object_entity_type_class";
    py::object element = call(class_name, "schema_entity_type_name"_a = name,
                              "schema_entity_type_var_name"_a = name.attr("upper")(),
                              "schema_entity_type_label"_a = label, "schema_entity_type_modifiers"_a = modifiers,
                              "match_probability"_a = match_probability, "svo_name"_a = SO_name);

    log(1, ".    schema_entity_type_names_df for SO_name:", SO_name, std::string(40, '_'));
    log(1, selected_rows);
    log(1, std::string(63, '_'));
    return {element, match_probability};
}

void bind_synonym_lookup(py::module_& m) {
    m.def("determine_schema_name_by_synonym", &determine_schema_name_by_synonym,
          py::arg("possible_schema_object_name"), py::arg("object_name"),
          py::arg("include_keyword_types") = zv::str_list({"entity_type"}), py::arg("synonyms_df") = py::none());
}

void bind_entity_type_resolution(py::module_& m) {
    m.def("determine_SO_entity_type_in_schema", &determine_SO_entity_type_in_schema, py::arg("SO_name"),
          py::arg("SO_modifiers"), py::arg("schema_entity_types"), py::arg("SO_type"),
          py::arg("match_probability_threshold"), py::arg("synonyms_df"), py::arg("use_semantic_matching") = false,
          py::arg("attribute_value_source_term") = py::none(), py::arg("schema_entity_attributes") = py::none());
}

}  // namespace sm
