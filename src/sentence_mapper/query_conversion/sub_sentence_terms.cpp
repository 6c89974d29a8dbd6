// The subject and object terms of one sub-sentence: each term is tried whole
// and then shortened from the end, so the longest leading part that names a
// schema element wins; words that name nothing restrict the element resolved
// before them, or are recorded as unmatched.
#include "conversion_helpers.hpp"
#include "query_conversion.hpp"
#include "sentence_mapper/model_and_matching/keywords.hpp"
#include "sentence_mapper/model_and_matching/text_matching.hpp"

namespace sm {

using namespace conv;

namespace {

// Copied into a fresh list so it can be shortened without touching the term's own text.
py::list split_words(py::handle term) { return list_copy(term.attr("split")()); }

// Joins with single spaces, e.g. ["total", "sales"] gives "total sales".
py::object join_words(py::handle words) { return py::str(" ").attr("join")(words); }

// A new list without the last word, leaving the list that may already hang on
// an element as a modifier group untouched.
py::list without_last_word(py::handle words) {
    py::list shorter;
    const size_t n = py::len(words);
    // Writing the bound as i + 1 < n keeps an empty list from underflowing the unsigned count; one
    // word or none gives an empty list.
    for (size_t i = 0; i + 1 < n; ++i) shorter.append(words[py::int_(i)]);
    return shorter;
}

// Stops at the list's end, so an n larger than the list yields every word.
py::list first_words(py::handle words, size_t n) {
    py::list out;
    for (size_t i = 0; i < n && i < py::len(words); ++i) out.append(words[py::int_(i)]);
    return out;
}

// Empty when n reaches or passes the word count.
py::list words_from(py::handle words, size_t n) {
    py::list out;
    for (size_t i = n; i < py::len(words); ++i) out.append(words[py::int_(i)]);
    return out;
}

// The term at `seq` becomes its first `n` words; the words after them become a
// term of their own, visited later in the same phase.
void keep_resolved_part_of_term(py::handle terms, long seq, py::handle term, size_t n) {
    py::list words = split_words(term);
    // Example: term "customer name city" with n = 2 becomes "customer name", and "city" is
    // appended; the phase loops re-read the list length, so "city" is resolved as a term later.
    terms[py::int_(seq)] = join_words(first_words(words, n));
    if (py::len(words) > n) terms.attr("append")(join_words(words_from(words, n)));
}

// Keeps the consumed-terms list free of duplicates when several prefixes of one term are attached.
void append_once(py::handle list, py::handle item) {
    if (!contains(list, item)) list.attr("append")(item);
}

// Attaches a modifier group to the element resolved before the term: to the
// first equal entity type of `entity_types`, or to every equal attribute.
void attach_modifier_group(py::handle last_added, py::handle group, py::handle entity_types, py::handle attributes) {
    if (is_entity_type_element(last_added)) {
        for (py::handle element : entity_types) {
            if (zv::eq(element, last_added)) {
                element.attr("schema_entity_type_modifiers").attr("append")(group);
                break;
            }
        }
    } else if (is_attribute_element(last_added)) {
        // The same group object is appended to each equal attribute, so they share one list;
        // callers pass lists they no longer mutate.
        for (py::handle element : attributes)
            if (zv::eq(element, last_added)) element.attr("schema_attribute_modifiers").attr("append")(group);
    }
}

bool is_perform_in_first_sub_sentence(const SubSentenceWalk& walk) {
    // Row 0 is the first sub-sentence of the sentence.
    return eq_text(walk.sentence_action_to_execute, "perform") && walk.schema_sub_sentence_row == 0;
}

// In the first sub-sentence of a "perform" sentence a term resolves to nothing
// of its own: its words become a modifier group of every entity type already
// on its side. True when the term was taken that way.
bool taken_as_modifier_of_every_element(const SubSentenceWalk& walk, py::handle side_elements, py::handle words) {
    if (!is_perform_in_first_sub_sentence(walk)) return false;
    // Every element on that side receives the same word list, and the term is then treated as
    // resolved, so it is never recorded as unmatched.
    for (py::handle element : side_elements) element.attr("schema_entity_type_modifiers").attr("append")(words);
    return true;
}

py::list one_item_list(py::handle item) {
    py::list out;
    out.append(item);
    return out;
}

py::list text_list(std::initializer_list<const char*> items) {
    py::list out;
    for (const char* item : items) out.append(item);
    return out;
}

}  // namespace

py::object QueryConversion::resolve_term_of_sub_sentence(SubSentenceWalk& walk, py::handle SVO_sub_sentence,
                                                         py::handle words, const char* SO_element_type,
                                                         long SO_element_seq, py::object use_semantic_matching) {
    // Semantic matching is on unless a caller asks for the literal pass.
    if (!use_semantic_matching) use_semantic_matching = py::bool_(true);
    // The 90 passed here is the match threshold given to the resolver along with the walk's
    // current subjects, objects, relations and attributes.
    ResolvedTerm resolved =
        determine_and_append_sentence_SO_as_entity_type_or_attribute_in_schema(
            walk.schema_subject_name, walk.verb_name, as_object(words), py::str(SO_element_type),
            as_object(SVO_sub_sentence), py::int_(SO_entity_sequence), py::int_(SO_element_seq),
            walk.schema_relation_sequence, py::int_(schema_attribute_sequence), walk.sentence_schema_subjects,
            walk.sentence_schema_objects_to_start_with, walk.sentence_schema_relations,
            walk.sentence_schema_attributes, walk.synonyms_df, walk.locale,
            walk.determine_attributes_from_classification, walk.enforce_schema_relations_among_entity_types,
            walk.DbConnector_entity, py::int_(90), use_semantic_matching);
    // The resolver's updated collections are written back so the next term and the next phase see
    // every element added so far.
    walk.sentence_schema_subjects = resolved.schema_subjects;
    walk.sentence_schema_objects = resolved.schema_objects;
    walk.sentence_schema_relations = resolved.schema_relation_elements;
    walk.sentence_schema_attributes = resolved.schema_attribute_elements;
    walk.schema_relation_sequence = resolved.schema_relation_sequence;
    // None when the words named no schema element.
    return resolved.schema_SO_added;
}

void QueryConversion::map_sub_sentence_subject_terms(SubSentenceWalk& walk, py::handle SVO_sub_sentence) {
    // Both are reset per sub-sentence, so modifier words never attach to a subject from an earlier
    // sub-sentence.
    walk.last_schema_subject_added = py::none();
    walk.schema_subject_added = py::none();
    py::object subjects = SVO_sub_sentence.attr("subjects");
    // Terms appended while the phase runs are visited too.
    for (long subject_element_seq = 0; subject_element_seq < static_cast<long>(py::len(subjects));
         ++subject_element_seq) {
        // Indexed rather than iterated because keep_resolved_part_of_term can rewrite this entry
        // and append new ones.
        py::object subject_element_name = subjects[py::int_(subject_element_seq)];
        // When the previous term resolved to a subject entity type, its name becomes the subject
        // name used to resolve this term.
        if (!walk.schema_subject_added.is_none() &&
            isinstance_of(walk.schema_subject_added, "schema_subject_entity_type_class"))
            walk.schema_subject_name = walk.schema_subject_added.attr("schema_entity_type_name");
        py::list subject_element_name_reduced_word_list = split_words(subject_element_name);
        walk.schema_subject_added = py::none();

        bool subject_term_resolved = taken_as_modifier_of_every_element(walk, walk.sentence_schema_subjects,
                                                                        subject_element_name_reduced_word_list);
        if (!subject_term_resolved) {
            RepeatedWordsScope repeated_words(subject_element_name_reduced_word_list);
            // Longest prefix first: "red car door" is tried as "red car door", then "red car",
            // then "red".
            while (py::len(subject_element_name_reduced_word_list) > 0) {
                py::object subject_element_name_words = join_words(subject_element_name_reduced_word_list);
                walk.schema_subject_added = resolve_term_of_sub_sentence(walk, SVO_sub_sentence, subject_element_name_words,
                                                                         "Subject", subject_element_seq);
                if (!walk.schema_subject_added.is_none()) {
                    keep_resolved_part_of_term(subjects, subject_element_seq, subject_element_name,
                                               py::len(subject_element_name_reduced_word_list));
                    // Clearing the list ends the loop once a prefix resolves; the shortening below
                    // leaves it empty.
                    subject_element_name_reduced_word_list = py::list();
                    walk.last_schema_subject_added = walk.schema_subject_added;
                    subject_term_resolved = true;
                } else if (!walk.last_schema_subject_added.is_none()) {
                    // Words that name nothing restrict the subject resolved before them.
                    append_once(sentence_schema_modifier_consumed_svo_terms, subject_element_name);
                    // The loop then keeps shortening, so each shorter prefix that also resolves to
                    // nothing is attached as a further group.
                    attach_modifier_group(walk.last_schema_subject_added, subject_element_name_reduced_word_list,
                                          walk.sentence_schema_subjects, walk.sentence_schema_attributes);
                    subject_term_resolved = true;
                }
                subject_element_name_reduced_word_list = without_last_word(subject_element_name_reduced_word_list);
            }
        }
        // A term is recorded as unmatched only when nothing took it and it is not a structural
        // keyword term.
        if (!subject_term_resolved &&
            !zv::truthy(sm::late::is_structural_keyword_term(walk.locale, subject_element_name, walk.synonyms_df)))
            sentence_schema_unmatched_svo_terms.append(subject_element_name);
    }
}

void QueryConversion::map_sub_sentence_object_terms(SubSentenceWalk& walk, py::handle SVO_sub_sentence) {
    // Only the object's last element is reset; schema_subject_added keeps the subject phase's
    // final result.
    walk.last_schema_object_added = py::none();
    py::object objects = SVO_sub_sentence.attr("objects");
    const bool chart_sentence = eq_text(walk.sentence_action_to_execute, "chart");
    for (long object_element_seq = 0; object_element_seq < static_cast<long>(py::len(objects)); ++object_element_seq) {
        py::object object_element_name = objects[py::int_(object_element_seq)];
        // This phase never changes schema_subject_added, so every object term is resolved against
        // the subject name left by the subject phase.
        if (!walk.schema_subject_added.is_none() &&
            isinstance_of(walk.schema_subject_added, "schema_subject_entity_type_class"))
            walk.schema_subject_name = walk.schema_subject_added.attr("schema_entity_type_name");
        py::list object_element_name_reduced_word_list = split_words(object_element_name);
        // Absent tokens yield a false value, which makes the part-of-speech check below fail.
        py::object object_element_token = item_if_present(SVO_sub_sentence.attr("object_tokens"), object_element_seq);

        // A pronoun that repeats a subject refers back to the previous
        // sub-sentence: its modifiers restrict that sub-sentence's element.
        if (walk.schema_sub_sentence_row > 0 && !walk.antecedent_schema_element.is_none()) {
            py::object pos = object_element_token ? zv::attr_or(object_element_token, "pos_", py::str(""))
                                                  : py::object(py::str(""));
            // The pronoun must also appear verbatim among this sub-sentence's subjects.
            if (eq_text(pos, "PRON") && contains(SVO_sub_sentence.attr("subjects"), object_element_name)) {
                py::object pronoun_modifier_groups =
                    item_if_present(SVO_sub_sentence.attr("object_modifiers"), object_element_seq);
                if (!pronoun_modifier_groups) pronoun_modifier_groups = py::list();
                py::object antecedent_modifier_groups = modifiers_of(walk.antecedent_schema_element);
                // Only non-empty modifier groups are copied onto the antecedent element's
                // modifiers.
                for (py::handle pronoun_modifier_group : pronoun_modifier_groups)
                    if (zv::truthy(pronoun_modifier_group))
                        antecedent_modifier_groups.attr("append")(list_copy(pronoun_modifier_group));
                // The pronoun term is neither resolved nor recorded as unmatched, and
                // record_orders_groups_and_summaries_after_object is not called for it.
                continue;
            }
        }

        py::object schema_object_added = py::none();
        bool object_term_resolved = taken_as_modifier_of_every_element(walk, walk.sentence_schema_objects,
                                                                       object_element_name_reduced_word_list);
        if (!object_term_resolved) {
            // Several words are first tried literally; semantic matching could
            // otherwise pick a looser element for the whole phrase.
            std::vector<bool> passes = py::len(object_element_name_reduced_word_list) < 2
                                           ? std::vector<bool>{true}
                                           : std::vector<bool>{false, true};
            RepeatedWordsScope repeated_words(object_element_name_reduced_word_list);
            // Each pass restarts from the full term; modifier groups are attached only in the
            // semantic pass, so a literal pass that finds nothing leaves no trace.
            for (bool semantic_pass : passes) {
                object_element_name_reduced_word_list = split_words(object_element_name);
                schema_object_added = py::none();
                py::object object_modifier_words_recorded = py::none();
                while (py::len(object_element_name_reduced_word_list) > 0) {
                    py::object object_element_name_words = join_words(object_element_name_reduced_word_list);
                    if (chart_sentence) {
                        // Only chart-type keywords at threshold 100 are looked for in the lowered
                        // prefix.
                        IdentifiedKeywords chart =
                            sm::late::identify_keywords(walk.locale, object_element_name_words.attr("lower")(),
                                "match_probability_threshold"_a = 100, zv::omitted(py::bool_(false)),
                                "include_keyword_types"_a = text_list({"chart_type"}),
                                "synonyms_df"_a = walk.synonyms_df);
                        // Words that only name a kind of chart are consumed by the chart itself.
                        if (!is_blank(chart.keywords_text) && py::len(chart.non_keywords) == 0) {
                            object_element_name_reduced_word_list =
                                without_last_word(object_element_name_reduced_word_list);
                            object_term_resolved = true;
                            // The prefix is dropped without resolving it as a schema element, and
                            // the shorter prefix is tried next.
                            continue;
                        }
                    }
                    schema_object_added =
                        resolve_term_of_sub_sentence(walk, SVO_sub_sentence, object_element_name_words, "Object",
                                                     object_element_seq, py::bool_(semantic_pass));
                    if (!schema_object_added.is_none()) {
                        keep_resolved_part_of_term(objects, object_element_seq, object_element_name,
                                                   py::len(object_element_name_reduced_word_list));
                        object_element_name_reduced_word_list = py::list();
                        walk.last_schema_object_added = schema_object_added;
                        object_term_resolved = true;
                    } else if (semantic_pass && !walk.last_schema_object_added.is_none()) {
                        append_once(sentence_schema_modifier_consumed_svo_terms, object_element_name);
                        const size_t n = py::len(object_element_name_reduced_word_list);
                        // Shorter prefixes of words already recorded add nothing new.
                        if (!object_modifier_words_recorded.is_none() &&
                            zv::eq(object_element_name_reduced_word_list,
                                   first_words(object_modifier_words_recorded, n))) {
                            object_term_resolved = true;
                        } else {
                            object_modifier_words_recorded = list_copy(object_element_name_reduced_word_list);
                            py::object object_modifier_to_record = object_element_name_reduced_word_list;
                            // Single words are attached as a one-word group without the keyword
                            // check.
                            if (n > 1) {
                                py::object object_modifier_phrase = join_words(object_element_name_reduced_word_list);
                                py::object object_modifier_phrase_keywords =
                                    sm::late::identify_keywords(walk.locale, object_modifier_phrase, "match_probability_threshold"_a = 90, zv::omitted(py::bool_(false)), "include_keyword_types"_a = text_list({"object_modifier", "comparison_operand",
                                                                                    "conjunction_operand", "order_type"}), "synonyms_df"_a = walk.synonyms_df)
                                        .keywords_text;
                                // A phrase without modifier, operator, conjunction or
                                // order words is a value of several words (a name).
                                if (is_blank(object_modifier_phrase_keywords))
                                    object_modifier_to_record = one_item_list(object_modifier_phrase);
                            }
                            attach_modifier_group(walk.last_schema_object_added, object_modifier_to_record,
                                                  walk.sentence_schema_objects, walk.sentence_schema_attributes);
                            object_term_resolved = true;
                        }
                    }
                    object_element_name_reduced_word_list = without_last_word(object_element_name_reduced_word_list);
                }
                // A literal-pass hit ends the passes; the semantic pass runs only when the literal
                // pass added no element.
                if (!schema_object_added.is_none()) break;
            }
        }
        if (!object_term_resolved &&
            !zv::truthy(sm::late::is_structural_keyword_term(walk.locale, object_element_name, walk.synonyms_df)))
            sentence_schema_unmatched_svo_terms.append(object_element_name);

        // Called for each object term except pronouns taken above, with the element added or None.
        record_orders_groups_and_summaries_after_object(walk, SVO_sub_sentence, object_element_seq, schema_object_added);
    }
}

}  // namespace sm
