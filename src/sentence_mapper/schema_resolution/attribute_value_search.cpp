/*
 * Finds which schema entity type and attribute a sentence term names, either by asking a trained
 * classifier for each token's class or by probing the database for a row whose attribute value
 * contains the term's text. run picks the subject or object token at object_element_seq, keeps
 * only classifiable tokens, and dispatches on classification_or_value_search_method. The value
 * search tries candidate (entity type, attribute) pairs scope by scope, keeping the best-scoring
 * pair so far in best_match_probability, schema_entity_type_name and schema_attribute_name. Two
 * memos cut repeated work: single probes per conversion through ConversionMemoScope, and whole
 * answers per term of repeated words through RepeatedWordsScope.
 */
#include "attribute_value_search.hpp"

#include "common/texts.hpp"
#include "frames.hpp"
#include "sentence_mapper/executor_rows.hpp"
#include "sentence_mapper/module.hpp"
#include "sentence_mapper/model_and_matching/keywords.hpp"
#include "sentence_mapper/model_and_matching/text_matching.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace sm {
namespace {

using namespace pybind11::literals;
namespace f = frames;

// A single space, not an empty string, is the entity type and attribute name given back when
// nothing is determined.
const char* const BLANK = " ";

// True only for a Python str equal to text, so a non-string value such as None never matches.
bool is_text(py::handle value, const char* text) { return zv::is_str(value) && zv::eq(value, py::str(text)); }

// The entity type and attribute names of the candidate rows (an entity type
// of both lists, an attribute named by a classifiable type), read through the
// conversion's index. False when the index cannot tell (select with a mask).
bool candidate_cells_through_index(py::handle table, py::handle all_names, py::handle scope_names,
                                   py::handle attribute_type_names, py::list& entity_types, py::list& attributes) {
    column_index* types = TableIndexScope::of(table, "ENTITY_TYPE_NAME");
    // Without an index on the entity type column the caller falls back to building a boolean mask
    // over the table.
    if (types == nullptr) return false;
    column_index* names = TableIndexScope::of(table, "ENTITY_ATTR_NAME");
    // Each lookup runs only if the one before answered, so any list the index cannot serve leaves
    // classifiable empty and sends the caller to the mask path.
    std::optional<row_positions> in_all = types->equal_any(all_names);
    std::optional<row_positions> in_scope = in_all ? types->equal_any(scope_names) : std::nullopt;
    std::optional<row_positions> classifiable = in_scope ? names->equal_any(attribute_type_names) : std::nullopt;
    if (!classifiable) return false;
    // The kept rows are those in all three position sets, the same rows the caller's mask selects;
    // the cells of each are appended pairwise, so entity_types[i] and attributes[i] stay one
    // candidate.
    for (Py_ssize_t row : intersect(intersect(*in_all, *in_scope), *classifiable)) {
        entity_types.append(types->listed(row));
        attributes.append(names->listed(row));
    }
    return true;
}

}  // namespace

// A fresh search holds no score and blank names, so a run that finds nothing answers blanks.
AttributeClassificationOrValueSearch::AttributeClassificationOrValueSearch(
    AttributeClassificationOrValueSearchArguments arguments)
    : AttributeClassificationOrValueSearchArguments(std::move(arguments)),
      best_match_probability(py::int_(0)),
      schema_entity_type_name(py::str(BLANK)),
      schema_attribute_name(py::str(BLANK)) {}

// Gives the token at object_element_seq from the named token list, but only when the term was
// identified as this side ("Subject" or "Object"); otherwise the list is empty.
py::list AttributeClassificationOrValueSearch::token_at(const char* side, const char* tokens_attribute) const {
    py::list tokens;
    if (!is_text(identify_attribute_as_subject_or_object, side)) return tokens;
    py::object sequence = SVO_sub_sentence.attr(tokens_attribute);
    // A position past the end gives no token: with three tokens and object_element_seq 3, a length
    // of 3 is not greater than 3.
    if (py::int_(py::len(sequence)) > object_element_seq) tokens.append(sequence[object_element_seq]);
    return tokens;
}

