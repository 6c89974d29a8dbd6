/*
 * Finds which schema attributes a sentence term names and turns them into attribute records that
 * carry the term's modifier words. AttributeDetermination holds the arguments and the search
 * state. Its run collects the term's modifier groups. When the attribute table has rows, it then
 * gathers the entity types named so far, searches candidate rows tier by tier, builds records from
 * the winning rows, keeps one record and appends the leftover words as modifiers. Each tier first
 * reduces the term (leading label words, attribute synonyms, aggregate words) and then matches it
 * exactly or by text similarity. A tier replaces the answer only with a strictly higher
 * probability. Row selections use TableIndexScope column indexes where these are available and
 * pandas masks otherwise, and bind_attribute_determination exposes the free entry point to Python
 * with its defaults.
 */
#include "attribute_determination.hpp"

#include "frames.hpp"
#include "sentence_mapper/module.hpp"
#include "sentence_mapper/model_and_matching/keywords.hpp"
#include "sentence_mapper/model_and_matching/text_matching.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace sm {
namespace {

using namespace pybind11::literals;
namespace f = frames;

// Separator line for the log blocks.
const std::string RULE(91, '_');


// Only a str equal to the text passes; None or a number never does.
bool is_text(py::handle value, const char* text) { return zv::is_str(value) && zv::eq(value, py::str(text)); }

// "" and " " both mean that no keyword was found.
bool names_a_keyword(py::handle keywords) { return !is_text(keywords, "") && !is_text(keywords, " "); }

// A name given: neither the empty text nor the blank marker.
bool is_named(py::handle name) { return !is_text(name, "") && !is_text(name, " "); }

// Splits on runs of whitespace, so "a  b" gives two words and a blank text gives none.
py::list split_words(py::handle text) { return text.attr("split")(); }

py::object join_words(py::handle words) { return py::str(" ").attr("join")(words); }

// Cells of a selection, each as text, in row order.
py::list text_cells(py::handle table, const char* name) {
    // str() is applied to each cell, so a non-text cell comes out as its Python text form.
    py::list out;
    for (py::handle cell : f::cells(table, name)) out.append(py::str(cell));
    return out;
}

// Rows whose text cell, lower-cased, equals `lowered`; other cells never match.
py::object lower_equals_mask(py::handle table, const char* name, py::handle lowered) {
    return f::mask_where(table, name, [&](py::handle cell) {
        return zv::is_str(cell) && zv::eq(f::lower(cell), lowered);
    });
}

// Rows whose text cell of either column, lower-cased, equals `lowered`.
py::object rows_lower_equal_either(py::handle table, const char* a, const char* b, py::handle lowered) {
    // The indexed path needs a text key and position lists from both columns; their union selects
    // the rows. When any piece is missing, both columns are scanned with lower_equals_mask
    // instead.
    if (std::optional<std::string> key = text_key(lowered)) {
        if (column_index* first = TableIndexScope::of(table, a)) {
            const row_positions* in_first = first->text_equal_lowered(*key);
            const row_positions* in_second =
                in_first ? TableIndexScope::of(table, b)->text_equal_lowered(*key) : nullptr;
            if (in_second != nullptr) return rows_at(table, unite(*in_first, *in_second));
        }
    }
    return f::rows(table, f::either(lower_equals_mask(table, a, lowered), lower_equals_mask(table, b, lowered)));
}

}  // namespace

// Defaults: " " as the no-attribute name, probability 0, an empty frame, and one empty modifier
// group, which is kept when the sub-sentence gives none.
AttributeDetermination::AttributeDetermination(AttributeDeterminationArguments arguments)
    : AttributeDeterminationArguments(std::move(arguments)),
      schema_attribute_name(py::str(" ")),
      match_probability(py::int_(0)),
      attributes_df(f::empty_frame()),
      best_match_probability(py::int_(0)) {
    py::list one_empty_group;
    one_empty_group.append(py::list());
    SVO_attribute_modifiers_lists = one_empty_group;
}

// "Sales_Region " becomes "sales region", so labels written with underscores or with spaces
// compare equal.
py::str AttributeDetermination::normalize_attribute_label(py::handle attribute_label) {
    return py::str(attribute_label).attr("replace")("_", " ").attr("strip")().attr("lower")();
}

