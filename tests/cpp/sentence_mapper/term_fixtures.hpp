// Fixtures of the term-resolution tests: a conversion set up on small schema
// tables, parser-like sub-sentence structures, and a scripted "world" that
// stands in for the schema-resolution and keyword services the resolvers
// call through the module dict (so each test states exactly what the schema
// offers for each term). Installed services are put back when the test ends.
#pragma once

#include "harness.hpp"

#include <pybind11/eval.h>

#include <string>

namespace terms {

// Python run once into the term tests' own namespace. install pushes each replaced name with its
// old value, or the _MISSING sentinel when the module had none, and restore pops in reverse, so a
// name installed twice ends with its first value and a name the module lacked is deleted again.
// sub gives every term a NOUN token and one empty modifier group unless told otherwise, and keeps
// only the first verb token. World answers "nothing" with a blank entity type and probability 0,
// and offers unrelated terms only when relation enforcement is off. identify_keywords tries the
// whole text first, then word by word, returning the unmatched words.
inline const char* const SUPPORT = R"PY(
from types import SimpleNamespace as NS
from fuzzywuzzy import fuzz
import pandas as pd

_MISSING = object()
_saved = []

def install(**values):
    for name, value in values.items():
        _saved.append((name, sm.__dict__.get(name, _MISSING)))
        setattr(sm, name, value)

def restore():
    while _saved:
        name, value = _saved.pop()
        if value is _MISSING:
            delattr(sm, name)
        else:
            setattr(sm, name, value)

def ET(name, kind="subject", var=None, svo=""):
    cls = sm.schema_subject_entity_type_class if kind == "subject" else sm.schema_object_entity_type_class
    return cls(schema_entity_type_name=name, schema_entity_type_var_name=name.upper() if var is None else var,
               schema_entity_type_label=name, schema_entity_type_modifiers=[], svo_name=svo)

def ATTR(owner, name, svo=""):
    return sm.schema_attribute_class(schema_attribute_name=name, schema_attribute_var_name=(owner + "_" + name).upper(),
                                     schema_attribute_label=name, schema_attribute_subject_name=owner,
                                     schema_attribute_subject_var_name=owner.upper(), schema_attribute_modifiers=[],
                                     svo_name=svo)

def tok(pos="NOUN", lemma=""):
    return NS(pos_=pos, lemma_=lemma)

def sub(subjects=(), objects=(), verb="", type="Sentence", subject_pos=None, object_pos=None,
        subject_modifiers=None, object_modifiers=None, text=""):
    subjects, objects = list(subjects), list(objects)
    return NS(subjects=subjects, objects=objects,
              subject_tokens=[tok(p) for p in (subject_pos or ["NOUN"] * len(subjects))],
              object_tokens=[tok(p) for p in (object_pos or ["NOUN"] * len(objects))],
              subject_modifiers=subject_modifiers if subject_modifiers is not None else [[[]] for _ in subjects],
              object_modifiers=object_modifiers if object_modifiers is not None else [[[]] for _ in objects],
              verbs=verb.split(), verb_tokens=[tok("VERB", w) for w in verb.split()][:1],
              nl_sentence_text=text or " ".join(subjects + verb.split() + objects), type=type)

def names(elements):
    return [getattr(e, "schema_entity_type_name", None) or getattr(e, "schema_attribute_name", None) for e in elements]

def triples(relations):
    return [(r.schema_relation_subject_name, r.schema_relation_name, r.schema_relation_object_name) for r in relations]

ENTITY_TYPES = pd.DataFrame({"ENTITY_TYPE_NAME": ["customers", "orders", "products"],
                             "ENTITY_TYPE_DB_NAME": ["customers", "orders", "products"]})
ENTITY_ATTRIBUTES = pd.DataFrame({"ENTITY_TYPE_NAME": ["customers", "customers", "orders", "products"],
                                  "ENTITY_ATTR_NAME": ["city", "name", "total", "name"],
                                  "CONSTRAINT_VALUE": [None] * 4})
RELATIONS = pd.DataFrame({"SUBJECT_ENTITY_TYPE_NAME": ["customers", "orders"], "ENTITY_RELATION_NAME": ["placed", "contains"],
                          "OBJECT_ENTITY_TYPE_NAME": ["orders", "products"]})
CALLER_RELATIONS = pd.DataFrame({"SUBJECT_ENTITY_TYPE_NAME": [], "ENTITY_RELATION_NAME": [], "OBJECT_ENTITY_TYPE_NAME": []})
SYNONYMS = pd.DataFrame({"term": ["order"], "synonym": ["order"], "keyword_type": ["order_type"]})

STRUCTURAL = ["action_to_execute", "object_modifier", "attribute_aggregate_modifier", "comparison_operand",
              "conjunction_operand", "special_date_operand", "limit_operand", "chart_type", "order_type",
              "group_type", "possessive_pronoun"]

class World:
    """What the schema offers for each term, and every service call made."""