// Pronouns and prepositions never name a value, nor do tokens made only of
// modifier or chart words.
py::list AttributeClassificationOrValueSearch::classifiable(py::list tokens) const {
    py::list kept;
    py::object subjects_pos = global("SUBJECTS_POS");
    for (py::handle token : tokens) {
        py::object pos = token.attr("pos_");
        // A token also needs a part of speech listed in SUBJECTS_POS.
        if (!subjects_pos.contains(pos) || is_text(pos, "PRON") || is_text(pos, "ADP")) continue;
        // Only object modifier and chart type words are looked for in the lowered token text; when
        // every word is one of them, non_keywords is empty and the token is dropped.
        IdentifiedKeywords answer = sm::late::identify_keywords(locale, f::lower(token.attr("text")),
            zv::omitted(py::int_(85)), zv::omitted(py::bool_(false)),
            "include_keyword_types"_a = zv::str_list({"object_modifier", "chart_type"}), "synonyms_df"_a = synonyms_df);
        if (py::len(answer.non_keywords) > 0) kept.append(token);
    }
    return kept;
}

// Builds classification data from the given entity and schema attributes, restricted to the known
// attribute and entity type names, then classifies the tokens and reads a confident token's class
// as "entity type attribute".
AttributeAndEntityType AttributeClassificationOrValueSearch::determine_attribute_in_schema_from_classification(
    py::object SVO_object_tokens, py::object SVO_subject_tokens, py::object given_entity, py::object given_locale,
    py::object given_match_probability_threshold, py::object given_schema_entity_attributes) {
    py::object entity_type = py::str(BLANK);
    py::object attribute = py::str(BLANK);

    py::object entity_types = call("initialize_entity_types_classification", "redis_db"_a = py::none());
    py::object attribute_types = call("initialize_attribute_types_classification", "redis_db"_a = py::none());
    py::object classification_data = call(
        "train_entity_types_classification_data", given_entity, given_locale, given_schema_entity_attributes,
        "key_attribute_types"_a = f::cells(attribute_types, "attribute_type_name"),
        "include_entity_type_names"_a = f::cells(entity_types, "entity_type_name"));

    // Built once per process: a later call reuses it whatever its locale.
    py::dict namespace_ = py::reinterpret_borrow<py::dict>(module_dict());
    if (!namespace_.contains("nlp_for_classification")) {
        namespace_["nlp_for_classification"] =
            call("initialize_nlp_model", given_locale, "redis_db"_a = py::none(), "cache_nlp"_a = false,
                 "classification_data"_a = classification_data);
    }
    py::object pipeline = namespace_["nlp_for_classification"];

    // The answer is unpacked into two values; only the first, a table with one row per token, is
    // read here.
    py::tuple tokens_answer = zv::unpack(call("create_tokens_list", pipeline, py::none(), SVO_subject_tokens,
                                              py::list(), SVO_object_tokens, "obtain_tokens_html"_a = false),
                                         2);
    py::object tokens_table = tokens_answer[0];

    py::list tokens = f::cells(tokens_table, "token");
    py::list classes = f::cells(tokens_table, "best_class");
    py::list class_probabilities = f::cells(tokens_table, "best_class_probability");
    // Every confident token overwrites the answer, so the last one whose class splits into at
    // least two words wins; a one-word class leaves the previous answer.
    for (size_t i = 0; i < py::len(tokens); ++i) {
        // The class probability is a fraction scaled to a percentage before comparing: 0.92
        // becomes 92, which passes a threshold of 85.
        py::object probability = py::object(class_probabilities[i]) * py::int_(100);
        if (probability > given_match_probability_threshold) {
            py::list words = py::object(classes[i]).attr("split")();
            if (py::len(words) >= 2) {
                entity_type = words[0];
                attribute = words[1];
            }
        } else {
            py::object token = tokens[i];
            // Tokens at or below the threshold are only logged and change nothing.
            log(2, "");
            log(2, "NOT determine_attribute_from_classification for:", token, token.attr("pos_"), token.attr("dep_"),
                probability);
            log(2, "");
        }
    }

    log(2, "");
    log(2, "determine_attribute_from_classification for:");
    log(2, "SVO_subject_tokens:", SVO_subject_tokens);
    log(2, "SVO_object_tokens:", SVO_object_tokens);
    log(2, "Entity Type - Attribute determined:", entity_type, attribute);
    log(2, tokens_table);
    log(2, "");
    return {attribute, entity_type};
}

