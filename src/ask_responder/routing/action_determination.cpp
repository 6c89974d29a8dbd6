/*
 * Turns a sub-sentence's verb, objects and object modifiers into an action name and a list of
 * action specifics, and registers two functions for Python. determine_action_to_execute runs
 * keyword identification on the lowercased verb to get the action. It runs it again on each object
 * and each modifier to get object keywords and leftover words, which together form the specifics.
 * The action is then narrowed in a fixed order: "create" by the object keywords, the apply action
 * by apply_options, and "use" by the specifics. answers_agentic_action_deterministically_first
 * checks a config flag and then checks the verb's action keywords for "use".
 */
#include "ask_responder/routing/action_determination.hpp"

#include "ask_responder/module.hpp"
#include "common/texts.hpp"

#include <array>
#include <initializer_list>
#include <string>
#include <utility>

namespace ar {
namespace {

// Builds a new Python list holding the given C strings in their given order.
py::list str_list(std::initializer_list<const char*> items) {
    py::list out;
    for (const char* item : items) out.append(item);
    return out;
}

// Keyword-type lists handed to keyword identification; made once and never changed.
py::handle action_keyword_types() {
    return zv::cached([] { return str_list({"action_to_execute"}); });
}
py::handle object_keyword_types() {
    return zv::cached([] { return str_list({"object_modifier", "chart_type"}); });
}

// (keyword text, non-keyword words) of one text.
std::pair<py::object, py::object> keywords_of(py::handle locale, py::handle text, py::handle types,
                                              py::handle synonyms_df) {
    // The result is turned into a tuple, and any length other than 2 raises ValueError, so callers
    // can rely on first being the keywords and second the other words.
    py::object result = call("identify_keywords", locale, text, "include_keyword_types"_a = types,
                             "synonyms_df"_a = synonyms_df);
    py::tuple pair = py::tuple(result);
    if (pair.size() != 2) throw py::value_error("identify_keywords must give (keywords, non-keyword words)");
    return {pair[0], pair[1]};
}

bool empty_or_blank(py::handle text) {
    // Both "" and " " count as no keywords, so a blank result either falls back to a default or is
    // dropped.
    return zv::eq(text, ZV_TEXT("")) || zv::eq(text, ZV_TEXT(" "));
}

// "create" refined by the object keywords: every row is tried on every entry,
// so a later object, and within one entry a later row, wins.
struct CreateRow {
    // Matching is by substring on the lowercased entry. Example: the entry "plot card" first
    // matches "plot" and sets "chart", then matches "card" in the next row, so it ends as "card".
    std::initializer_list<const char*> words;
    const char* action;
};
constexpr std::array<CreateRow, 6> kCreateRows{{
    {{"chart_modifier", "plot", "graph", "visualization"}, "chart"},
    {{"card", "dashboard"}, "card"},
    {{"summary", "resume", "consolidation", "summary-table"}, "summarize"},
    {{"query", "view", "table", "summary table", "editable-table"}, "query"},
    {{"decompose", "breakdown", "decomposition"}, "decompose"},
    {{"optimization", "maximization", "forecast"}, "insert"},
}};

// The action passed in is "create". It is overwritten on each match. If no row word occurs in any
// entry, it is still "create" after the loops and becomes "query".
py::object refine_create(py::object action, py::handle objects_keywords) {
    for (py::handle entry : objects_keywords) {
        py::object lowered = zv::call_method(entry, ZV_TEXT("lower"));
        for (const CreateRow& row : kCreateRows) {
            for (const char* word : row.words) {
                if (zv::contains(lowered, py::str(word))) action = py::str(row.action);
            }
        }
    }
    if (zv::eq(action, ZV_TEXT("create"))) action = py::str("query");
    return action;
}

// Tests each word against the specifics with zv::contains and stops at the first hit. With no
// words it gives false.
bool has_element(py::handle specifics, std::initializer_list<const char*> words) {
    for (const char* word : words) {
        if (zv::contains(specifics, py::str(word))) return true;
    }
    return false;
}

// The agent words are tested first, so specifics holding both "tool" and "previous" give
// agentic_action. When neither group matches, the result is "connect".
py::object refine_use(py::handle action_specifics) {
    if (has_element(action_specifics, {"agent", "tool"})) return py::str("agentic_action");
    if (has_element(action_specifics, {"responses", "answers", "results", "prior", "previous"})) {
        return py::str("from_prior_conversation_responses_action");
    }
    return py::str("connect");
}

}  // namespace

DeterminedAction determine_action_to_execute(py::object verb, py::object objects, py::object object_modifiers,
                                      py::object locale, py::object synonyms_df) {
    py::object verb_lower = zv::call_method(verb, ZV_TEXT("lower"));
    py::object action = keywords_of(locale, verb_lower, action_keyword_types(), synonyms_df).first;
    // When no action keyword is found in the verb, the default is "query".
    if (empty_or_blank(action)) action = py::str("query");

    py::list objects_keywords, not_keyword_objects;
    for (py::handle object : objects) {
        // An object with a blank keyword result adds nothing to objects_keywords, but its
        // non-keyword words are still collected.
        auto [keywords, words] = keywords_of(locale, object, object_keyword_types(), synonyms_df);
        if (!empty_or_blank(keywords)) objects_keywords.append(keywords);
        for (py::handle word : words) not_keyword_objects.append(word);
    }

    // Every modifier group of an entry contributes: the specifics keep all the
    // words the user gave, whichever group the parser put them in.
    py::list object_modifiers_keywords, non_keyword_object_modifiers;
    // object_modifiers is nested three deep: entries, the groups of each entry, and the modifiers
    // of each group. Each modifier is searched with the object keyword types.
    for (py::handle entry : object_modifiers) {
        for (py::handle group : entry) {
            for (py::handle modifier : group) {
                auto [keywords, words] = keywords_of(locale, modifier, object_keyword_types(), synonyms_df);
                if (!empty_or_blank(keywords)) object_modifiers_keywords.append(keywords);
                for (py::handle word : words) non_keyword_object_modifiers.append(word);
            }
        }
    }

    py::list action_specifics;
    // The specifics are joined in a fixed order: object keywords, modifier keywords, leftover
    // object words, then leftover modifier words. refine_use searches this list.
    for (py::handle run : {objects_keywords, object_modifiers_keywords, not_keyword_objects,
                           non_keyword_object_modifiers}) {
        for (py::handle item : run) action_specifics.append(item);
    }

    py::str blank("");
    log(1, blank);
    log(1, "action_to_execute", action);
    log(1, blank);
    log(1, "objects", objects);
    log(1, "objects_keywords", objects_keywords);
    log(1, "not_keyword_objects", not_keyword_objects);
    log(1, blank);
    log(1, "object_modifiers_keywords", object_modifiers_keywords);
    log(1, "non_keyword_object_modifiers", non_keyword_object_modifiers);
    log(1, blank);
    log(1, "action_specifics", action_specifics);

    // The three refinements run one after another on the same variable, so each test sees the
    // action left by the one before it.
    if (zv::eq(action, ZV_TEXT("create"))) action = refine_create(action, objects_keywords);

    py::object apply_options = global("apply_options");
    if (zv::eq(action, apply_options.attr("APPLY_ACTION"))) {
        py::object named = apply_options.attr("apply_action_named_by")(objects_keywords);
        // A falsy result from apply_action_named_by makes the action fall back to "query".
        action = zv::truthy(named) ? named : py::str("query");
    }

    if (zv::eq(action, ZV_TEXT("use"))) action = refine_use(action_specifics);

    py::str rule(std::string(88, '_'));
    log(1, blank);
    log(1, rule);
    log(1, "action_to_execute:", action, action_specifics);
    log(1, rule);
    log(1, blank);
    // Returns the final action together with the full specifics list.
    return {action, action_specifics};
}

bool answers_agentic_action_deterministically_first(py::object action_to_execute, py::object verb,
                                                    py::object locale, py::object synonyms_df) {
    // Only agentic_action qualifies. After that the config flag must be on, and it counts as false
    // when it is absent.
    if (!zv::eq(action_to_execute, ZV_TEXT("agentic_action"))) return false;
    py::object config = call("vq_obtain_config");
    py::object enabled = config.attr("getboolean")("nlp", "answer_asks_via_deterministic_plan_and_execution",
                                                   "fallback"_a = false);
    if (!zv::truthy(enabled)) return false;
    // A None or empty verb is searched as an empty string, so keyword identification always gets
    // text.
    py::object text = (!verb.is_none() && zv::truthy(verb)) ? verb : py::object(py::str(""));
    py::object keywords = keywords_of(locale, text, action_keyword_types(), synonyms_df).first;
    py::object words = zv::call_method(keywords, ZV_TEXT("split"));
    // The action keywords are split on whitespace. Keywords "use" give false; keywords holding any
    // other words give true.
    return !zv::contains(words, ZV_TEXT("use"));
}

// Registers both functions on m, with keyword argument names that match their parameters.
void bind_action_determination(py::module_& m) {
    m.def("answers_agentic_action_deterministically_first", &answers_agentic_action_deterministically_first,
          py::arg("action_to_execute"), py::arg("verb"), py::arg("locale"), py::arg("synonyms_df"));
    m.def("determine_action_to_execute", &determine_action_to_execute, py::arg("verb"), py::arg("objects"),
          py::arg("object_modifiers"), py::arg("locale"), py::arg("synonyms_df"));
}

}  // namespace ar