// Both candidate searches close by logging what they found for the term.
FoundAttributes AttributeDetermination::found_attributes(py::handle given_attribute_name,
                                                         py::object attribute_names_df, py::object probability) const {
    log(2, "");
    log(2, RULE);
    log(2, py::str("attribute_names_df determined for <") + f::lower(given_attribute_name) + py::str("> : "));
    log(2, attribute_names_df);
    log(2, "match_probability:", probability);
    log(2, RULE);
    log(2, "");
    return {std::move(attribute_names_df), std::move(probability)};
}

FoundAttributes AttributeDetermination::find_attributes_from_possible_attributes(
    py::object possible_attribute_names_df, py::object given_attribute_name, py::object attribute_probability_factor,
    py::object max_len_for_word_by_word_similarity_matching) {
    const auto& candidates = possible_attribute_names_df;
    py::object attribute_names_df = f::empty_frame();
    py::object probability = py::int_(0);

    // An empty term returns an empty frame with probability 0. " " is searched like any other
    // term.
    if (!is_text(given_attribute_name, "")) {
        if (zv::truthy(find_exact_attribute_name)) {
            py::object term = f::lower(given_attribute_name);
            // Exact mode compares the lower-cased name and locale label cells with the lower-cased
            // term.
            attribute_names_df = rows_lower_equal_either(candidates, "ENTITY_ATTR_NAME", "ENTITY_ATTR_NAME_LOCALE", term);
            // A fixed score for an exact name: a later tier cannot beat it, so
            // the first tier that holds the name keeps its rows.
            if (!f::is_empty(attribute_names_df)) probability = py::int_(100);
        } else {
            // Division by the factor: a factor of 0 raises ZeroDivisionError as in Python.
            py::object threshold = match_probability_threshold / attribute_probability_factor;
            bool match_found = false;
            if (!f::is_empty(candidates)) {
                py::list names = f::cells(candidates, "ENTITY_ATTR_NAME");
                py::list labels = f::cells(candidates, "ENTITY_ATTR_NAME_LOCALE");
                // One search runs over the names followed by the labels. The rows selected are
                // those where either column equals the best text.
                TextMatch found = sm::late::best_text_match(given_attribute_name, names + labels, threshold);
                match_found = zv::truthy(found.match_found);
                probability = found.match_probability * attribute_probability_factor;
                if (match_found) {
                    py::object best = found.best_match_text;
                    attribute_names_df =
                        f::rows_equal_either(candidates, "ENTITY_ATTR_NAME", "ENTITY_ATTR_NAME_LOCALE", best);
                }
            }
            // Word-by-word matching runs only when the single best match failed and there are at
            // most max_len candidate rows, and it restarts from probability 0. An empty candidate
            // frame loops zero times and returns an empty frame.
            if (!match_found &&
                py::int_(py::len(candidates)) <= max_len_for_word_by_word_similarity_matching) {
                probability = py::int_(0);
                py::object matched = py::str(" ");
                py::list names = f::cells(candidates, "ENTITY_ATTR_NAME");
                py::list labels = f::cells(candidates, "ENTITY_ATTR_NAME_LOCALE");
                for (size_t i = 0; i < py::len(names); ++i) {
                    py::object name = names[i];
                    py::object name_probability =
                        sm::late::vq_words_within_other_words_percentage(given_attribute_name, name, threshold,
                            zv::omitted(py::bool_(true)), zv::omitted(py::bool_(true))) *
                        attribute_probability_factor;
                    // A row's name replaces the answer only with a strictly higher score.
                    if (name_probability > probability) {
                        probability = name_probability;
                        matched = name;
                        attribute_names_df = f::rows_equal(candidates, "ENTITY_ATTR_NAME", name);
                    }
                    py::object label = labels[i];
                    py::object label_probability =
                        sm::late::vq_words_within_other_words_percentage(given_attribute_name, label, threshold,
                            zv::omitted(py::bool_(true)), zv::omitted(py::bool_(true))) *
                        attribute_probability_factor;
                    // A label must beat both the answer so far and its own row's name. Its score
                    // is rounded; the name's score is not.
                    if (label_probability > probability && label_probability > name_probability) {
                        probability = zv::lib::builtin_round()(label_probability);
                        matched = label;
                        attribute_names_df =
                            f::rows_equal(candidates, "ENTITY_ATTR_NAME_LOCALE", label);
                    }
                }
                log(2, "");
                log(2, "Found word by word similarity best match for:", given_attribute_name, "with:", matched,
                    "with match_probability:", probability);
                log(2, attribute_names_df);
                log(2, "");
            }
        }
    }

    return found_attributes(given_attribute_name, attribute_names_df, probability);
}