// Scores a found value by how well the search text matches it, weighted by the scope's factor. The
// kept pair is replaced only on a strictly greater score, so on a tie the earlier candidate stays;
// with RQL, a match of 80 in the sentence's own entity types with factor 1.5 scores 120, which a
// plain 100 from the wider scope does not beat.
void AttributeClassificationOrValueSearch::keep_if_better(py::handle found_value, py::handle entity_type_name,
                                                          py::handle attribute_name, py::handle factor) {
    py::list candidates;
    candidates.append(found_value);
    TextMatch match = sm::late::best_text_match(attribute_value, candidates, 0);
    py::object score = match.match_probability * py::reinterpret_borrow<py::object>(factor);
    if (score > best_match_probability) {
        schema_entity_type_name = py::reinterpret_borrow<py::object>(entity_type_name);
        schema_attribute_name = py::reinterpret_borrow<py::object>(attribute_name);
        best_match_probability = score;
    }
}

// A term tried whole and then shortened word by word searches the same text
// (its token's) for every shorter part: within a conversion each probe is
// asked once, and a probe asked again answers what the database said then.
void AttributeClassificationOrValueSearch::probe(bool rql, py::handle entity_type_name, py::handle attribute_name,
                                                 py::handle factor) {
    py::dict* memo = ConversionMemoScope::value_probes();
    py::object key;
    // A key is built only while a memo is open and the three texts are exact str; other values are
    // probed every time.
    if (memo != nullptr && PyUnicode_CheckExact(entity_type_name.ptr()) && PyUnicode_CheckExact(attribute_name.ptr()) &&
        PyUnicode_CheckExact(attribute_value.ptr())) {
        key = py::make_tuple(py::bool_(rql), entity_type_name, attribute_name, attribute_value,
                             py::int_(reinterpret_cast<std::uintptr_t>(value_search_entity.ptr())));
    }
    py::object found;
    bool known = false;
    if (key) {
        PyObject* entry = PyDict_GetItemWithError(memo->ptr(), key.ptr());
        if (entry == nullptr && PyErr_Occurred()) throw py::error_already_set();
        // The entry keeps the entity, so that its id is not reused meanwhile.
        if (entry != nullptr && PyTuple_GET_ITEM(entry, 0) == value_search_entity.ptr()) {
            known = true;
            // The stored flag tells whether the probe found a value; a remembered miss leaves
            // found empty, so keep_if_better is skipped.
            if (PyObject_IsTrue(PyTuple_GET_ITEM(entry, 1)) == 1)
                found = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(entry, 2));
        }
    }
    if (!known) {
        found = rql ? found_with_rql(entity_type_name, attribute_name) : found_with_orm(entity_type_name, attribute_name);
        // The scope is asked again after the database call, and the answer is stored only while a
        // memo scope is still open.
        if (key && ConversionMemoScope::value_probes() != nullptr) {
            (*memo)[key] = py::make_tuple(value_search_entity, py::bool_(static_cast<bool>(found)),
                                          found ? found : py::none());
        }
    }
    if (found) keep_if_better(found, entity_type_name, attribute_name, factor);
}

// The search text travels as the query parameter, never inside the RQL text.
py::object AttributeClassificationOrValueSearch::found_with_rql(py::handle entity_type_name,
                                                                py::handle attribute_name) {
    // Asks for at most one value of the attribute over entities of the type whose attribute
    // contains the search text, ignoring case.
    py::object find_attribute_value_rql =
        py::str("Any ATTRIBUTE_VALUE LIMIT 1  WHERE   ENTITY is ") + py::str(entity_type_name) + py::str(", ENTITY ") +
        py::str(attribute_name) + py::str(" ATTRIBUTE_VALUE") + py::str(", ENTITY ") + py::str(attribute_name) +
        py::str(" ILIKE %(attribute_value)s");
    py::dict parameters;
    // Wrapped in % on both sides so ILIKE matches the text anywhere in the value: "red" becomes
    // "%red%".
    parameters["attribute_value"] = py::str("%") + attribute_value + py::str("%");
    py::tuple answer = zv::unpack(call("vq_execute_rql", value_search_entity, value_search_entity,
                                       find_attribute_value_rql, parameters, "find_attribute_value_rset", ""),
                                  2);
    py::object result_set = answer[0];
    // A missing or empty result set, or one with no rows, counts as not found; otherwise the first
    // cell of the first row is the value.
    if (!zv::truthy(result_set) || !(py::object(result_set.attr("rowcount")) > py::int_(0))) return py::object();
    return result_set[py::int_(0)][py::int_(0)];
}

