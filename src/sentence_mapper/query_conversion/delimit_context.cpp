/*
 * Supports the delimit step of a connector's turn. It has helpers that fold the elements of
 * earlier sentence schemas into running lists, test a schema list for a non-blank command, copy
 * the four element lists and collect distinct sentence texts. The step first requires that the
 * sentence's own schemas carry a command. It then snapshots the sentence's element lists and
 * converts the chat's delimit structures, followed by the colloquial ones, starting from the
 * sentence's live lists. A delimit sentence whose combined result has no command falls back to the
 * colloquial structures alone, converted from the snapshot. The helpers reach Python through the
 * two bind functions at the end.
 */
#include "sentence_mapper/query_conversion/delimit_context.hpp"

#include "sentence_mapper/module.hpp"
#include "sentence_mapper/query_conversion/conversion_helpers.hpp"
#include "sentence_mapper/query_conversion/query_conversion.hpp"

#include <array>

namespace sm {

using namespace pybind11::literals;
using conv::eq_text;

namespace {

// Returns a fresh list holding the items of any iterable, or an empty list for None, so callers
// can append to it without growing the list they were given.
py::list as_new_list(py::handle items) {
    py::list out;
    if (items.is_none()) return out;
    for (py::handle item : items) out.append(item);
    return out;
}

}  // namespace

SentenceSchemaEntities append_SRO_sentences_schemas_to_sentence_schema_entities(
    py::object sentence_schema_subjects, py::object sentence_schema_relations, py::object sentence_schema_objects,
    py::object sentence_schema_attributes, py::object sentence_schema_orders, py::object sentence_schema_groups,
    py::object SRO_sentences_schemas_to_append_to_sentence_schema_entities) {
    // targets[i] and fields[i] pair up by index, both in the parameter order subjects, relations,
    // objects, attributes, orders, groups. Extending through these pointers grows the passed-in
    // Python lists in place, so the returned struct holds those same list objects.
    const std::array<py::object*, 6> targets = {&sentence_schema_subjects,   &sentence_schema_relations,
                                                &sentence_schema_objects,    &sentence_schema_attributes,
                                                &sentence_schema_orders,     &sentence_schema_groups};
    static constexpr std::array<const char*, 6> fields = {
        "sentence_schema_subjects",   "sentence_schema_relations", "sentence_schema_objects",
        "sentence_schema_attributes", "sentence_schema_orders",    "sentence_schema_groups"};
    // A None schema list leaves all six lists as they were.
    if (!SRO_sentences_schemas_to_append_to_sentence_schema_entities.is_none()) {
        for (py::handle schema : SRO_sentences_schemas_to_append_to_sentence_schema_entities) {
            // All six fields are read before any list grows: a start schema may
            // hold the very lists being extended.
            std::array<py::object, 6> values;
            for (size_t i = 0; i < fields.size(); ++i) values[i] = schema.attr(fields[i]);
            for (size_t i = 0; i < fields.size(); ++i) {
                py::list flattened;
                // Each field holds a list of inner lists, and one level is removed: a subjects
                // field [[s1], [s2, s3]] adds s1, s2 and s3 to the subjects list.
                for (py::handle inner : values[i])
                    for (py::handle element : inner) flattened.append(element);
                targets[i]->attr("extend")(flattened);
            }
        }
    }
    return {sentence_schema_subjects, sentence_schema_relations, sentence_schema_objects,
            sentence_schema_attributes, sentence_schema_orders, sentence_schema_groups};
}

bool any_executable_command(py::object SRO_sentence_schemas) {
    if (SRO_sentence_schemas.is_none()) return false;
    for (py::handle schema : SRO_sentence_schemas) {
        // A schema without the attribute, or with None, counts as having no command. Other values
        // are turned into text before stripping, so a command of " " counts as none.
        py::object command = zv::attr_or(schema, "sentence_executable_command", py::none());
        if (command.is_none()) continue;
        py::object text = zv::is_str(command) ? command : py::object(py::str(command));
        if (zv::truthy(text.attr("strip")())) return true;
    }
    return false;
}

SentenceSchemaElements copy_sentence_schema_elements(py::object sentence_schema_subjects,
                                                     py::object sentence_schema_objects,
                                                     py::object sentence_schema_relations,
                                                     py::object sentence_schema_attributes) {
    py::tuple lists = py::make_tuple(sentence_schema_subjects, sentence_schema_objects, sentence_schema_relations,
                                     sentence_schema_attributes);
    try {
        // One deep copy of the four together keeps elements shared between
        // the lists shared within the copy.
        py::handle deepcopy = zv::lib::deepcopy();
        return zv::from_sequence<SentenceSchemaElements>(deepcopy(lists));
    } catch (py::error_already_set& e) {
        // Only an error that zv::is_ordinary accepts falls back to shallow copies, and any other
        // error propagates. The fallback lists are new but share their elements with the originals
        // and with each other.
        if (!zv::is_ordinary(e)) throw;
        return {as_new_list(sentence_schema_subjects), as_new_list(sentence_schema_objects),
                as_new_list(sentence_schema_relations), as_new_list(sentence_schema_attributes)};
    }
}

py::list main_sentence_texts(py::object SVO_sub_sentences_structures) {
    py::list texts;
    if (SVO_sub_sentences_structures.is_none()) return texts;
    for (py::handle structure : SVO_sub_sentences_structures) {
        py::object text = zv::attr_or(structure, "nl_sentence_text", py::none());
        if (!zv::truthy(text)) continue;
        py::object trimmed = (zv::is_str(text) ? text : py::object(py::str(text))).attr("strip")();
        // The duplicate test runs on the stripped text, so " a " and "a" are kept once, in
        // first-seen order.
        if (zv::truthy(trimmed) && !conv::contains(texts, trimmed)) texts.append(trimmed);
    }
    return texts;
}

py::list QueryConversion::delimit_this_sentence_by(py::object SVO_structures_to_append,
                                                   const SentenceSchemaElements& start) {
    // main_sub_sentence_applies stays at its default None, so the main sub-sentence's apply option
    // adds no order or group here.
    return convert_SVO_sub_sentences_structures_in_a_sentence_into_SRO_sentence_schema(
        SVO_structures_to_append, start.sentence_schema_subjects, start.sentence_schema_objects,
        start.sentence_schema_relations, start.sentence_schema_attributes);
}

void QueryConversion::apply_delimit_and_colloquial_context() {
    py::list chat_delimit_SVO_structures = as_new_list(SVO_sub_sentences_structures_to_append_to_this_sentence);
    py::list colloquial_SVO_structures = as_new_list(colloquial_SVO_structures_for_this_sentence);

    // Nothing to combine when neither source has structures.
    if (chat_delimit_SVO_structures.empty() && colloquial_SVO_structures.empty()) return;
    // A sentence that built no command of its own has nothing to narrow.
    if (!zv::truthy(sm::late::_any_executable_command(SRO_sentence_schemas_in_one_sentence))) return;

    // Taken before the combined conversion, which starts from the live element lists, so that the
    // colloquial-only retry below starts from the elements as they were at this point.
    SentenceSchemaElements own_sentence_schema_elements =
        sm::late::_copy_sentence_schema_elements(sentence_schema_subjects, sentence_schema_objects,
            sentence_schema_relations, sentence_schema_attributes);

    const bool is_delimit_sentence = eq_text(sentence_action_to_execute, "delimit");
    // Delimits come first and colloquial readings after, and all are converted in one walk.
    py::list delimits_then_colloquial;
    for (py::handle s : chat_delimit_SVO_structures) delimits_then_colloquial.append(s);
    for (py::handle s : colloquial_SVO_structures) delimits_then_colloquial.append(s);

    py::object delimited_SRO_sentence_schemas;
    try {
        delimited_SRO_sentence_schemas = delimit_this_sentence_by(
            delimits_then_colloquial, SentenceSchemaElements{sentence_schema_subjects, sentence_schema_objects,
                                                             sentence_schema_relations, sentence_schema_attributes});
    } catch (py::error_already_set& e) {
        // Only a new delimit sentence may fail to combine with the delimits
        // already in effect; it is then answered by itself below.
        if (!is_delimit_sentence || !zv::is_ordinary(e)) throw;
        sm::log(1, "The delimits in effect could not be combined with this delimit sentence:", e.value());
        delimited_SRO_sentence_schemas = py::list();
    }

    // Fallback when this is a delimit sentence, the chat supplied delimits and the combined result
    // has no command, which includes the empty list left by a caught failure. The unapplied
    // delimit texts are reported to colloquial_terms. The sentence then keeps its own schemas when
    // there are no colloquial structures; otherwise it takes the colloquial structures alone,
    // converted from the snapshot.
    if (is_delimit_sentence && !chat_delimit_SVO_structures.empty() &&
        !zv::truthy(sm::late::_any_executable_command(delimited_SRO_sentence_schemas))) {
        sm::global("colloquial_terms")
            .attr("note_unapplied_delimit_texts")(sm::late::_main_sentence_texts(chat_delimit_SVO_structures));
        delimited_SRO_sentence_schemas =
            colloquial_SVO_structures.empty()
                ? SRO_sentence_schemas_in_one_sentence
                : py::object(delimit_this_sentence_by(colloquial_SVO_structures, own_sentence_schema_elements));
    }
    // In every other case, including a non-delimit sentence whose combined result has no command,
    // the combined result replaces the sentence's schemas.
    SRO_sentence_schemas_in_one_sentence = delimited_SRO_sentence_schemas;
}

void bind_sentence_schema_appending(py::module_& m) {
    m.def("append_SRO_sentences_schemas_to_sentence_schema_entities",
          &append_SRO_sentences_schemas_to_sentence_schema_entities, py::arg("sentence_schema_subjects"),
          py::arg("sentence_schema_relations"), py::arg("sentence_schema_objects"),
          py::arg("sentence_schema_attributes"), py::arg("sentence_schema_orders"), py::arg("sentence_schema_groups"),
          py::arg("SRO_sentences_schemas_to_append_to_sentence_schema_entities"));
}

// Registers the three helpers under underscore names, the names the sm::late calls above use.
void bind_delimit_context(py::module_& m) {
    m.def("_any_executable_command", &any_executable_command, py::arg("SRO_sentence_schemas"));
    m.def("_copy_sentence_schema_elements", &copy_sentence_schema_elements, py::arg("sentence_schema_subjects"),
          py::arg("sentence_schema_objects"), py::arg("sentence_schema_relations"),
          py::arg("sentence_schema_attributes"));
    m.def("_main_sentence_texts", &main_sentence_texts, py::arg("SVO_sub_sentences_structures"));
}

}  // namespace sm