FoundAttributes AttributeDetermination::determine_attributes_from_possible_attributes(
    py::object possible_attribute_names_df, py::object given_attribute_name, py::object attribute_probability_factor) {
    const auto& candidates = possible_attribute_names_df;
    py::object attribute_names_df = f::empty_frame();
    py::object probability = py::int_(0);
    // Row limit for word-by-word matching in every search this function makes.
    py::object max_len = py::int_(200);

    if (!f::is_empty(candidates)) {
        // A term whose leading words name an attribute carries its value in
        // the trailing words ("region north"): search the name alone.
        py::list attribute_name_words = split_words(given_attribute_name);
        // Reduction applies only when the whole term, normalized, is not itself a label. For
        // example, "region north" with a label "region" is searched as "region", and "north" is
        // left for the modifier words.
        if (py::len(attribute_name_words) >= 2) {
            py::set labels_normalized;
            for (const char* column : {"ENTITY_ATTR_NAME", "ENTITY_ATTR_NAME_LOCALE"}) {
                for (py::handle cell : f::cells(candidates, column)) labels_normalized.add(normalize_attribute_label(cell));
            }
            if (!labels_normalized.contains(normalize_attribute_label(given_attribute_name))) {
                // The longest leading sub-phrase is tried first: for four words, three, then two,
                // then one. The first sub-phrase that is a label is kept.
                for (size_t count = py::len(attribute_name_words) - 1; count >= 1; --count) {
                    py::object leading_sub_phrase = join_words(attribute_name_words[py::slice(0, count, 1)]);
                    if (labels_normalized.contains(normalize_attribute_label(leading_sub_phrase))) {
                        log(2, py::str("🔧 ATTR_NAME_REDUCTION reduced attribute_name from <") + given_attribute_name +
                                   py::str("> to its leading exact attribute-label match <") + leading_sub_phrase +
                                   py::str("> (trailing words are the value, kept as the attribute modifier)."));
                        given_attribute_name = leading_sub_phrase;
                        break;
                    }
                }
            }
        }

        // An attribute synonym replaces the term and is searched. If no synonym is found, or its
        // search selects no rows, the aggregate step below tries again.
        IdentifiedKeywords synonym = sm::late::identify_keywords("from_lang"_a = locale,
            "text_to_identify_keywords_in"_a = f::lower(given_attribute_name), zv::omitted(py::int_(85)),
            zv::omitted(py::bool_(false)), "include_keyword_types"_a = zv::str_list({"attribute"}),
            "synonyms_df"_a = synonyms_df);
        if (names_a_keyword(synonym.keywords_text)) {
            given_attribute_name = synonym.keywords_text;
            FoundAttributes found =
                find_attributes_from_possible_attributes(candidates, given_attribute_name, attribute_probability_factor, max_len);
            attribute_names_df = found.attribute_names_df;
            probability = found.match_probability;
        }

        // This step works on the term as the synonym step left it, which may have been replaced.
        if (f::is_empty(attribute_names_df)) {
            IdentifiedKeywords aggregate = sm::late::identify_keywords("from_lang"_a = locale,
                "text_to_identify_keywords_in"_a = f::lower(given_attribute_name), zv::omitted(py::int_(85)),
                zv::omitted(py::bool_(false)), "include_keyword_types"_a = zv::str_list({"attribute_aggregate_modifier"}),
                "synonyms_df"_a = synonyms_df);
            bool search = true;
            // Aggregate words are dropped and the rest of the term is searched. A term made only
            // of aggregate words is not searched and keeps an empty result. When no aggregate word
            // is found, the term is searched as it is.
            if (names_a_keyword(aggregate.keywords_text)) {
                py::object non_keywords = aggregate.non_keywords;
                if (py::len(non_keywords) > 0) {
                    given_attribute_name = join_words(non_keywords);
                } else {
                    search = false;  // the term is an aggregate word only
                }
            }
            if (search) {
                FoundAttributes found = find_attributes_from_possible_attributes(candidates, given_attribute_name,
                                                                           attribute_probability_factor, max_len);
                attribute_names_df = found.attribute_names_df;
                probability = found.match_probability;
            }
        }
    }

    // The term as finally reduced is logged along with the rows.
    return found_attributes(given_attribute_name, attribute_names_df, probability);
}