// The search text is a bound value of the statement.
py::object AttributeClassificationOrValueSearch::found_with_orm(py::handle entity_type_name,
                                                                py::handle attribute_name) {
    // No model for the entity type, or no such column on it, means not found without any query.
    py::object model = call("vq_obtain_model_by_name", entity_type_name);
    if (model.is_none()) return py::object();
    py::object column = zv::attr_or(model, attribute_name, py::none());
    if (column.is_none()) return py::object();
    py::object pattern = py::str("%") + attribute_value + py::str("%");
    // The column is cast to String so that ILIKE also applies to non-text columns, and labelled
    // ATTRIBUTE_VALUE, the column name handed to vq_execute_orm.
    py::object find_attribute_value_orm = call("select", column.attr("label")("ATTRIBUTE_VALUE"))
                                              .attr("where")(call("cast", column, global("String")).attr("ilike")(pattern))
                                              .attr("limit")(1);
    // The answer is unpacked into five values; only the first, the rows, is read.
    py::tuple answer = zv::unpack(call("vq_execute_orm", value_search_entity, value_search_entity,
                                       find_attribute_value_orm, "orm_command_parameters"_a = py::dict(),
                                       "sql_column_names"_a = zv::str_list({"ATTRIBUTE_VALUE"}),
                                       "readable_df_values_with_entity_names"_a = false),
                                  5);
    py::object rows = answer[0];
    if (!zv::truthy(rows)) return py::object();
    return first_value_of_row(rows[py::int_(0)]);
}

AttributeAndEntityType AttributeClassificationOrValueSearch::determine_attribute_in_schema_from_attribute_value_search(
    py::object given_entity, py::object given_locale, py::object SVO_object_tokens, py::object SVO_subject_tokens,
    py::object given_match_probability_threshold, py::object given_schema_entity_attributes,
    py::object given_schema_subjects,
    py::object given_schema_objects, py::object given_DbConnector_entity,
    py::object attribute_found_in_schema_entities_so_far_probability_factor) {
    (void)given_locale;
    (void)given_match_probability_threshold;
    // This entity is the one every probe runs against and is part of each probe's memo key; the
    // names are reset so an earlier call on this object leaves nothing behind.
    value_search_entity = given_entity;
    schema_entity_type_name = py::str(BLANK);
    schema_attribute_name = py::str(BLANK);

    py::object entity_types = call("initialize_entity_types_classification", "redis_db"_a = py::none());
    py::object attribute_types = call("initialize_attribute_types_classification", "redis_db"_a = py::none());

    py::list names_so_far;
    // The entity type names of the elements found so far form the first, weighted scope.
    if (zv::truthy(given_schema_subjects) || zv::truthy(given_schema_objects)) {
        for (py::handle subject : given_schema_subjects) names_so_far.append(subject.attr("schema_entity_type_name"));
        for (py::handle object : given_schema_objects) names_so_far.append(object.attr("schema_entity_type_name"));
    }
    py::object schema_SO_entity_type_names_so_far_in_sentence = call("vq_unique_list", names_so_far);

    best_match_probability = py::int_(0);

    py::list texts;
    for (py::handle tokens : {SVO_object_tokens, SVO_subject_tokens}) {
        // The search text is the whole-entity text of each object token, then each subject token,
        // joined with no separator: object "red" and subject "car" give "redcar".
        for (py::handle token : tokens) texts.append(call("obtain_whole_entity", token)[py::int_(1)]);
    }
    attribute_value = py::str("").attr("join")(texts);

    // Entity types already in the sentence first, with their weight; then
    // every classifiable entity type at face value.
    py::object all_entity_type_names = f::cells(entity_types, "entity_type_name");
    const std::pair<py::object, py::object> scopes[] = {
        {schema_SO_entity_type_names_so_far_in_sentence, attribute_found_in_schema_entities_so_far_probability_factor},
        {all_entity_type_names, py::float_(1.0)},
    };
    // For each scope the candidate pairs come from the index when it can answer, else from a mask
    // over the same table; both give the same rows.
    for (const auto& [scope_names, factor] : scopes) {
        const auto& table = given_schema_entity_attributes;
        py::list candidate_entity_types, candidate_attributes;
        if (!candidate_cells_through_index(table, all_entity_type_names, scope_names,
                                           f::cells(attribute_types, "attribute_type_name"), candidate_entity_types,
                                           candidate_attributes)) {
            py::object mask =
                f::both(f::both(f::is_in(table, "ENTITY_TYPE_NAME", all_entity_type_names),
                                f::is_in(table, "ENTITY_TYPE_NAME", scope_names)),
                        f::is_in(table, "ENTITY_ATTR_NAME", f::cells(attribute_types, "attribute_type_name")));
            py::object candidates = f::rows(table, mask);
            candidate_entity_types = f::cells(candidates, "ENTITY_TYPE_NAME");
            candidate_attributes = f::cells(candidates, "ENTITY_ATTR_NAME");
        }

        // Only the application's own database is probed.
        if (!zv::truthy(call("_is_local_connector", given_DbConnector_entity))) continue;
        // The host's data access dialect decides whether each probe is an RQL query or an ORM
        // statement.
        bool rql = is_text(global("native_data_access_dialect"), "RQL");
        // In ORM form each scope starts afresh, so the wider scope's best
        // value replaces the first scope's choice.
        if (!rql) best_match_probability = py::int_(0);
        // Candidates are probed in row order; the first scope's pairs recur in the wider scope,
        // where a memo open for the conversion answers them without asking the database again.
        for (size_t i = 0; i < py::len(candidate_entity_types); ++i) {
            probe(rql, candidate_entity_types[i], candidate_attributes[i], factor);
        }
    }

    log(2, "");
    log(2, "determine_attribute_from_value_search for:");
    log(2, "SVO_subject_tokens:", SVO_subject_tokens);
    log(2, "SVO_object_tokens:", SVO_object_tokens);
    // The logged names are the kept best pair, or blanks when no probe found a value.
    log(2, "Entity Type - Attribute determined:", schema_entity_type_name, schema_attribute_name);
    log(2, "");
    return {schema_attribute_name, schema_entity_type_name};
}

