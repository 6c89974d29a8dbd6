// Resolution of one subject or object term of a sub-sentence: entity type,
// relation path through the schema graph, or attributes, appended to the
// sentence's running lists.
#include "conversion_helpers.hpp"
#include "query_conversion.hpp"
#include "sentence_mapper/schema_resolution/attribute_determination.hpp"
#include "sentence_mapper/schema_resolution/entity_type_and_relation.hpp"
#include "sentence_mapper/schema_resolution/relation_names.hpp"
#include "sentence_mapper/schema_resolution/relation_paths.hpp"

#include <utility>

namespace sm {

using namespace conv;

namespace {

// Builds one relation record through the Python factory registered as "schema_relation_class". The
// subject and the object each pass a name, a variable name and a label, and every argument goes
// unchanged to one keyword. Callers in this file pass a name a second time as its label where no
// separate label is known.
py::object relation_element(py::handle subject_name, py::handle subject_var_name, py::handle subject_label,
                            py::handle relation_name, py::handle relation_label, py::handle object_name,
                            py::handle object_var_name, py::handle object_label) {
    return sm::call("schema_relation_class", "schema_relation_subject_name"_a = subject_name,
                    "schema_relation_subject_var_name"_a = subject_var_name,
                    "schema_relation_subject_label"_a = subject_label, "schema_relation_name"_a = relation_name,
                    "schema_relation_label"_a = relation_label, "schema_relation_object_name"_a = object_name,
                    "schema_relation_object_var_name"_a = object_var_name,
                    "schema_relation_object_label"_a = object_label);
}

py::object name_of(py::handle entity_type_element) { return entity_type_element.attr("schema_entity_type_name"); }

// Level-2 trace of the four running lists, each under a 92-character rule. Entity types are shown
// by name and variable name, relations as subject, relation and object, and attributes as owner
// and name.
void log_elements_trace(py::handle schema_subjects, py::handle schema_objects, py::handle schema_relation_elements,
                        py::handle schema_attribute_elements) {
    sm::log(2, rule(92));
    sm::log(2, "schema_subjects:");
    for (py::handle e : schema_subjects) sm::log(2, e.attr("schema_entity_type_name"), e.attr("schema_entity_type_var_name"));
    sm::log(2, rule(92));
    sm::log(2, "schema_objects:");
    for (py::handle e : schema_objects) sm::log(2, e.attr("schema_entity_type_name"), e.attr("schema_entity_type_var_name"));
    sm::log(2, rule(92));
    sm::log(2, "schema_relation_elements:");
    for (py::handle e : schema_relation_elements)
        sm::log(2, e.attr("schema_relation_subject_name"), e.attr("schema_relation_name"),
                e.attr("schema_relation_object_name"));
    sm::log(2, rule(92));
    sm::log(2, "schema_attribute_elements:");
    for (py::handle e : schema_attribute_elements)
        sm::log(2, e.attr("schema_attribute_subject_name"), e.attr("schema_attribute_name"));
    sm::log(2, rule(92));
    sm::log(2, "");
}

// One subject or object term on its way into the running lists. The term
// is tried as an entity type (related to the sentence, else reached through a
// path of relations), then as attributes, and at last through the attributes'
// values; each step sees what the ones before it settled.
class TermResolution {
public:
    // The conversion is held by reference and is used only by the value-search fallback, so it
    // must outlive this object. The public entry point below keeps both on one stack frame.
    explicit TermResolution(QueryConversion& conversion) : conversion_(conversion) {}

    // ---- the term and the tables it is resolved against
    py::object schema_subject_name, verb_name, SO_element_name, SO_element_type;
    py::object SVO_sub_sentence, SO_element_seq;
    py::object schema_entity_types, schema_relations, schema_entity_attributes, synonyms_df, locale;
    py::object determine_attributes_from_classification, enforce_schema_relations_among_entity_types;
    py::object DbConnector_entity, SO_high_enough_match_probability_threshold, use_semantic_matching;

    // ---- the running lists and counters, rebound or appended to in place
    py::object schema_relation_sequence, schema_attribute_sequence;
    // These lists are Python objects shared with the caller, so appends show in the caller's
    // lists. A vq_unique_list call rebinds a member to a new list, and after that later appends
    // reach only the list returned by result().
    py::object schema_subjects, schema_objects, schema_relation_elements, schema_attribute_elements;