    def __init__(self, entities=None, unrelated=None, relations=(), attributes=None, paths=None, classified=None,
                 keywords=None):
        self.entities = entities or {}      # term -> (entity type, probability, (subject, relation, object) or None)
        self.unrelated = unrelated or {}    # term -> (entity type, probability), found only without the relation rule
        self.relations = list(relations)    # (subject, relation, object) of the schema
        self.attributes = attributes or {}  # term -> ([(owner, attribute name)], probability)
        self.paths = paths or {}            # (from, to) -> [names]
        self.classified = classified or {}  # searched words -> (entity type, attribute)
        self.keywords = keywords or {}      # keyword type -> {word: term}
        self.calls = []
        self.logs = []

    def of(self, kind):
        return [c for c in self.calls if c[0] == kind]

    # schema resolution
    def entity(self, schema_subject_name, SO_name, SO_modifiers, subjects, objects, et, rel, syn, SO_type,
               enforce_schema_relations_among_entity_types=True, match_probability_threshold=80,
               use_semantic_matching=False, schema_entity_attributes=None):
        enforce = enforce_schema_relations_among_entity_types
        self.calls.append(("entity", SO_name, dict(subject=schema_subject_name, modifiers=SO_modifiers, type=SO_type,
                                                   enforce=enforce, threshold=match_probability_threshold,
                                                   semantic=use_semantic_matching)))
        nothing = (ET(" ", var=" "), " ", " ", " ", "", " ", " ", 0)
        if not enforce and SO_name in self.unrelated:
            name, probability = self.unrelated[SO_name]
            return (ET(name, svo=SO_name), " ", " ", "", "", " ", " ", probability)
        if SO_name not in self.entities:
            return nothing
        name, probability, relation = self.entities[SO_name]
        if relation is None or not enforce:
            return (ET(name, svo=SO_name), " ", " ", "", "", name, name, probability)
        s, r, o = relation
        return (ET(name, svo=SO_name), s, s + "_label", r, r + "_label", o, o + "_label", probability)

    def both_ways(self, schema_subject_name, verb_name, schema_object_name, schema_subject_variable_name,
                  schema_object_variable_name, schema_relations, schema_entity_attributes, synonyms_df=None,
                  locale="en"):
        s, o = schema_subject_name, schema_object_name
        self.calls.append(("both_ways", (s, o), dict(vars=(schema_subject_variable_name, schema_object_variable_name))))
        for rs, r, ro in self.relations:
            if (rs, ro) == (s, o):
                return (r, s, o, "to", schema_subject_variable_name, schema_object_variable_name)
        for rs, r, ro in self.relations:
            if (rs, ro) == (o, s):
                return (r, o, s, "from", schema_object_variable_name, schema_subject_variable_name)
        return (" ", s, o, "to", schema_subject_variable_name, schema_object_variable_name)