EntityTypeAndAttribute AttributeClassificationOrValueSearch::run() {
    // Blank names come back when classification is off, there is no sub-sentence or entity, or
    // neither side has a classifiable token.
    const EntityTypeAndAttribute nothing{py::str(BLANK), py::str(BLANK)};
    if (!zv::truthy(determine_attributes_from_classification) || SVO_sub_sentence.is_none() || entity.is_none()) {
        return nothing;
    }
    // At most one of the two lists is non-empty, since identify_attribute_as_subject_or_object can
    // equal only one of "Subject" and "Object".
    py::list subject_tokens = classifiable(token_at("Subject", "subject_tokens"));
    py::list object_tokens = classifiable(token_at("Object", "object_tokens"));
    if (py::len(subject_tokens) == 0 && py::len(object_tokens) == 0) return nothing;

    // Any method other than "nlp classification" selects the value search, which weights the
    // sentence's own entity types by 1.5.
    AttributeAndEntityType answer =
        is_text(classification_or_value_search_method, "nlp classification")
            ? determine_attribute_in_schema_from_classification(object_tokens, subject_tokens, entity, locale,
                                                                match_probability_threshold, schema_entity_attributes)
            : determine_attribute_in_schema_from_attribute_value_search(
                  entity, locale, object_tokens, subject_tokens, match_probability_threshold, schema_entity_attributes,
                  schema_subjects, schema_objects, DbConnector_entity, py::float_(1.5));
    // The answer is handed on with the entity type first, in the fields of EntityTypeAndAttribute.
    return {answer.schema_entity_type_name, answer.schema_attribute_name};
}

