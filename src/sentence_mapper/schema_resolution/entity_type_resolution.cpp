/*
 * Resolves a sentence term to a schema entity type in tiers, each running only while the earlier
 * ones named nothing: exact synonym, fuzzy synonym, exact and then word-by-word match on
 * entity-type names and labels, and finally semantic matching. Synonym look-ups go through the
 * conversion's column index when TableIndexScope has one for the table, and fall back to pandas
 * masks otherwise. A synonym row with a source_attribute stands for an attribute value: its
 * spelling is appended to the element's modifiers as one more group, so the entity type is
 * filtered by it. determine_schema_name_by_synonym is also exported for the module's other
 * callers.
 */
#include "entity_type_resolution.hpp"

#include "frames.hpp"
#include "sentence_mapper/module.hpp"
#include "sentence_mapper/model_and_matching/text_matching.hpp"

#include <optional>
#include <string>
#include <utility>

namespace sm {
namespace {

using namespace pybind11::literals;
namespace f = frames;

// The marker for nothing found yet; every tier tests for it before it runs.
const char* const BLANK = " ";

// Only a string equal to " " counts, so a None or empty first argument is returned unchanged by
// determine_schema_name_by_synonym.
bool is_blank_marker(py::handle name) { return zv::is_str(name) && zv::eq(name, py::str(BLANK)); }


// Rows whose text cell, lower-cased, equals `lowered` (non-text cells never match).
py::object lower_equals_mask(py::handle table, const char* name, py::handle lowered) {
    // Non-text cells, such as missing values, never match.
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
    // With no index for this table the result is nullopt, and the caller falls back to
    // entity_type_synonym_rows.
    column_index* types = TableIndexScope::of(synonyms_df, "keyword_type");
    if (types == nullptr) return std::nullopt;
    return unite(types->equal("entity_type"), types->equal(""));
}

// The synonym of the first attribute-value row naming `term` by `spelled`;
// None when there is none (or the table carries no attribute-value rows).
py::object attribute_value_of(py::handle synonyms_df, py::handle term, py::handle spelled) {
    // A table without the source_attribute column holds no attribute-value rows, so nothing is
    // looked up.
    if (synonyms_df.is_none() || !f::has_column(synonyms_df, "source_attribute")) return py::none();
    // Index path: rows with the term as given, intersected with rows whose synonym lower-cases to
    // the lowered spelling; the first of them with a source_attribute gives its synonym cell as
    // the table spells it.
    if (column_index* terms = TableIndexScope::of(synonyms_df, "term")) {
        std::optional<std::string> term_key = text_key(term);
        py::object lowered = f::lower(spelled);
        std::optional<std::string> lowered_key = text_key(lowered);
        column_index* synonyms = TableIndexScope::of(synonyms_df, "synonym");
        const row_positions* spelled_rows = lowered_key ? synonyms->text_equal_lowered(*lowered_key) : nullptr;
        // When a key is not text or the index gives no rows for the spelling, the mask path below
        // answers instead.
        if (term_key && spelled_rows != nullptr) {
            column_index* sources = TableIndexScope::of(synonyms_df, "source_attribute");
            for (Py_ssize_t row : intersect(terms->equal(*term_key), *spelled_rows)) {
                if (!f::is_missing(sources->cell(row))) return synonyms->cell(row);
            }
            return py::none();
        }
    }
    // Same rule with masks. Example: term "book" spelled "FICTION" finds a row book/Fiction with a
    // source attribute and returns "Fiction".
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
    // Three outcomes: nullopt when the index cannot answer, a null object when it answers that no
    // row fits, and the term cell otherwise.
    column_index* synonyms = TableIndexScope::of(synonyms_df, "synonym");
    std::optional<std::string> key = synonyms ? text_key(lowered) : std::nullopt;
    const row_positions* spelled_rows = key ? synonyms->text_equal_lowered(*key) : nullptr;
    if (spelled_rows == nullptr) return std::nullopt;
    row_positions selected = *spelled_rows;
    // Unless every type is wanted, rows must carry an included keyword type or none at all, since
    // untyped rows count for every type.
    if (!every_type) {
        column_index* types = TableIndexScope::of(synonyms_df, "keyword_type");
        // nullopt from equal_any, when the include list cannot be keyed, sends the caller to the
        // mask path.
        std::optional<row_positions> typed = types->equal_any(include_keyword_types);
        if (!typed) return std::nullopt;
        selected = intersect(selected, unite(*typed, types->equal("")));
    }
    // A null object rather than None, so the caller can tell no row apart from a term cell.
    if (selected.empty()) return py::object();
    return TableIndexScope::of(synonyms_df, "term")->cell(selected.front());
}

}  // namespace

py::object determine_schema_name_by_synonym(py::object possible_schema_object_name, py::object object_name,
                                            py::object include_keyword_types, py::object synonyms_df) {
    // Only a blank first argument starts a search; any other value, or a missing table, is handed
    // back unchanged.
    if (!is_blank_marker(possible_schema_object_name) || synonyms_df.is_none()) return possible_schema_object_name;

    py::object lowered = f::lower(object_name);
    // A "*" in the include list means every keyword type.
    const bool every_type = include_keyword_types.contains(py::str("*"));
    if (std::optional<py::object> term =
            synonym_term_through_index(synonyms_df, lowered, include_keyword_types, every_type)) {
        // When the index finds no fitting row, the blank argument is returned, as the mask path
        // does.
        return *term ? *term : possible_schema_object_name;
    }
    // Example: a row with term "customer", synonym "Client" and keyword type "entity_type"; the
    // object name "CLIENT" lower-cases to "client", the row matches and "customer" is returned.
    py::object mask = lower_equals_mask(synonyms_df, "synonym", lowered);
    if (!every_type) {
        mask = f::both(mask, f::either(f::is_in(synonyms_df, "keyword_type", include_keyword_types),
                                       f::equals(synonyms_df, "keyword_type", py::str(""))));
    }
    py::object selected = f::rows(synonyms_df, mask);
    if (f::is_empty(selected)) return possible_schema_object_name;
    return f::first_cell(selected, "term");
}

namespace {

// One call of determine_SO_entity_type_in_schema: the term, the tables it is
// matched against, and what the steps found so far. Each step runs only while
// no earlier one has named an entity type.
class EntityTypeSearch {
public:
    EntityTypeSearch(py::object SO_name, py::object schema_entity_types, py::object match_probability_threshold,
                     py::object synonyms_df, py::object use_semantic_matching, py::object schema_entity_attributes)
        : SO_name_(std::move(SO_name)),
          schema_entity_types_(std::move(schema_entity_types)),
          threshold_(std::move(match_probability_threshold)),
          synonyms_df_(std::move(synonyms_df)),
          use_semantic_matching_(std::move(use_semantic_matching)),
          schema_entity_attributes_(std::move(schema_entity_attributes)) {}