    def path(self, schema_subject_name, verb_name, SVO_sub_sentence, schema_object_name, schema_relations,
             schema_entity_attributes, maximum_path_distance=5, patterns_to_exclude_paths_with_matching_entity_types=None,
             locale="en"):
        self.calls.append(("path", (schema_subject_name, schema_object_name), {}))
        return list(self.paths.get((schema_subject_name, schema_object_name), []))

    def attribute(self, schema_subject_name, attribute_name, object_element_seq, SVO_sub_sentence,
                  schema_entity_attributes, schema_subjects_so_far_in_sentence, schema_objects_so_far_in_sentence,
                  synonyms_df, identify_attribute_as_subject_or_object="Object", find_exact_attribute_name=False,
                  locale="en", match_probability_threshold=85, attribute_types=["*"], schema_attribute_max_row_to_select=0,
                  attribute_found_in_schema_entities_so_far_probability_factor=1.5, use_semantic_matching=False):
        self.calls.append(("attribute", attribute_name, dict(subject=schema_subject_name, semantic=use_semantic_matching)))
        if attribute_name not in self.attributes:
            return (schema_subject_name, [], [], 0)
        owners, probability = self.attributes[attribute_name]
        return (schema_subject_name, [ATTR(owner, name, svo=attribute_name) for owner, name in owners], [], probability)

    def classify(self, object_element_seq, SVO_sub_sentence, locale, schema_entity_attributes, method, schema_subjects,
                 schema_objects, identify_attribute_as_subject_or_object, match_probability_threshold,
                 determine_attributes_from_classification=True, entity=None, synonyms_df=None, DbConnector_entity=None):
        terms = SVO_sub_sentence.subjects if identify_attribute_as_subject_or_object == "Subject" else SVO_sub_sentence.objects
        words = terms[object_element_seq] if object_element_seq < len(terms) else ""
        self.calls.append(("classify", words, dict(method=method, threshold=match_probability_threshold, entity=entity,
                                                   connector=DbConnector_entity, as_=identify_attribute_as_subject_or_object)))
        return self.classified.get(words, (" ", " "))

    # keywords and text matching
    def identify_keywords(self, from_lang, text_to_identify_keywords_in, match_probability_threshold=85,
                          use_translator_if_needed=False, include_keyword_types=["*"], synonyms_df=None):
        text = text_to_identify_keywords_in
        self.calls.append(("keywords", text, dict(types=list(include_keyword_types), threshold=match_probability_threshold)))
        table = {}
        for kind, words in self.keywords.items():
            if "*" in include_keyword_types or kind in include_keyword_types:
                table.update(words)
        if text.lower() in table:
            return (table[text.lower()], [])
        found, other = [], []
        for word in text.split(" "):
            (found.append(table[word.lower()]) if word.lower() in table else other.append(word))
        return (" ".join(found), other)

    def is_structural_keyword_term(self, locale, term, synonyms_df):
        if not term or not term.strip():
            return False
        return self.identify_keywords(locale, term, include_keyword_types=STRUCTURAL, synonyms_df=synonyms_df)[0] != ""

    def best_text_match(self, text_to_evaluate, list_of_texts_to_choose_from, match_probability_threshold):
        text = text_to_evaluate.strip()
        if not text or not list_of_texts_to_choose_from:
            return (False, "", 0)
        best = max(list_of_texts_to_choose_from, key=lambda choice: fuzz.ratio(text, choice))
        score = fuzz.ratio(text, best)
        return (True, best, score) if score >= match_probability_threshold else (False, None, 0)

    def vq_log(self, level, *parts, text_color=None):
        self.logs.append((level, parts))

    def install(self, real_keywords=False):
        install(determine_SO_entity_type_and_relation_in_schema=self.entity,
                determine_both_ways_relation_name_in_schema=self.both_ways,
                determine_both_ways_relations_path_in_schema_using_graph=self.path,
                determine_attribute_in_schema=self.attribute,
                determine_attribute_in_schema_from_classification_or_attribute_value_search=self.classify,
                vq_log=self.vq_log)
        if not real_keywords:
            install(identify_keywords=self.identify_keywords, is_structural_keyword_term=self.is_structural_keyword_term,
                    best_text_match=self.best_text_match)
        return self
)PY";