    ResolvedTerm run();

private:
    bool term_is_pronoun();
    SOEntityTypeAndRelation resolve_entity_type(py::handle enforce);
    void relate_object_entity_type();
    void find_path_to_unrelated_object();
    void search_attributes();
    void append_attributes_and_their_owners();
    void relate_owner_to_earlier_entity_types(py::handle owner_name, const py::list& earlier_entity_types,
                                              py::handle subject_variable_name);
    void append_entity_type_and_its_relation();
    void append_relation_path();
    void fall_back_to_value_search();
    void log_outcome();
    ResolvedTerm result() const {
        return {schema_subjects, schema_objects, schema_relation_elements, schema_attribute_elements,
                schema_relation_sequence, schema_SO_added};
    }

    QueryConversion& conversion_;
    bool is_subject = false;
    bool is_object = false;
    // Position of the term among the sub-sentence's subjects or objects; it indexes the term's
    // tokens and its modifier groups.
    long seq = 0;

    // Modifier groups of the term. run sets it to the groups at seq, or to a single empty group
    // when none exist.
    py::object SO_modifiers;
    // search_attributes sets this to the first candidate's name, or to " " when it found none.
    // While that search is skipped it stays "".
    py::object schema_attribute_name = py::str("");
    // Stays None until something is appended for the term. fall_back_to_value_search runs only
    // while it is still None.
    py::object schema_SO_added = py::none();
    // Names along the relation path from an earlier entity type to an object that has no direct
    // relation. It stays empty until find_path_to_unrelated_object finds a path.
    py::object selected_path_among_entity_types = py::list();
    py::object schema_object_entity_type_with_no_direct_relation = py::none();
    py::object schema_object_match_probability_no_relation = py::int_(0);
    // The earlier entity type the path search looked at last. When a path is found, this is the
    // type the path starts from.
    py::object entity_type_ele = py::none();

    // What the entity-type resolution settled.
    py::object schema_SO_entity_type;
    py::object relation_schema_subject_name;
    py::object relation_schema_subject_label;
    py::object schema_relation_name;
    py::object relation_schema_label;
    py::object relation_schema_object_name;
    py::object relation_schema_object_label;
    py::object schema_SO_match_probability;