    SOEntityType run(py::handle SO_modifiers, py::handle SO_type, py::handle attribute_value_source_term);

private:
    void match_exact_synonym();
    void match_fuzzy_synonym();
    void adopt_deciding_synonym_row(const std::optional<row_positions>& typed, py::object synonym_rows,
                                    py::handle best_candidate);
    void match_name_or_label();
    void match_by_meaning();
    py::object modifiers_with_injected_value(py::handle SO_modifiers) const;

    const py::object SO_name_;
    const py::object schema_entity_types_;
    const py::object threshold_;
    const py::object synonyms_df_;
    const py::object use_semantic_matching_;
    const py::object schema_entity_attributes_;

    py::object name_ = py::str(BLANK);
    py::object label_ = py::str(BLANK);
    py::object match_probability_ = py::int_(0);
    py::object value_to_inject_ = py::none();
    py::object selected_rows_ = f::empty_frame();
};

// Exact synonym: cheapest and most certain, so it decides with probability 0
// (nothing was scored).
void EntityTypeSearch::match_exact_synonym() {
    // Only entity_type rows, along with untyped rows, which the look-up admits for every type,
    // count here.
    py::list include_entity_type;
    include_entity_type.append("entity_type");
    name_ = sm::late::determine_schema_name_by_synonym(py::str(BLANK), SO_name_,
        "include_keyword_types"_a = include_entity_type, "synonyms_df"_a = synonyms_df_);
    // A synonym carries no label, so the label repeats the name.
    label_ = name_;
    // A found name may come from an attribute-value row; the row with that term, spelled as
    // SO_name, gives the value to filter by.
    if (!is_blank_marker(name_)) value_to_inject_ = attribute_value_of(synonyms_df_, name_, SO_name_);
}

void EntityTypeSearch::match_fuzzy_synonym() {
    // With no synonyms table, or an empty one, this tier changes nothing.
    if (synonyms_df_.is_none() || py::len(synonyms_df_) == 0) return;
    // Through the conversion's index the rows stay positions of the table;
    // otherwise they are selected with masks.
    std::optional<row_positions> typed = entity_type_synonym_positions(synonyms_df_);
    // From here on exactly one of typed and synonym_rows is set; adopt_deciding_synonym_row reads
    // whichever one is set.
    py::object synonym_rows = typed ? py::object() : entity_type_synonym_rows(synonyms_df_);
    if (typed ? typed->empty() : f::is_empty(synonym_rows)) return;
    py::list candidates;
    if (typed) {
        column_index* synonyms = TableIndexScope::of(synonyms_df_, "synonym");
        for (Py_ssize_t row : *typed) candidates.append(synonyms->listed(row));
    } else {
        candidates = f::cells(synonym_rows, "synonym");
    }
    // Every entity-type synonym is scored against the term; below the threshold nothing changes.
    TextMatch found = sm::late::best_text_match(SO_name_, candidates, threshold_);
    if (!zv::truthy(found.match_found)) return;
    py::object best_candidate = found.best_match_text;
    adopt_deciding_synonym_row(typed, synonym_rows, best_candidate);
    label_ = name_;
    // Python's round with no digits turns a fractional score into a whole number.
    match_probability_ = zv::lib::builtin_round()(found.match_probability);
    log(2, "");
    log(2, "Found fuzzy synonym match:", SO_name_, "with synonym:", best_candidate, "-> entity type:", name_,
        "with deterimined_match_probability:", match_probability_);
    log(2, "");
}

// The first entity-type row with the best synonym names the type, and carries
// the attribute value to filter by when it stands for one.
void EntityTypeSearch::adopt_deciding_synonym_row(const std::optional<row_positions>& typed, py::object synonym_rows,
                                                  py::handle best_candidate) {
    // A best candidate that is not text has no key; the typed positions are then turned into rows,
    // and the mask path below decides.
    std::optional<std::string> best_key = typed ? text_key(best_candidate) : std::nullopt;
    if (typed && !best_key) synonym_rows = rows_at(synonyms_df_, *typed);
    if (best_key) {
        // The candidates came from these typed rows; front takes the first typed row that spells
        // the best candidate exactly, without lower-casing.
        const Py_ssize_t row =
            intersect(*typed, TableIndexScope::of(synonyms_df_, "synonym")->equal(*best_key)).front();
        name_ = TableIndexScope::of(synonyms_df_, "term")->cell(row);
        if (f::has_column(synonyms_df_, "source_attribute") &&
            !f::is_missing(TableIndexScope::of(synonyms_df_, "source_attribute")->cell(row))) {
            value_to_inject_ = TableIndexScope::of(synonyms_df_, "synonym")->cell(row);
        }
        return;
    }
    // Mask path: the first entity-type row whose synonym equals the best candidate.
    py::object deciding = f::rows_equal(synonym_rows, "synonym", best_candidate);
    name_ = f::first_cell(deciding, "term");
    if (f::has_column(deciding, "source_attribute") && !f::is_missing(f::first_cell(deciding, "source_attribute"))) {
        value_to_inject_ = f::first_cell(deciding, "synonym");
    }
}

void EntityTypeSearch::match_name_or_label() {
    const auto& types = schema_entity_types_;
    py::list names = f::cells(types, "ENTITY_TYPE_NAME");
    py::list labels = f::cells(types, "ENTITY_TYPE_NAME_LOCALE");
    // Exact tier over names and labels together; its probability is kept even on a miss and is
    // then replaced by the word-by-word one.
    TextMatch found = sm::late::best_text_match(SO_name_, names + labels, threshold_);
    match_probability_ = found.match_probability;
    if (zv::truthy(found.match_found)) {
        // A hit selects every row whose name or label equals the best text.
        selected_rows_ =
            f::rows_equal_either(types, "ENTITY_TYPE_NAME", "ENTITY_TYPE_NAME_LOCALE", found.best_match_text);
        return;
    }
    NameOrLabelMatch word_match =
        sm::late::best_word_by_word_name_or_label_match(SO_name_, names, labels, threshold_);
    match_probability_ = word_match.match_probability;
    py::object matched_text = word_match.matched_text;
    // Only a positive word-by-word score selects rows; matched_label tells which column the
    // matched text came from.
    if (match_probability_ > py::int_(0)) {
        const char* matched_column =
            zv::truthy(word_match.matched_label) ? "ENTITY_TYPE_NAME_LOCALE" : "ENTITY_TYPE_NAME";
        selected_rows_ = f::rows_equal(types, matched_column, matched_text);
    }
    log(2, "");
    log(2, "Found vq_words_within_other_words_percentage similarity:", SO_name_, "with:", matched_text,
        "with deterimined_match_probability:", match_probability_);
    log(2, selected_rows_);
    log(2, "");
}

// The host is asked in this order, and only as far as needed: the matcher may
// be costly, and a term that spells an attribute must not be turned into an
// entity type by meaning.
void EntityTypeSearch::match_by_meaning() {
    // Rows already selected end the tier before the host is asked anything.
    if (!f::is_empty(selected_rows_) || !zv::truthy(use_semantic_matching_) ||
        !zv::truthy(call("semantic_matching_is_enabled")) ||
        zv::truthy(call("term_names_a_schema_attribute", SO_name_, schema_entity_attributes_)))
        return;
    py::object matches = call("find_semantic_entity_type_matches", SO_name_, schema_entity_types_, synonyms_df_);
    if (py::len(matches) == 0) return;
    // Each match is a sequence with the entity type name at 0 and the probability at 2; only the
    // first is used, and it selects rows by name.
    py::object best = matches[py::int_(0)];
    match_probability_ = best[py::int_(2)];
    selected_rows_ = f::rows_equal(schema_entity_types_, "ENTITY_TYPE_NAME", best[py::int_(0)]);
    log(2, "");
    log(2, "Found semantic similarity match for:", SO_name_, "with:", best[py::int_(0)],
        "with deterimined_match_probability:", match_probability_);
    log(2, "");
}

py::object EntityTypeSearch::modifiers_with_injected_value(py::handle SO_modifiers) const {
    // With no value, the caller's modifiers object itself is returned; otherwise a new list is
    // built, and the caller's list is left as it was.
    if (value_to_inject_.is_none()) return py::reinterpret_borrow<py::object>(SO_modifiers);
    py::list extended;
    for (py::handle group : SO_modifiers) extended.append(group);
    py::list injected;
    injected.append(value_to_inject_);
    // Example: modifiers [["red"]] and value "Fiction" give [["red"], ["Fiction"]].
    extended.append(injected);
    return extended;
}

SOEntityType EntityTypeSearch::run(py::handle SO_modifiers, py::handle SO_type,
                                   py::handle attribute_value_source_term) {
    // The exact synonym tier always runs; the other tiers need a blank name and an entity-types
    // table, so without that table only an exact synonym can name the type.
    match_exact_synonym();
    if (is_blank_marker(name_) && !schema_entity_types_.is_none()) {
        log(1);
        log(1, "SO_element Subject:", SO_name_, "->", f::lower(SO_name_));
        log(1);
        match_fuzzy_synonym();
        if (is_blank_marker(name_)) {
            match_name_or_label();
            match_by_meaning();
            // Only the name-or-label and meaning tiers fill selected_rows_, and their first row
            // gives name and label; otherwise the name stays blank and the label follows it.
            if (!f::is_empty(selected_rows_)) {
                name_ = f::first_cell(selected_rows_, "ENTITY_TYPE_NAME");
                label_ = f::first_cell(selected_rows_, "ENTITY_TYPE_NAME_LOCALE");
            } else {
                label_ = name_;
            }
        }
    }

    // A caller that already turned the sentence's term into a name through a
    // synonym still gets the filter that an attribute-value synonym carries.
    if (value_to_inject_.is_none() && !attribute_value_source_term.is_none() &&
        zv::truthy(attribute_value_source_term) && !is_blank_marker(name_)) {
        value_to_inject_ = attribute_value_of(synonyms_df_, name_, attribute_value_source_term);
    }

    // SO_type must be the string "Subject"; every other value, None included, builds an object
    // element.
    const char* class_name = (zv::is_str(SO_type) && zv::eq(SO_type, py::str("Subject")))
                                 ? "schema_subject_entity_type_class"
                                 : "schema_object_entity_type_class";
    // The upper-cased name becomes the element's variable name.
    py::object element = call(class_name, "schema_entity_type_name"_a = name_,
                              "schema_entity_type_var_name"_a = name_.attr("upper")(),
                              "schema_entity_type_label"_a = label_,
                              "schema_entity_type_modifiers"_a = modifiers_with_injected_value(SO_modifiers),
                              "match_probability"_a = match_probability_, "svo_name"_a = SO_name_);

    log(1, ".    schema_entity_type_names_df for SO_name:", SO_name_, std::string(40, '_'));
    log(1, selected_rows_);
    log(1, std::string(63, '_'));
    // The probability is 0 for an exact synonym, the rounded score for a fuzzy one, and otherwise
    // the score of the last tier that set it.
    return {element, match_probability_};
}

}  // namespace

SOEntityType determine_SO_entity_type_in_schema(py::object SO_name, py::object SO_modifiers,
                                                py::object schema_entity_types, py::object SO_type,
                                                py::object match_probability_threshold, py::object synonyms_df,
                                                py::object use_semantic_matching,
                                                py::object attribute_value_source_term,
                                                py::object schema_entity_attributes) {
    // One search object per call, so the result fields always start blank.
    EntityTypeSearch search(SO_name, schema_entity_types, match_probability_threshold, synonyms_df,
                            use_semantic_matching, schema_entity_attributes);
    return search.run(SO_modifiers, SO_type, attribute_value_source_term);
}

void bind_synonym_lookup(py::module_& m) {
    // Defaults: only entity_type rows, and no table, in which case the first argument is returned
    // as given.
    m.def("determine_schema_name_by_synonym", &determine_schema_name_by_synonym,
          py::arg("possible_schema_object_name"), py::arg("object_name"),
          py::arg("include_keyword_types") = zv::str_list({"entity_type"}), py::arg("synonyms_df") = py::none());
}

void bind_entity_type_resolution(py::module_& m) {
    // Defaults: no semantic matching, no source term, no attribute table.
    m.def("determine_SO_entity_type_in_schema", &determine_SO_entity_type_in_schema, py::arg("SO_name"),
          py::arg("SO_modifiers"), py::arg("schema_entity_types"), py::arg("SO_type"),
          py::arg("match_probability_threshold"), py::arg("synonyms_df"), py::arg("use_semantic_matching") = false,
          py::arg("attribute_value_source_term") = py::none(), py::arg("schema_entity_attributes") = py::none());
}

}  // namespace sm