EntityTypeAndAttribute determine_attribute_in_schema_from_classification_or_attribute_value_search(
    py::object object_element_seq, py::object SVO_sub_sentence, py::object locale, py::object schema_entity_attributes,
    py::object classification_or_value_search_method, py::object schema_subjects, py::object schema_objects,
    py::object identify_attribute_as_subject_or_object, py::object match_probability_threshold,
    py::object determine_attributes_from_classification, py::object entity, py::object synonyms_df,
    py::object DbConnector_entity) {
    // Each search builds a fresh object, so no score or names carry over from one call to the
    // next.
    auto search_once = [&] {
        AttributeClassificationOrValueSearch search({.object_element_seq = object_element_seq,
            .SVO_sub_sentence = SVO_sub_sentence, .locale = locale, .schema_entity_attributes = schema_entity_attributes,
            .classification_or_value_search_method = classification_or_value_search_method,
            .schema_subjects = schema_subjects, .schema_objects = schema_objects,
            .identify_attribute_as_subject_or_object = identify_attribute_as_subject_or_object,
            .match_probability_threshold = match_probability_threshold,
            .determine_attributes_from_classification = determine_attributes_from_classification, .entity = entity,
            .synonyms_df = synonyms_df, .DbConnector_entity = DbConnector_entity});
        return search.run();
    };
    // The shortened tries of a term of repeated words place the same token
    // with the same elements found so far: within such a term the search is
    // made once (the host's tables read, the database probed, the lines
    // logged) and its answer given again.
    py::dict* across_tries = RepeatedWordsScope::word_answers();
    // Outside a repeated-words scope every call searches.
    if (across_tries == nullptr) return search_once();
    py::list names;
    for (py::handle elements : {schema_subjects, schema_objects}) {
        // The elements must be exact lists so their entity type names can join the key; any other
        // container skips the memo.
        if (!PyList_CheckExact(elements.ptr())) return search_once();
        for (py::handle element : elements) names.append(element.attr("schema_entity_type_name"));
    }
    // The key holds the settings and the entity type names so far, compared by value; the other
    // objects are matched by identity through held.
    py::object key = py::make_tuple(ZV_TEXT("value search"), object_element_seq, locale,
                                    classification_or_value_search_method, identify_attribute_as_subject_or_object,
                                    match_probability_threshold, determine_attributes_from_classification,
                                    py::tuple(names));
    // The objects themselves are kept in the entry, so that their ids are not reused meanwhile.
    py::tuple held = py::make_tuple(SVO_sub_sentence, schema_entity_attributes, entity, synonyms_df, DbConnector_entity);
    PyObject* entry = PyDict_GetItemWithError(across_tries->ptr(), key.ptr());
    if (entry == nullptr && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();  // an unhashable argument: searched every time
        return search_once();
    }
    if (entry != nullptr) {
        py::tuple known_held = py::reinterpret_borrow<py::tuple>(PyTuple_GET_ITEM(entry, 0));
        bool same = true;
        // An entry counts only if all five held objects are the very same objects as now;
        // otherwise the term is searched again and its entry overwritten.
        for (Py_ssize_t i = 0; i < 5; ++i) same = same && known_held[i].ptr() == held[i].ptr();
        if (same) {
            return {py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(entry, 1)),
                    py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(entry, 2))};
        }
    }
    EntityTypeAndAttribute answer = search_once();
    // The answer is stored only if the same repeated-words memo is still the open one after the
    // search.
    if (RepeatedWordsScope::word_answers() == across_tries) {
        (*across_tries)[key] = py::make_tuple(held, answer.schema_entity_type_name, answer.schema_attribute_name);
    }
    return answer;
}

void bind_attribute_value_search(py::module_& m) {
    // determine_attributes_from_classification defaults to True and entity, synonyms_df and
    // DbConnector_entity to None; with entity None, run answers blank names.
    m.def("determine_attribute_in_schema_from_classification_or_attribute_value_search",
          &determine_attribute_in_schema_from_classification_or_attribute_value_search,
          py::arg("object_element_seq"), py::arg("SVO_sub_sentence"), py::arg("locale"),
          py::arg("schema_entity_attributes"), py::arg("classification_or_value_search_method"),
          py::arg("schema_subjects"), py::arg("schema_objects"), py::arg("identify_attribute_as_subject_or_object"),
          py::arg("match_probability_threshold"), py::arg("determine_attributes_from_classification") = true,
          py::arg("entity") = py::none(), py::arg("synonyms_df") = py::none(),
          py::arg("DbConnector_entity") = py::none());
}

}  // namespace sm