// The namespace the term tests' Python runs in: their own, so their names
// never clash with other fixtures' in __main__. Made on first use, kept for
// the life of the test program.
inline py::dict& ns() {
    // The dict is made on the heap and never deleted, so no Python reference is released during
    // static destruction at program exit, when the interpreter may already be finalized.
    static py::dict* names = nullptr;
    if (names == nullptr) {
        // Everything below runs only on the first call; later calls hand back the same dict, so
        // World, restore and the tables stay defined across tests.
        names = new py::dict();
        (*names)["__builtins__"] = py::module_::import("builtins");
        (*names)["sm"] = test::module();
        // Executes with the dict as globals, so the functions, tables and World class become names
        // of this namespace.
        py::exec(SUPPORT, *names);
    }
    return *names;
}

// Only forces ns() to build the namespace, so that names such as ENTITY_TYPES or World exist
// before an expression refers to them.
inline void load_support() { (void)ns(); }

// Statements run with ns() as globals, so an assignment such as `world = ...` stays visible to
// later run and ev calls.
inline void run(const std::string& statements) { py::exec(statements, ns()); }

// Installs `world_expression` (a World(...) expression) as `world` and puts
// every replaced module name back when the test ends.
struct Scenario {
    // With `real_keywords`, the module's own keyword and text-matching
    // functions (and the bundled synonyms) are used.
    explicit Scenario(const std::string& world_expression, bool real_keywords = false) {
        // The support script has to exist before the World expression can be evaluated.
        load_support();
        // The expression is put in parentheses before `.install(...)`, so a call or any other
        // expression binds as a whole; install returns the World itself, so `world` names it. With
        // real_keywords true, only the schema services and vq_log are replaced.
        run("world = (" + world_expression + ").install(real_keywords=" + (real_keywords ? "True" : "False") +
                   ")");
    }
    // restore empties the whole shared _saved stack, so it undoes every install made since the
    // previous restore, not only this Scenario's.
    ~Scenario() {
        // Exceptions are swallowed because one escaping a destructor, which is noexcept by
        // default, would call std::terminate.
        try {
            run("restore()");
        } catch (...) {
        }
    }
    // Copying is deleted so each Scenario's restore runs exactly once.
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;
};

// Evaluates in the same namespace as run, so expressions can use `world`, the tables and the
// helper functions.
inline py::object ev(const std::string& expression) { return py::eval(expression, ns()); }

// Evaluates the expression in the term namespace and passes the result to zv::truthy.
inline bool py_true(const std::string& expression) { return zv::truthy(ev(expression)); }

// What the entry of a conversion on the small schema tables is given; the
// keyword table is the expression `synonyms`.
inline sm::ConversionInputs inputs(const char* synonyms = "SYNONYMS") {
    // The tables and NS named below are defined by SUPPORT, so it is loaded first.
    load_support();
    sm::ConversionInputs given;
    // The entity is a bare namespace whose only attribute is row_limit, set to None.
    given.entity = ev("NS(row_limit=None)");
    given.synonyms_df = ev(synonyms);
    given.sentence_action_to_execute = py::str("query");
    given.schema_entity_types = ev("ENTITY_TYPES");
    given.schema_entity_attributes = ev("ENTITY_ATTRIBUTES");
    // The caller's relations are the empty CALLER_RELATIONS frame, while set_up later gives the
    // conversion the two-row RELATIONS frame.
    given.schema_relations = ev("CALLER_RELATIONS");
    return given;
}