void AttributeDetermination::collect_modifier_groups() {
    // With no sub-sentence, whether None or False, the default single empty group is kept.
    if (SVO_sub_sentence.is_none() || SVO_sub_sentence.ptr() == Py_False) return;
    py::object groups_of_terms;
    if (is_text(identify_attribute_as_subject_or_object, "Subject")) {
        groups_of_terms = SVO_sub_sentence.attr("subject_modifiers");
    } else if (is_text(identify_attribute_as_subject_or_object, "Object")) {
        groups_of_terms = SVO_sub_sentence.attr("object_modifiers");
    } else {
        return;
    }
    // A sequence past the end of the groups also keeps the default; for example, seq 2 with two
    // groups does. A group list in range is taken as it is, not copied.
    if (py::int_(py::len(groups_of_terms)) > object_element_seq) {
        SVO_attribute_modifiers_lists = groups_of_terms[object_element_seq];
    }
}

void AttributeDetermination::collect_entities_so_far() {
    py::list names;
    // Names of the subjects and then the objects, made unique by vq_unique_list. The list is empty
    // when both inputs are empty.
    if (zv::truthy(schema_subjects_so_far_in_sentence) || zv::truthy(schema_objects_so_far_in_sentence)) {
        for (py::handle subject : schema_subjects_so_far_in_sentence) names.append(subject.attr("schema_entity_type_name"));
        for (py::handle object : schema_objects_so_far_in_sentence) names.append(object.attr("schema_entity_type_name"));
    }
    schema_entities_so_far_in_sentence = call("vq_unique_list", names);
    log(1, "Find attributes for ", attribute_name, " in these schema_entities_so_far_in_sentence",
        schema_entities_so_far_in_sentence);
}

// Rows of the type filter: only exactly ["*"] admits every type; a "*"
// inside a longer list is an ordinary type name.
py::object AttributeDetermination::passes_type_filter(py::handle table) const {
    // An all-true series on the table's own index, so it aligns with the table when combined with
    // other masks.
    py::object mask = zv::lib::series()(true, "index"_a = table.attr("index"), "dtype"_a = zv::lib::builtin_bool());
    if (zv::eq(attribute_types, zv::str_list({"*"}))) return mask;
    return f::is_in(table, "ATTRIBUTE_TYPE_NAME", attribute_types);
}

py::object AttributeDetermination::rows_of_entity_types(py::handle names) const {
    const auto& table = schema_entity_attributes;
    // Indexed path: rows whose type name or locale label is among the names, intersected with the
    // rows of the allowed attribute types unless the filter is ["*"]. A missing index at any step
    // falls back to the masks below.
    if (column_index* entity_types = TableIndexScope::of(table, "ENTITY_TYPE_NAME")) {
        std::optional<row_positions> named = entity_types->equal_any(names);
        std::optional<row_positions> labelled =
            named ? TableIndexScope::of(table, "ENTITY_TYPE_NAME_LOCALE")->equal_any(names) : std::nullopt;
        if (labelled) {
            std::optional<row_positions> selected = unite(*named, *labelled);
            if (!zv::eq(attribute_types, zv::str_list({"*"}))) {
                std::optional<row_positions> typed =
                    TableIndexScope::of(table, "ATTRIBUTE_TYPE_NAME")->equal_any(attribute_types);
                selected = typed ? std::optional(intersect(*selected, *typed)) : std::nullopt;
            }
            if (selected) return rows_at(table, *selected);
        }
    }
    py::object mask = f::either(f::is_in(table, "ENTITY_TYPE_NAME", names),
                                f::is_in(table, "ENTITY_TYPE_NAME_LOCALE", names));
    return f::rows(table, f::both(mask, passes_type_filter(table)));
}

