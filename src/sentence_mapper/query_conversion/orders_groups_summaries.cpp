// Order, group and summary requests of a sentence: read from the verbs, from
// the apply option of the main sub-sentence, from order words among attribute
// modifiers and from summary words among the object terms.
#include "conversion_helpers.hpp"
#include "query_conversion.hpp"
#include "sentence_mapper/model_and_matching/keywords.hpp"
#include "sentence_mapper/model_and_matching/text_matching.hpp"

namespace sm {

using namespace conv;

namespace {

// Builds the Python list passed as include_keyword_types.
py::list keyword_types(std::initializer_list<const char*> items) {
    py::list out;
    for (const char* item : items) out.append(item);
    return out;
}

// First result of identify_keywords: the keywords found, joined by one blank.
py::object keywords_in(py::handle locale, py::handle text, py::list types, py::handle synonyms_df,
                       py::object threshold = py::object()) {
    // A given threshold is passed by name. A null py::object, the default, takes the other branch,
    // which passes 85 in the threshold's place.
    IdentifiedKeywords result = threshold ? sm::late::identify_keywords(locale, text,
        "match_probability_threshold"_a = threshold, zv::omitted(py::bool_(false)), "include_keyword_types"_a = types,
        "synonyms_df"_a = synonyms_df)
                                  : sm::late::identify_keywords(locale, text, zv::omitted(py::int_(85)),
                                      zv::omitted(py::bool_(false)), "include_keyword_types"_a = types,
                                      "synonyms_df"_a = synonyms_df);
    return result.keywords_text;
}

// Best match of one word within a verb list, with 80 as the match threshold.
TextMatch verb_match(py::handle word, py::handle verbs) {
    return sm::late::best_text_match(word, verbs, "match_probability_threshold"_a = 80);
}

py::object split_at_blank(py::handle text) { return text.attr("split")(" "); }

// True at the first modifier word, within the element's modifier word groups, whose lowercased
// text yields an order_type keyword at threshold 100.
bool has_order_word(py::handle element, py::handle locale, py::handle synonyms_df) {
    for (py::handle modifier_word_group : element.attr("schema_attribute_modifiers")) {
        for (py::handle modifier_word : modifier_word_group) {
            py::object order_type_keyword = keywords_in(locale, modifier_word.attr("lower")(),
                                                        keyword_types({"order_type"}), synonyms_df, py::int_(100));
            if (!is_blank(order_type_keyword)) return true;
        }
    }
    return false;
}

}  // namespace

// The flag starts true when the main sub-sentence applies "group". Otherwise each verb's
// group_type keywords are split at blanks, and any keyword that matches group_verbs with
// probability 80 or more sets it. The outer loop stops after the first sub-sentence that leaves
// the flag set.
void QueryConversion::determine_explicit_group_request(SubSentenceWalk& walk) {
    walk.sentence_has_explicit_group_request = eq_text(walk.main_sub_sentence_applies, "group");
    for (py::handle sub_sentence : walk.SVO_sub_sentences_structures_in_a_sentence) {
        for (py::handle verb : sub_sentence.attr("verbs")) {
            py::object group_keywords =
                keywords_in(walk.locale, verb, keyword_types({"group_type"}), walk.synonyms_df);
            for (py::handle keyword : split_at_blank(group_keywords)) {
                py::object probability = verb_match(keyword, group_verbs).match_probability;
                if (!lt(probability, py::int_(80))) walk.sentence_has_explicit_group_request = true;
            }
        }
        if (walk.sentence_has_explicit_group_request) break;
    }
}

void QueryConversion::record_orders_groups_and_summaries_after_object(SubSentenceWalk& walk,
                                                                      py::handle SVO_sub_sentence,
                                                                      long object_element_seq,
                                                                      py::handle schema_object_added) {
    const bool first_sub_sentence = walk.schema_sub_sentence_row == 0;
    const bool added = zv::truthy(schema_object_added);
    // Remainders appended to the object terms while resolving are ordered
    // but never grouped: only the parsed terms name what to group by.
    const bool parsed_term = object_element_seq < walk.original_sub_sentence_object_count;

    py::object verb_name_keywords =
        keywords_in(walk.locale, walk.verb_name, keyword_types({"order_type", "group_type"}), walk.synonyms_df);
    py::object verb_keyword_words = split_at_blank(verb_name_keywords);

    // Each keyword word that matches order_verbs appends the object again, with no containment
    // test, so one object can appear more than once. The apply-option path below does test.
    for (py::handle word : verb_keyword_words)
        if (zv::truthy(verb_match(word, order_verbs).match_found) && added)
            sentence_schema_orders.append(schema_object_added);
    // The main sub-sentence's "order" option only acts on the first sub-sentence.
    if (eq_text(walk.main_sub_sentence_applies, "order") && first_sub_sentence && added &&
        !contains(sentence_schema_orders, schema_object_added))
        sentence_schema_orders.append(schema_object_added);
    for (py::handle word : verb_keyword_words)
        if (zv::truthy(verb_match(word, group_verbs).match_found) && added && parsed_term)
            sentence_schema_groups.append(schema_object_added);
    if (eq_text(walk.main_sub_sentence_applies, "group") && first_sub_sentence && added && parsed_term &&
        !contains(sentence_schema_groups, schema_object_added))
        sentence_schema_groups.append(schema_object_added);

    // Runs after every object term over the walk's whole attribute list: any attribute not yet
    // ordered and carrying an order word among its modifiers is added.
    for (py::handle schema_element_for_order_check : walk.sentence_schema_attributes) {
        if (contains(sentence_schema_orders, schema_element_for_order_check)) continue;
        if (has_order_word(schema_element_for_order_check, walk.locale, walk.synonyms_df))
            sentence_schema_orders.append(schema_element_for_order_check);
    }

    py::object last = walk.last_schema_object_added;
    // The summary check only looks at an attribute or entity-type element as the last object
    // added.
    if (!(is_attribute_element(last) || is_entity_type_element(last))) return;
    py::object aggregate_modifier_object_word;
    // Takes the first object term that yields an attribute_aggregate_modifier keyword at threshold
    // 100.
    for (py::handle term : SVO_sub_sentence.attr("objects")) {
        py::object aggregate_modifier_keyword = keywords_in(
            walk.locale, term.attr("lower")(), keyword_types({"attribute_aggregate_modifier"}), walk.synonyms_df,
            py::int_(100));
        if (!is_blank(aggregate_modifier_keyword)) {
            aggregate_modifier_object_word = as_object(term);
            break;
        }
    }
    if (!aggregate_modifier_object_word) return;
    py::object svo_name = zv::attr_or(last, "svo_name", py::none());
    const bool own_term = zv::eq(aggregate_modifier_object_word, svo_name);
    // When the summary word belongs to another term, the last object is grouped, unless the
    // sentence asked for grouping itself or the object is already grouped. When it is the object's
    // own term, its whitespace-split words become one modifier group, added if not already
    // present.
    if (!walk.sentence_has_explicit_group_request && !own_term && !contains(sentence_schema_groups, last)) {
        // A summary word elsewhere in the sub-sentence summarises per last object.
        sentence_schema_groups.append(last);
    } else if (own_term) {
        py::object aggregate_modifier_words = aggregate_modifier_object_word.attr("split")();
        py::object target_modifiers_list = modifiers_of(last);
        if (!contains(target_modifiers_list, aggregate_modifier_words))
            target_modifiers_list.attr("append")(aggregate_modifier_words);
    }
}

}  // namespace sm