// A conversion made from inputs(), in its state at the start of a connector's turn.
inline void set_up(sm::QueryConversion& qc) {
    // Each table is a fresh evaluation of the name, but evaluating a name returns the same
    // DataFrame object each time, so these share the namespace's frames.
    qc.schema_entity_types = ev("ENTITY_TYPES");
    qc.schema_entity_attributes = ev("ENTITY_ATTRIBUTES");
    qc.schema_relations = ev("RELATIONS");
    qc.sentence_executable_command_type = py::str("SQL");
    qc.candidate_synonyms_df = ev("SYNONYMS");
    // These are appends, not assignments: calling set_up twice on one conversion lists "order" and
    // "group" twice.
    qc.order_verbs.append("order");
    qc.group_verbs.append("group");
}

// The walk of a conversion-step call over `structures`, on the entry's lists.
inline sm::SubSentenceWalk make_walk(sm::QueryConversion& qc, py::object structures, const char* action = "query") {
    // The list fields below are assigned from qc, not copied, so what the phases append through
    // the walk also shows up in the conversion's own lists.
    sm::SubSentenceWalk walk;
    walk.SVO_sub_sentences_structures_in_a_sentence = structures;
    walk.sentence_schema_subjects = qc.sentence_schema_subjects;
    walk.sentence_schema_objects = qc.sentence_schema_objects;
    walk.sentence_schema_relations = qc.sentence_schema_relations;
    walk.sentence_schema_attributes = qc.sentence_schema_attributes;
    walk.synonyms_df = qc.candidate_synonyms_df;
    walk.locale = qc.locale;
    walk.sentence_text = qc.sentence_text;
    walk.sentence_executable_command_type = qc.sentence_executable_command_type;
    walk.sentence_action_to_execute = py::str(action);
    walk.sentence_action_specifics = py::list();
    walk.executable_commands_creation_level = py::str("by sentence");
    // Starts as the very same object as sentence_schema_objects, not a separate list.
    walk.sentence_schema_objects_to_start_with = walk.sentence_schema_objects;
    return walk;
}

// The part of the conversion step's walk that the phases need: per
// sub-sentence, the antecedent, the object count, the names, the verb, then
// the subject and object phases.
inline void walk_sub_sentences(sm::QueryConversion& qc, sm::SubSentenceWalk& walk) {
    // Runs before the loop, once for the whole walk, as the conversion step does.
    qc.determine_explicit_group_request(walk);
    // Both cleared so that the first sub-sentence has no antecedent.
    walk.last_schema_subject_added = py::none();
    walk.last_schema_object_added = py::none();
    walk.schema_sub_sentence_row = 0;
    for (py::handle sub_sentence : walk.SVO_sub_sentences_structures_in_a_sentence) {
        // The antecedent is the last object added when zv::truthy holds for it, otherwise the last
        // subject; the first sub-sentence therefore gets None.
        walk.antecedent_schema_element =
            zv::truthy(walk.last_schema_object_added) ? walk.last_schema_object_added : walk.last_schema_subject_added;
        // The object count is recorded before the subject and object phases run.
        walk.original_sub_sentence_object_count = static_cast<long>(py::len(sub_sentence.attr("objects")));
        // Each sub-sentence starts with single-space names, the same blank marker the World's
        // "nothing" answers use.
        walk.schema_subject_name = py::str(" ");
        walk.schema_object_name = py::str(" ");
        walk.verb_name = py::str(" ");
        py::object verb_tokens = sub_sentence.attr("verb_tokens");
        // sub() keeps at most one verb token, whose lemma is the verb word itself; for
        // sub(verb="Placed") the verb name becomes "placed". With no verb token, or an empty
        // lemma, it stays " ".
        if (py::len(verb_tokens) > 0) {
            py::object lemma = verb_tokens[py::int_(0)].attr("lemma_").attr("lower")();
            if (py::len(lemma) > 0) walk.verb_name = lemma;
        }
        // Subjects are mapped before objects, on the same walk, so the object phase sees whatever
        // the subject phase recorded.
        qc.map_sub_sentence_subject_terms(walk, sub_sentence);
        qc.map_sub_sentence_object_terms(walk, sub_sentence);
        // Counts the sub-sentences handled, starting from 0.
        ++walk.schema_sub_sentence_row;
    }
}

}  // namespace terms