// Only a strictly greater probability replaces the answer: ties keep the
// earlier, more specific tier.
bool AttributeDetermination::take(py::handle potential_attributes_df, py::handle probability) {
    if (!(py::reinterpret_borrow<py::object>(probability) > best_match_probability)) return false;
    best_match_probability = py::reinterpret_borrow<py::object>(probability);
    attributes_df = py::reinterpret_borrow<py::object>(potential_attributes_df);
    return true;
}

void AttributeDetermination::search_tiers() {
    // Earlier tiers pass this factor, which both lowers their match threshold and raises their
    // scores. For the same text they therefore win over the whole-schema tier, which passes 1.0.
    const auto& factor = attribute_found_in_schema_entities_so_far_probability_factor;
    const auto& table = schema_entity_attributes;

    // Subject tier.
    py::object possible_attributes_df = f::empty_frame();
    // Without a named subject, this tier searches an empty frame and scores 0, so take leaves the
    // answer unchanged.
    if (is_named(schema_subject_name)) {
        py::list subject;
        subject.append(schema_subject_name);
        possible_attributes_df = rows_of_entity_types(subject);
    }
    FoundAttributes answer =
        determine_attributes_from_possible_attributes(possible_attributes_df, attribute_name, factor);
    // For example, a subject tier scoring 90 followed by a so-far tier scoring 90 keeps the
    // subject tier's rows.
    take(answer.attribute_names_df, answer.match_probability);

    // Entity types found so far; among them the latest one named wins.
    py::object so_far_rows = rows_of_entity_types(schema_entities_so_far_in_sentence);
    answer = determine_attributes_from_possible_attributes(so_far_rows, attribute_name, factor);
    if (take(answer.attribute_names_df, answer.match_probability) && !f::is_empty(attributes_df)) {
        py::object potential_attributes_df = answer.attribute_names_df;
        // The loop walks from the end. With so-far types [customer, order] that both hold a "date"
        // attribute, the order rows are kept. When no so-far type has rows in the answer, the
        // whole answer stays.
        for (size_t i = py::len(schema_entities_so_far_in_sentence); i-- > 0;) {
            py::object prioritized_attributes_df =
                f::rows_equal(potential_attributes_df, "ENTITY_TYPE_NAME", schema_entities_so_far_in_sentence[i]);
            if (!f::is_empty(prioritized_attributes_df)) {
                attributes_df = prioritized_attributes_df;
                break;
            }
        }
    }

    // The sub-sentence's subject words, in the same candidate rows.
    if (!SVO_sub_sentence.is_none() && SVO_sub_sentence.ptr() != Py_False) {
        // The loop stops at the first subject word whose search selects rows, even when that score
        // did not beat the answer.
        for (py::handle subject_term : SVO_sub_sentence.attr("subjects")) {
            answer = determine_attributes_from_possible_attributes(
                so_far_rows, py::reinterpret_borrow<py::object>(subject_term), factor);
            take(answer.attribute_names_df, answer.match_probability);
            if (py::len(answer.attribute_names_df) > 0) break;
        }
    }

    // Whole schema: no factor, the term is not favoured here.
    if (f::is_empty(attributes_df)) {
        // Every row passes ["*"]: within a conversion that selection is made
        // once, and so are the indexes read from it.
        py::object all_rows;
        if (zv::eq(attribute_types, zv::str_list({"*"}))) {
            all_rows = TableIndexScope::derived(table, "rows of every attribute type",
                                                [&] { return f::rows(table, passes_type_filter(table)); });
        }
        // Without a scope, or for any other type filter, the rows are selected anew on each call.
        if (!all_rows) all_rows = f::rows(table, passes_type_filter(table));
        answer = determine_attributes_from_possible_attributes(all_rows, attribute_name, py::float_(1.0));
        take(answer.attribute_names_df, answer.match_probability);
    }

    // By meaning, scoped to the entity types of the sentence.
    if (f::is_empty(attributes_df) && zv::truthy(use_semantic_matching) &&
        zv::truthy(call("semantic_matching_is_enabled"))) {
        py::list scoped_entity_names;
        for (py::handle name : schema_entities_so_far_in_sentence) scoped_entity_names.append(name);
        if (is_named(schema_subject_name)) scoped_entity_names.append(schema_subject_name);
        if (py::len(scoped_entity_names) > 0) {
            // The scope is the so-far types plus the subject; with neither there is nothing to
            // search.
            py::object scoped_attributes_df = rows_of_entity_types(scoped_entity_names);
            py::object semantic_matches =
                call("find_semantic_attribute_matches", attribute_name, scoped_attributes_df, synonyms_df);
            if (py::len(semantic_matches) > 0) {
                // The first match is read as a pair of row label and probability. The probability
                // is set directly, not through take, and the row is selected by label as a one-row
                // frame.
                py::object best = semantic_matches[py::int_(0)];
                py::object semantic_row_label = best[py::int_(0)];
                best_match_probability = best[py::int_(1)];
                py::list label;
                label.append(semantic_row_label);
                attributes_df = scoped_attributes_df.attr("loc")[label];
                log(2, "Found semantic similarity match for attribute:", attribute_name, "with:",
                    f::first_cell(attributes_df, "ENTITY_ATTR_NAME"), "with match_probability:",
                    best_match_probability);
            }
        }
    }
}

