/*
 * Gathers, across a set of NL sentences, the subject-verb-object structures of those sentences
 * whose action is "delimit". Each sentence has its answering schema loaded and is parsed into
 * sentence records. A record with an existing answer is judged by that answer's recorded action.
 * Otherwise each of its structures goes through action determination. Matching records add their
 * structures, then any colloquial context structures, to one list in record order.
 */
#include "ask_responder/orchestration/delimit_collection.hpp"

#include "ask_responder/module.hpp"
#include "ask_responder/orchestration/answering_schema.hpp"
#include "ask_responder/routing/action_determination.hpp"
#include "common/texts.hpp"

namespace ar {
namespace {

void extend(py::list& out, py::handle items) {
    for (py::handle item : items) out.append(item);
}

// None and every falsy value become a new empty list; a truthy value passes through unchanged.
py::object or_empty_list(py::object value) {
    return (value.is_none() || !zv::truthy(value)) ? py::object(py::list()) : value;
}

}  // namespace

// Loaded once per collection with the first locale asked for, then reused for every later sentence
// whatever its locale.
py::object DelimitCollection::synonyms(py::handle locale) {
    if (synonyms_df_.is_none()) {
        synonyms_df_ = call("initialize_synonyms", locale, py::none(), "cache_synonyms"_a = true);
    }
    return synonyms_df_;
}

// Gives false for an empty structure list; otherwise true at the first matching structure.
bool DelimitCollection::is_delimit_sentence(py::handle SVO_sub_sentences_structures,
                                            py::handle existing_NLAnswer_entity, py::handle locale) {
    if (!existing_NLAnswer_entity.is_none()) {
        return zv::eq(call("nl_answer_action_to_execute", existing_NLAnswer_entity), ZV_TEXT("delimit"));
    }
    for (py::handle structure : SVO_sub_sentences_structures) {
        // Only structures whose type contains "Sentence" and that have verbs are tested.
        if (!zv::contains(structure.attr("type"), ZV_TEXT("Sentence"))) continue;
        py::object verbs = structure.attr("verbs");
        if (verbs.is_none() || !zv::truthy(verbs)) continue;
        // Only the lemma of the first verb token decides the action.
        py::object verb = structure.attr("verb_tokens")[py::int_(0)].attr("lemma_");
        DeterminedAction determined =
            late::determine_action_to_execute(verb, or_empty_list(structure.attr("objects")),
                                              or_empty_list(structure.attr("object_modifiers")), locale,
                                              "synonyms_df"_a = synonyms(locale));
        if (zv::eq(determined.action_to_execute, ZV_TEXT("delimit"))) return true;
    }
    return false;
}

void DelimitCollection::collect_sentence(py::handle NLSentence_entity) {
    AnsweringSchema schema =
        late::load_answering_schema(NLSentence_entity, NLSentence_entity, connector_, zv::omitted(py::none()));
    py::object schema_entity_attributes = schema.schema_entity_attributes;
    py::tuple parsed = py::tuple(call("parse_NL_sentence_into_SVO_structures", NLSentence_entity, NLSentence_entity,
                                      NLSentence_entity.attr("nl_sentence"), py::none(), schema_entity_attributes));
    // The pipeline in the middle of the tuple goes unused here.
    if (parsed.size() != 3) throw py::value_error("the parser must give (sentence records, pipeline, locale)");
    py::object records = parsed[0];
    py::object locale = parsed[2];
    for (py::handle record : records) {
        py::object structures = record[ZV_TEXT("SVO_sub_sentences_structures_in_a_sentence")];
        py::object existing = record[ZV_TEXT("existing_NLAnswer_entity")];
        if (!is_delimit_sentence(structures, existing, locale)) continue;
        extend(delimit_SVO_structures_, structures);
        // A record without a colloquial context contributes only its own structures.
        py::object context = record.attr("get")(ZV_TEXT("colloquial_context"));
        if (!context.is_none()) extend(delimit_SVO_structures_, context.attr("SVO_structures"));
    }
}

py::list collect_delimit_SVO_structures_of_sentences(py::object NLSentence_entities, py::object DbConnector_entity) {
    // A new collection per call, so synonyms are looked up again on each call.
    DelimitCollection collection(std::move(DbConnector_entity));
    for (py::handle entity : NLSentence_entities) collection.collect_sentence(entity);
    return collection.result();
}

void bind_delimit_collection(py::module_& m) {
    py::object none = py::none();
    m.def("collect_delimit_SVO_structures_of_sentences", &collect_delimit_SVO_structures_of_sentences,
          py::arg("NLSentence_entities"), py::arg("DbConnector_entity") = none);
}

}  // namespace ar