    // When search_attributes returns early, this stays 0 and the candidate list stays empty. run
    // then takes the entity-type branch unless the entity-type probability is below 0.
    py::object schema_attribute_match_probability = py::int_(0);
    py::object possible_schema_attributes = py::list();
};

bool TermResolution::term_is_pronoun() {
    py::object so_element_pos = py::str("");
    // The token at seq is read from the subject or the object tokens, according to the term's
    // role. A missing token, or one without pos_, leaves the tag empty, so the term is then not
    // taken as a pronoun.
    py::object token = item_if_present(SVO_sub_sentence.attr(is_subject ? "subject_tokens" : "object_tokens"), seq);
    if (token) so_element_pos = zv::attr_or(token, "pos_", py::str(""));
    // Only the exact tag "PRON" stops the resolution. run then returns the lists unchanged, with
    // None as the added element.
    if (!eq_text(so_element_pos, "PRON")) return false;
    sm::log(2, rule(92));
    sm::log(2, "Skipping determining SO as entity type or attribute in schema for: ", SO_element_name,
            "because it is a ", so_element_pos);
    sm::log(2, rule(92));
    return true;
}

// Entity-type search with a fixed threshold of 80. The caller decides whether a relation to the
// sentence's entity types is required: run passes the caller's flag and
// find_path_to_unrelated_object passes false.
SOEntityTypeAndRelation TermResolution::resolve_entity_type(py::handle enforce) {
    return sm::late::determine_SO_entity_type_and_relation_in_schema(schema_subject_name, SO_element_name,
        SO_modifiers, schema_subjects, schema_objects, schema_entity_types, schema_relations, synonyms_df,
        "SO_type"_a = SO_element_type, "enforce_schema_relations_among_entity_types"_a = enforce,
        "match_probability_threshold"_a = 80, "use_semantic_matching"_a = use_semantic_matching,
        "schema_entity_attributes"_a = schema_entity_attributes);
}

// An object entity type found without a relation to the subject: the verb
// may still name one, either way round.
void TermResolution::relate_object_entity_type() {
    sm::log(1, "");
    sm::log(1, cat(py::str("object_name entering determine_relation: <"), name_of(schema_SO_entity_type), ">"));
    // A relation already settled by the entity-type search is kept; only a blank one is looked up
    // again from the verb. The log line above is written either way.
    if (!is_blank(schema_relation_name)) return;
    BothWaysRelation both_ways =
        sm::late::determine_both_ways_relation_name_in_schema(relation_schema_subject_name, verb_name,
            relation_schema_object_name, "", "", schema_relations, schema_entity_attributes,
            "synonyms_df"_a = synonyms_df, "locale"_a = locale);
    // The both-ways lookup may return the names in swapped order, so the subject and object names
    // are taken from it together with the relation. The labels from the entity-type search are
    // left as they were.
    schema_relation_name = both_ways.schema_relation_name;
    relation_schema_subject_name = both_ways.schema_subject_name;
    relation_schema_object_name = both_ways.schema_object_name;
}

// No entity type related to the sentence: look for one without the relation
// constraint and reach it through a path of relations.
void TermResolution::find_path_to_unrelated_object() {
    // Second search, without the relation constraint. Its type and probability are kept apart from
    // the first result so that append_relation_path can add them.
    SOEntityTypeAndRelation unrelated = resolve_entity_type(py::bool_(false));
    schema_object_entity_type_with_no_direct_relation = unrelated.schema_SO_entity_type;
    schema_object_match_probability_no_relation = unrelated.schema_SO_match_probability;
    // Candidates for the start of the path: the subjects and then the objects so far, made unique
    // by vq_unique_list.
    py::object known_entity_types = sm::call("vq_unique_list", plus(schema_subjects, schema_objects));
    for (py::handle element : known_entity_types) {
        entity_type_ele = py::reinterpret_borrow<py::object>(element);
        if (is_blank(name_of(element))) continue;
        // When the unconstrained search named no type there is nothing to reach, so the loop ends
        // at the first named earlier type.
        if (is_blank(name_of(schema_object_entity_type_with_no_direct_relation))) break;
        py::object possible_path_among_entity_types = sm::late::determine_both_ways_relations_path_in_schema_using_graph(
            "schema_subject_name"_a = name_of(element), "verb_name"_a = verb_name,
            "SVO_sub_sentence"_a = SVO_sub_sentence,
            "schema_object_name"_a = name_of(schema_object_entity_type_with_no_direct_relation),
            "schema_relations"_a = schema_relations, "schema_entity_attributes"_a = schema_entity_attributes,
            zv::omitted(py::int_(5)),
            zv::omitted(py::reinterpret_borrow<py::object>(default_excluded_path_patterns())), "locale"_a = locale);
        // The first earlier type with a non-empty path wins. When none has one, the selected path
        // stays empty and append_relation_path adds nothing.
        if (!zv::truthy(possible_path_among_entity_types)) continue;
        selected_path_among_entity_types = possible_path_among_entity_types;
        // The unrelated type's probability becomes the term's, so the attribute comparison in run
        // weighs this match.
        schema_SO_match_probability = schema_object_match_probability_no_relation;
        break;
    }
}

void TermResolution::search_attributes() {
    sm::log(1, "");
    sm::log(1, cat(py::str("Trying to determine Object with determine_attribute for: Subj["), schema_subject_name,
                   "] Obj[", py::str(SO_element_seq), "] [", SO_element_name, "]"));
    // A search that finds nothing is slow: a good enough entity-type match skips it.
    if (!lt(schema_SO_match_probability, SO_high_enough_match_probability_threshold)) return;
    // Worked example with a threshold of 85: an entity-type probability of 90 returns early, while
    // 80 runs the search. Every candidate is kept, since several owners can share one attribute
    // name, but only the first one's name is used later.
    AttributeInSchema candidates =
        sm::late::determine_attribute_in_schema(schema_subject_name, SO_element_name, SO_element_seq,
            SVO_sub_sentence, schema_entity_attributes, "schema_subjects_so_far_in_sentence"_a = schema_subjects,
            "schema_objects_so_far_in_sentence"_a = schema_objects, "synonyms_df"_a = synonyms_df,
            zv::omitted(py::str("Object")), zv::omitted(py::bool_(false)), "locale"_a = locale,
            zv::omitted(py::int_(85)), zv::omitted(zv::str_list({"*"})), zv::omitted(py::int_(0)),
            zv::omitted(py::float_(1.5)), "use_semantic_matching"_a = use_semantic_matching);
    possible_schema_attributes = candidates.possible_schema_attributes;
    schema_attribute_match_probability = candidates.match_probability;
    py::object first = item_if_present(possible_schema_attributes, 0);
    // " " marks that no candidate was found.
    schema_attribute_name = first ? py::object(first.attr("schema_attribute_name")) : py::object(py::str(" "));
}

void TermResolution::append_attributes_and_their_owners() {
    // The upper-cased subject name is passed as the subject variable name for every earlier entity
    // type tried below.
    py::object subject_variable_name = upper(schema_subject_name);
    for (py::handle schema_attribute_element : possible_schema_attributes) {
        // Only candidates that carry the chosen name are appended, one per owner. One term can
        // therefore add several attributes and several owners.
        if (!zv::eq(schema_attribute_element.attr("schema_attribute_name"), schema_attribute_name)) continue;
        schema_attribute_sequence = increment(schema_attribute_sequence);
        py::object owner_name = schema_attribute_element.attr("schema_attribute_subject_name");
        sm::log(1,
                cat(py::str("schema_attribute_name being added as "), SO_element_type, " with : Subj<", owner_name,
                    ">"),
                cat(py::str(" Attr<"), schema_attribute_name, ">"));
        schema_attribute_elements.attr("append")(schema_attribute_element);
        schema_SO_added = py::reinterpret_borrow<py::object>(schema_attribute_element);

        // The owner becomes an entity-type record named and labelled by the owner name. It takes
        // the attribute's subject variable name and has no modifiers.
        schema_SO_entity_type = sm::call(
            "schema_object_entity_type_class", "schema_entity_type_name"_a = owner_name,
            "schema_entity_type_var_name"_a = schema_attribute_element.attr("schema_attribute_subject_var_name"),
            "schema_entity_type_label"_a = owner_name, "schema_entity_type_modifiers"_a = py::list());
        // The earlier types are gathered before the owner is appended, so the owner is not related
        // to its own new entry. Entries that fail is_entity_type_element are left out.
        py::list earlier_entity_types;
        for (py::handle e : plus(schema_subjects, schema_objects))
            if (is_entity_type_element(e)) earlier_entity_types.append(e);
        (is_subject ? schema_subjects : schema_objects).attr("append")(schema_SO_entity_type);
        relate_owner_to_earlier_entity_types(owner_name, earlier_entity_types, subject_variable_name);
    }
}

// The first earlier entity type related to the attribute's owner gets the relation.
void TermResolution::relate_owner_to_earlier_entity_types(py::handle owner_name,
                                                          const py::list& earlier_entity_types,
                                                          py::handle subject_variable_name) {
    py::object owner_variable_name = upper(owner_name);
    // Earlier entity types repeat (every attribute adds its owner); a name
    // already searched without a relation is not searched again, so long
    // sentences cost time in proportion to their length.
    py::set names_without_relation;
    for (py::handle earlier : earlier_entity_types) {
        py::object earlier_name = name_of(earlier);
        // Names are cached only when they are str; any other name is looked up again each time it
        // occurs.
        if (zv::is_str(earlier_name) && names_without_relation.contains(earlier_name)) continue;
        BothWaysRelation both_ways =
            sm::late::determine_both_ways_relation_name_in_schema("schema_subject_name"_a = earlier_name,
                "verb_name"_a = verb_name, "schema_object_name"_a = owner_name,
                "schema_subject_variable_name"_a = subject_variable_name,
                "schema_object_variable_name"_a = owner_variable_name, "schema_relations"_a = schema_relations,
                "schema_entity_attributes"_a = schema_entity_attributes, "synonyms_df"_a = synonyms_df,
                "locale"_a = locale);
        py::object relation_name = both_ways.schema_relation_name;
        if (is_blank(relation_name)) {
            if (zv::is_str(earlier_name)) names_without_relation.add(earlier_name);
            continue;
        }
        schema_relation_sequence = increment(schema_relation_sequence);
        py::object earlier_var = earlier.attr("schema_entity_type_var_name");
        py::object earlier_label = earlier.attr("schema_entity_type_label");
        // With direction "from", the owner is the relation's subject and the earlier type is its
        // object. Any other direction puts the earlier type first. The relation's name also serves
        // as its label.
        py::object relation =
            eq_text(both_ways.relation_direction, "from")
                ? relation_element(owner_name, owner_variable_name, owner_name, relation_name, relation_name,
                                   earlier_name, earlier_var, earlier_label)
                : relation_element(earlier_name, earlier_var, earlier_label, relation_name, relation_name,
                                   owner_name, owner_variable_name, owner_name);
        schema_relation_elements.attr("append")(relation);
        // Only the first earlier type that has a relation gets one; later types are not tried.
        break;
    }
}

void TermResolution::append_entity_type_and_its_relation() {
    // A blank name means no entity type was resolved. Nothing is then appended and the sequence
    // does not advance.
    if (is_blank(name_of(schema_SO_entity_type))) return;
    sm::log(1, "");
    sm::log(1, "Adding schema_object_name:", name_of(schema_SO_entity_type), "with schema_relation_name",
            schema_relation_name, "for schema_subject_name", schema_subject_name);
    sm::log(1, "");
    // The relation sequence advances once for the appended type and once more below when a
    // relation is appended. A type with its relation therefore advances it by two.
    schema_relation_sequence = increment(schema_relation_sequence);
    // Only a term of type "Subject" goes to the subjects; every other type goes to the objects.
    // Each append is followed by vq_unique_list, which rebinds the member.
    if (is_subject) {
        schema_subjects.attr("append")(schema_SO_entity_type);
        schema_subjects = sm::call("vq_unique_list", schema_subjects);
    } else {
        schema_objects.attr("append")(schema_SO_entity_type);
        schema_objects = sm::call("vq_unique_list", schema_objects);
    }
    schema_SO_added = schema_SO_entity_type;
    if (is_blank(schema_relation_name)) return;
    schema_relation_sequence = increment(schema_relation_sequence);
    // The variable names are the upper-cased subject and object names.
    schema_relation_elements.attr("append")(relation_element(
        relation_schema_subject_name, upper(relation_schema_subject_name), relation_schema_subject_label,
        schema_relation_name, relation_schema_label, relation_schema_object_name, upper(relation_schema_object_name),
        relation_schema_object_label));
}

void TermResolution::append_relation_path() {
    const py::object& no_relation = schema_object_entity_type_with_no_direct_relation;
    // This needs a selected path, the type the path starts from and the unrelated object. A path
    // is only searched for objects whose first search gave no relation.
    if (!zv::truthy(selected_path_among_entity_types) || entity_type_ele.is_none() || no_relation.is_none()) return;
    const long path_length = static_cast<long>(py::len(selected_path_among_entity_types));
    // Each consecutive pair of names in the path is one step. The path [A, B, C] gives the steps
    // (A, B) and (B, C); a path of one name gives no step and adds nothing.
    for (long i = 0; i + 1 < path_length; ++i) {
        sm::log(1, "");
        sm::log(1, "selected_path_among_entity_types found among:", name_of(entity_type_ele), "and",
                name_of(no_relation), "are:", selected_path_among_entity_types);
        sm::log(1, "");
        // The unrelated object is appended on every step, but vq_unique_list keeps a single entry
        // for it.
        schema_objects.attr("append")(no_relation);
        schema_objects = sm::call("vq_unique_list", schema_objects);
        schema_SO_added = no_relation;

        py::object pair_schema_subject_name = selected_path_among_entity_types[py::int_(i)];
        py::object pair_schema_object_name = selected_path_among_entity_types[py::int_(i + 1)];
        py::object sub_sentence_objects = SVO_sub_sentence.attr("objects");
        // Each step's object name is added to the sub-sentence's own objects when absent. The path
        // therefore also changes the sub-sentence that was passed in.
        if (!contains(sub_sentence_objects, pair_schema_object_name))
            sub_sentence_objects.attr("append")(pair_schema_object_name);

        BothWaysRelation both_ways =
            sm::late::determine_both_ways_relation_name_in_schema("schema_subject_name"_a = pair_schema_subject_name,
                "verb_name"_a = verb_name, "schema_object_name"_a = pair_schema_object_name,
                "schema_subject_variable_name"_a = upper(pair_schema_subject_name),
                "schema_object_variable_name"_a = upper(pair_schema_object_name),
                "schema_relations"_a = schema_relations, "schema_entity_attributes"_a = schema_entity_attributes,
                "synonyms_df"_a = synonyms_df, "locale"_a = locale);
        py::object relation_name = both_ways.schema_relation_name;
        // A step without a relation is skipped, and the rest of the path is still tried.
        if (is_blank(relation_name)) continue;
        schema_relation_sequence = increment(schema_relation_sequence);
        py::object step_subject = both_ways.schema_subject_name;
        py::object step_object = both_ways.schema_object_name;
        schema_relation_elements.attr("append")(relation_element(step_subject, upper(step_subject), step_subject,
                                                                 relation_name, relation_name, step_object,
                                                                 upper(step_object), step_object));
        // This is set only on a step that appends a relation. When no step has a relation, the
        // term keeps its earlier type and probability.
        schema_SO_entity_type = no_relation;
        schema_SO_match_probability = schema_object_match_probability_no_relation;
    }
}

void TermResolution::fall_back_to_value_search() {
    // Runs only when classification is requested, nothing was appended for the term and no entity
    // type was named.
    if (!zv::truthy(determine_attributes_from_classification) || !schema_SO_added.is_none() ||
        !is_blank(name_of(schema_SO_entity_type)))
        return;
    AttributeFromClassification found =
        conversion_.determine_attribute_from_classification_or_value_search_for_subj_or_obj(
            SVO_sub_sentence, determine_attributes_from_classification, locale, SO_element_seq, SO_modifiers,
            schema_attribute_elements, schema_attribute_sequence, schema_SO_added, schema_subjects,
            schema_relation_elements, schema_objects, schema_relation_sequence, synonyms_df, SO_element_type,
            py::str("value_search"), DbConnector_entity);
    // Every output of the search replaces its member, including the running lists, which may now
    // be different list objects from those the caller passed.
    possible_schema_attributes = found.possible_schema_attributes;
    schema_attribute_match_probability = found.schema_attribute_match_probability;
    schema_SO_added = found.schema_SO_added;
    schema_SO_entity_type = found.schema_SO_entity_type;
    schema_SO_match_probability = found.schema_SO_match_probability;
    schema_relation_name = found.schema_relation_name;
    schema_relation_sequence = found.schema_relation_sequence;
    schema_subjects = found.schema_subjects;
    schema_relation_elements = found.schema_relation_elements;
    schema_objects = found.schema_objects;
}

void TermResolution::log_outcome() {
    // When a path was selected, its names joined with ", " are shown in place of the single
    // relation name.
    py::object schema_relation_names = zv::truthy(selected_path_among_entity_types)
                                           ? py::object(py::str(", ").attr("join")(selected_path_among_entity_types))
                                           : schema_relation_name;
    sm::log(1, "");
    sm::log(1, rule(92));
    sm::log(1, cat(py::str("Determined "), SO_element_type, " as_entity_type_or_attribute_in_schema for:"),
            SO_element_name);
    sm::log(1, cat(py::str("schema_SO_entity_type:<"), py::str(schema_SO_entity_type), ">"),
            cat(py::str("schema_relation_name(s) <"), schema_relation_names, ">"), "schema_SO_match_probability",
            schema_SO_match_probability);
    sm::log(1, "selected_path_among_entity_types:", selected_path_among_entity_types);
    sm::log(1, rule(92));
    sm::log(1, "schema_attribute: <", possible_schema_attributes, ">", "schema_attribute_match_probability:",
            schema_attribute_match_probability);
    sm::log(1, rule(92));
    sm::log(1, "");
    log_elements_trace(schema_subjects, schema_objects, schema_relation_elements, schema_attribute_elements);
}

ResolvedTerm TermResolution::run() {
    // "Subject" sets one flag and "Object" the other; any other type sets neither.
    is_subject = eq_text(SO_element_type, "Subject");
    is_object = eq_text(SO_element_type, "Object");
    // The sequence must convert to a C++ long; pybind11 raises a cast error otherwise.
    seq = SO_element_seq.cast<long>();
    // This is read before the pronoun check, so even for a pronoun the sub-sentence needs the
    // modifiers attribute for the term's role.
    py::object SVO_sub_sentence_SO_modifiers =
        SVO_sub_sentence.attr(is_subject ? "subject_modifiers" : "object_modifiers");
    if (term_is_pronoun()) {
        return {schema_subjects, schema_objects, schema_relation_elements, schema_attribute_elements,
                schema_relation_sequence, py::none()};
    }
    SO_modifiers = item_if_present(SVO_sub_sentence_SO_modifiers, seq);
    if (!SO_modifiers) {
        py::list one_empty_group;
        one_empty_group.append(py::list());
        SO_modifiers = one_empty_group;
    }

    SOEntityTypeAndRelation resolved = resolve_entity_type(enforce_schema_relations_among_entity_types);
    schema_SO_entity_type = resolved.schema_SO_entity_type;
    relation_schema_subject_name = resolved.relation_schema_subject_name;
    relation_schema_subject_label = resolved.relation_schema_subject_label;
    schema_relation_name = resolved.schema_relation_name;
    relation_schema_label = resolved.relation_schema_label;
    relation_schema_object_name = resolved.relation_schema_object_name;
    relation_schema_object_label = resolved.relation_schema_object_label;
    schema_SO_match_probability = resolved.schema_SO_match_probability;
    sm::log(1, "");
    sm::log(1, cat(py::str("After determine_entity_type_name: Subj <"), schema_subject_name, ">", " Subj or Obj <",
                   name_of(schema_SO_entity_type), ">", " Rel <", schema_relation_name, ">"));

    // Subjects skip both steps. An object with a named type only looks for a verb relation. An
    // object with neither a type name nor a relation searches for a path.
    if (is_object && !is_blank(name_of(schema_SO_entity_type))) {
        relate_object_entity_type();
    } else if (is_object && is_blank(schema_relation_name)) {
        find_path_to_unrelated_object();
    }

    search_attributes();
    // The attribute branch needs a strictly higher probability and a chosen name. For example,
    // entity type 70 against attribute 90 appends attributes, while 90 against 90 appends the
    // entity type. The two branches are exclusive.
    if (lt(schema_SO_match_probability, schema_attribute_match_probability) && !is_blank(schema_attribute_name)) {
        append_attributes_and_their_owners();
    } else {
        append_entity_type_and_its_relation();
        append_relation_path();
    }
    // Runs last, so it sees whether either branch appended something.
    fall_back_to_value_search();
    log_outcome();
    return result();
}

}  // namespace

// Copies the arguments into a TermResolution and runs it. The entity-type, relation and attribute
// tables come from this conversion's members, not from the arguments.
ResolvedTerm QueryConversion::determine_and_append_sentence_SO_as_entity_type_or_attribute_in_schema(
    py::object schema_subject_name, py::object verb_name, py::object SO_element_name, py::object SO_element_type,
    py::object SVO_sub_sentence, py::object /*SO_entity_sequence*/, py::object SO_element_seq,
    py::object given_schema_relation_sequence, py::object given_schema_attribute_sequence, py::object schema_subjects,
    py::object schema_objects, py::object schema_relation_elements, py::object schema_attribute_elements,
    py::object given_synonyms_df, py::object given_locale, py::object determine_attributes_from_classification,
    py::object given_enforce_schema_relations_among_entity_types, py::object DbConnector_entity,
    py::object SO_high_enough_match_probability_threshold, py::object use_semantic_matching) {
    TermResolution term(*this);
    term.SO_element_type = SO_element_type;
    term.SO_element_seq = SO_element_seq;
    term.schema_subject_name = schema_subject_name;
    term.verb_name = verb_name;
    term.SO_element_name = SO_element_name;
    term.SVO_sub_sentence = SVO_sub_sentence;
    term.schema_entity_types = schema_entity_types;
    term.schema_relations = schema_relations;
    term.schema_entity_attributes = schema_entity_attributes;
    term.synonyms_df = given_synonyms_df;
    term.locale = given_locale;
    term.determine_attributes_from_classification = determine_attributes_from_classification;
    term.enforce_schema_relations_among_entity_types = given_enforce_schema_relations_among_entity_types;
    term.DbConnector_entity = DbConnector_entity;
    term.SO_high_enough_match_probability_threshold = SO_high_enough_match_probability_threshold;
    term.use_semantic_matching = use_semantic_matching;
    term.schema_relation_sequence = given_schema_relation_sequence;
    term.schema_attribute_sequence = given_schema_attribute_sequence;
    term.schema_subjects = schema_subjects;
    term.schema_objects = schema_objects;
    term.schema_relation_elements = schema_relation_elements;
    term.schema_attribute_elements = schema_attribute_elements;
    return term.run();
}

}  // namespace sm