void AttributeDetermination::make_records() {
    // The probability is copied before the empty check, so it is reported whether or not rows were
    // selected.
    match_probability = best_match_probability;
    if (f::is_empty(attributes_df)) return;
    py::list entity_type_names = text_cells(attributes_df, "ENTITY_TYPE_NAME");
    py::list names = text_cells(attributes_df, "ENTITY_ATTR_NAME");
    py::list labels = text_cells(attributes_df, "ENTITY_ATTR_NAME_LOCALE");
    // One record is made per selected row, so a name shared by several entity types gives one
    // record per owner.
    for (size_t i = 0; i < py::len(names); ++i) {
        py::object entity_type_name = entity_type_names[i];
        py::object name = names[i];
        // Own outer list, shared groups: words later added to a group show in
        // the term's groups as well.
        py::list modifiers;
        for (py::handle group : SVO_attribute_modifiers_lists) modifiers.append(group);
        // Owner "customer" with attribute "city" gives the variable name "CUSTOMER_CITY" and the
        // subject variable "CUSTOMER". Each record carries the best probability and the term as
        // svo_name.
        schema_attributes.append(call(
            "schema_attribute_class", "schema_attribute_name"_a = name,
            "schema_attribute_var_name"_a = entity_type_name.attr("upper")() + py::str("_") + name.attr("upper")(),
            "schema_attribute_label"_a = py::object(labels[i]), "schema_attribute_subject_name"_a = entity_type_name,
            "schema_attribute_subject_var_name"_a = entity_type_name.attr("upper")(),
            "schema_attribute_modifiers"_a = modifiers, "match_probability"_a = best_match_probability,
            "svo_name"_a = attribute_name));
        // Ends holding the last row's name.
        schema_attribute_name = name;
    }
}

void AttributeDetermination::choose_one_record() {
    const long count = static_cast<long>(py::len(schema_attributes));
    if (count == 0) return;
    // The position is capped at the last record, and a negative position counts from the end,
    // stopping at the first. Of three records, 5 picks index 2, -1 picks index 2 and -5 picks
    // index 0.
    long position = std::min(count - 1, schema_attribute_max_row_to_select.cast<long>());
    if (position < 0) position = std::max(0L, count + position);  // from the end, as Python indexes
    py::list kept;
    kept.append(schema_attributes[static_cast<size_t>(position)]);
    schema_attributes = kept;
}

// A word missing from the returned non-keywords was recognized as an aggregate, comparison or
// conjunction keyword.
py::object AttributeDetermination::attribute_search_keywords(py::handle word) const {
    IdentifiedKeywords answer = sm::late::identify_keywords(locale, word, zv::omitted(py::int_(85)), zv::omitted(py::bool_(false)), "include_keyword_types"_a = zv::str_list({"attribute_aggregate_modifier", "comparison_operand",
                                                                  "conjunction_operand"}), "synonyms_df"_a = synonyms_df);
    return answer.non_keywords;
}

// Words of the term that are not the attribute's own name become modifiers:
// keywords always, value words only when the term also names the attribute.
void AttributeDetermination::add_modifier_words() {
    if (py::len(schema_attributes) == 0) return;
    py::object record = schema_attributes[0];
    py::object name = record.attr("schema_attribute_name");
    py::object label = record.attr("schema_attribute_label");
    py::object subject_name = record.attr("schema_attribute_subject_name");

    // Term words that are not among the attribute name's words are the candidates; words of the
    // name never become modifiers.
    py::list term_words = split_words(attribute_name);
    py::list name_words = split_words(name);
    py::list possible_keywords_as_modifiers;
    for (py::handle word : term_words) {
        if (!name_words.contains(word)) possible_keywords_as_modifiers.append(word);
    }

    // detect is asked for a delimiter within the name. The name is split on it, or kept whole when
    // detect returns None.
    py::object attribute_name_delimiter = py::len(name) > 0 ? call("detect", name) : py::none();
    py::list attribute_name_words_list;
    if (!attribute_name_delimiter.is_none()) {
        attribute_name_words_list = name.attr("split")(attribute_name_delimiter);
    } else {
        attribute_name_words_list.append(name);
    }

    py::list keywords_as_modifiers;
    for (py::handle word : possible_keywords_as_modifiers) {
        py::object non_keywords = attribute_search_keywords(word);
        // Keywords become modifiers unless they are pieces of the attribute's name.
        if (!non_keywords.contains(word) && !attribute_name_words_list.contains(word)) keywords_as_modifiers.append(word);
    }

    // Words that belong to the attribute or to any entity type, all lower-cased: the name's pieces
    // and words, its label's words, its owner, and every entity type's name and label words.
    py::set attribute_self_tokens;
    for (py::handle word : attribute_name_words_list) attribute_self_tokens.add(f::lower(word));
    for (py::handle word : name_words) attribute_self_tokens.add(f::lower(word));
    if (py::len(label) > 0) {
        for (py::handle word : split_words(label)) attribute_self_tokens.add(f::lower(word));
    }
    if (py::len(subject_name) > 0) attribute_self_tokens.add(f::lower(subject_name));
    if (!schema_entity_attributes.is_none() && py::len(schema_entity_attributes) > 0) {
        // The words of every entity type's name and label depend on the
        // table alone: within a conversion they are gathered once.
        auto entity_type_words = [this] {
            py::set words;
            for (py::handle value :
                 f::column(schema_entity_attributes, "ENTITY_TYPE_NAME").attr("dropna")().attr("unique")()) {
                words.add(f::lower(py::str(value)));
            }
            for (py::handle value :
                 f::column(schema_entity_attributes, "ENTITY_TYPE_NAME_LOCALE").attr("dropna")().attr("unique")()) {
                for (py::handle word : split_words(py::str(value))) words.add(f::lower(word));
            }
            return py::object(std::move(words));
        };
        py::object words = TableIndexScope::derived(schema_entity_attributes, "entity type words", entity_type_words);
        // Without a scope, the words are gathered directly on each call.
        if (!words) words = entity_type_words();
        attribute_self_tokens.attr("update")(words);
    }

    bool attribute_self_token_present = false;
    for (py::handle word : term_words) {
        if (attribute_self_tokens.contains(f::lower(word))) {
            attribute_self_token_present = true;
            break;
        }
    }

    // Value words count only when the term also names the attribute or an entity type. For
    // "customer city london" with attribute "city" of "customer", "london" is added and "customer"
    // is not.
    if (attribute_self_token_present) {
        for (py::handle word : possible_keywords_as_modifiers) {
            if (attribute_self_tokens.contains(f::lower(word))) continue;
            if (attribute_search_keywords(word).contains(word)) keywords_as_modifiers.append(word);
        }
    }

    py::object groups = record.attr("schema_attribute_modifiers");
    // The words are appended in place to the first group. When there are no groups, they form a
    // new group if there are any words.
    if (py::len(groups) > 0) {
        groups[py::int_(0)].attr("extend")(keywords_as_modifiers);
    } else if (py::len(keywords_as_modifiers) > 0) {
        groups.attr("append")(keywords_as_modifiers);
    }
}

void AttributeDetermination::log_result() const {
    log(1, "");
    log(1, RULE);
    log(1, py::str("schema_attribute_name determined for <") + f::lower(attribute_name) + py::str("> : ") +
               py::str("<") + schema_attribute_name + py::str("> for schema_attribute_subject_name:") + py::str("<") +
               schema_subject_name + py::str(">"));
    log(1, py::str("Determined attribute as Subj: <") + schema_subject_name + py::str(">"));
    log(1, "schema_attributes:", schema_attributes);
    log(1, "SVO_attribute_modifiers_lists:", SVO_attribute_modifiers_lists);
    log(1, "match_probability:", match_probability);
    log(1, RULE);
    log(1, "");
}

AttributeInSchema AttributeDetermination::run() {
    // Runs before the search, because make_records copies the groups into each record.
    collect_modifier_groups();
    // An empty or None attribute table skips the search; the result then keeps the name " " and
    // probability 0.
    if (!schema_entity_attributes.is_none() && py::len(schema_entity_attributes) > 0) {
        collect_entities_so_far();
        search_tiers();
        make_records();
        choose_one_record();
        add_modifier_words();
    }
    log_result();
    return {schema_subject_name, schema_attributes, SVO_attribute_modifiers_lists, match_probability};
}

AttributeInSchema determine_attribute_in_schema(py::object schema_subject_name, py::object attribute_name,
                                                py::object object_element_seq, py::object SVO_sub_sentence,
                                                py::object schema_entity_attributes,
                                                py::object schema_subjects_so_far_in_sentence,
                                                py::object schema_objects_so_far_in_sentence, py::object synonyms_df,
                                                py::object identify_attribute_as_subject_or_object,
                                                py::object find_exact_attribute_name, py::object locale,
                                                py::object match_probability_threshold, py::object attribute_types,
                                                py::object schema_attribute_max_row_to_select,
                                                py::object attribute_found_in_schema_entities_so_far_probability_factor,
                                                py::object use_semantic_matching) {
    AttributeDetermination determination({.schema_subject_name = schema_subject_name,
        .attribute_name = attribute_name, .object_element_seq = object_element_seq,
        .SVO_sub_sentence = SVO_sub_sentence, .schema_entity_attributes = schema_entity_attributes,
        .schema_subjects_so_far_in_sentence = schema_subjects_so_far_in_sentence,
        .schema_objects_so_far_in_sentence = schema_objects_so_far_in_sentence, .synonyms_df = synonyms_df,
        .identify_attribute_as_subject_or_object = identify_attribute_as_subject_or_object,
        .find_exact_attribute_name = find_exact_attribute_name, .locale = locale,
        .match_probability_threshold = match_probability_threshold, .attribute_types = attribute_types,
        .schema_attribute_max_row_to_select = schema_attribute_max_row_to_select,
        .attribute_found_in_schema_entities_so_far_probability_factor =
            attribute_found_in_schema_entities_so_far_probability_factor,
        .use_semantic_matching = use_semantic_matching});
    return determination.run();
}

void bind_attribute_determination(py::module_& m) {
    // Python defaults: an "Object" term, fuzzy matching, "en", threshold 85, every attribute type,
    // the first record, factor 1.5 for the earlier tiers, and no semantic matching.
    m.def("determine_attribute_in_schema", &determine_attribute_in_schema, py::arg("schema_subject_name"),
          py::arg("attribute_name"), py::arg("object_element_seq"), py::arg("SVO_sub_sentence"),
          py::arg("schema_entity_attributes"), py::arg("schema_subjects_so_far_in_sentence"),
          py::arg("schema_objects_so_far_in_sentence"), py::arg("synonyms_df"),
          py::arg("identify_attribute_as_subject_or_object") = "Object", py::arg("find_exact_attribute_name") = false,
          py::arg("locale") = "en", py::arg("match_probability_threshold") = 85,
          py::arg("attribute_types") = zv::str_list({"*"}), py::arg("schema_attribute_max_row_to_select") = 0,
          py::arg("attribute_found_in_schema_entities_so_far_probability_factor") = 1.5,
          py::arg("use_semantic_matching") = false);
}

}  // namespace sm
