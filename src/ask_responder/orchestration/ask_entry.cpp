#include "ask_responder/orchestration/ask_entry.hpp"

#include "ask_responder/module.hpp"
#include "ask_responder/orchestration/per_ask_loop.hpp"
#include "common/finally.hpp"
#include "common/texts.hpp"

#include <vector>

namespace ar {
namespace {

constexpr const char* kDelimitList = "SVO_sub_sentences_structures_to_append_to_sentences";

// The delimit list of the ask running in this context: a one-item holder
// made by the entry point, None outside an ask. A worker thread that copied
// the ask's context shares the ask's holder; a nested ask sets a holder of its
// own and gives the outer one back when it ends. No lock is held across an
// ask, so an ask started on any thread, inside another ask or not, runs.
py::handle delimit_holder_var() {
    return zv::cached([] {
        return zv::lib::context_var()("zorvane_ask_delimit_list", "default"_a = py::none());
    });
}

py::object current_holder() { return delimit_holder_var().attr("get")(); }

py::handle delimit_key() {
    return zv::cached([] { return py::str(kDelimitList); });
}

// The module's type: a module whose delimit list name reads and rebinds the
// running ask's list, so that what Python code and the host see under that
// name is the list of their own ask, as in a process answering one ask.
void give_the_module_a_delimit_list_per_ask(py::module_& m) {
    py::object getter = py::cpp_function([](py::handle /*module*/) { return delimit_list(); });
    py::object setter = py::cpp_function([](py::handle /*module*/, py::handle value) { rebind_delimit_list(value); });
    py::dict members;
    members[delimit_key()] = zv::builtin("property")(getter, setter);
    members["__module__"] = m.attr("__name__");
    m.attr("__class__") = zv::builtin("type")("ask_responder_module", py::make_tuple(zv::lib::module_type()), members);
}

py::object new_copy(py::handle items) {
    py::list copy;
    if (!items.is_none() && zv::truthy(items)) {
        for (py::handle item : items) copy.append(item);
    }
    return copy;
}

py::object whole_slice() {
    return py::reinterpret_borrow<py::object>(
        zv::cached([] { return zv::builtin("slice")(py::none()); }));
}

// Resets the host's retry counter without letting a failure of the reset hide
// the error that ended the ask.
void reset_retries_quietly(py::handle confidence_reporting) {
    try {
        confidence_reporting.attr("set_current_answer_retries")(0);
    } catch (py::error_already_set& e) {
        if (!zv::is_ordinary(e)) throw;
    }
}

constexpr const char* kTokenCounts[] = {"saved_input_tokens", "saved_output_tokens", "consumed_input_tokens",
                                        "consumed_output_tokens"};

// The datasets an answer published and consumed, as the host keeps its
// stamps; None when the host keeps none for it or cannot say.
py::object dataset_stamps_of(py::handle answer) {
    try {
        py::object read = zv::attr_or(
            py::module_::import("zorvane.modules.nlp.nlp_chat_logic.named_dataset_registry"), "nlanswer_datasets",
            py::none());
        if (read.is_none()) return py::none();
        return read(answer.attr("eid"));
    } catch (py::error_already_set& e) {
        if (!zv::is_ordinary(e)) throw;
        return py::none();
    }
}

// Puts the token counts an answer had back on its new record, through the
// host's savings stamp; an answer no model gave has none and gets no stamp.
void stamp_token_counts_again(py::handle recorded, py::handle answer) {
    py::dict counts;
    bool any = false;
    for (const char* name : kTokenCounts) {
        py::object count = zv::attr_or(answer, name, py::none());
        any = any || !count.is_none();
        counts[name] = count;
    }
    if (!any || recorded.is_none()) return;
    try {
        py::dict savings;
        savings["saved_input_tokens"] = counts["saved_input_tokens"];
        savings["saved_output_tokens"] = counts["saved_output_tokens"];
        global("plan_savings")
            .attr("stamp_nlanswer_savings")(recorded.attr("eid"), "plan_name"_a = py::none(),
                                            "execution_mode"_a = py::none(), "savings"_a = savings,
                                            "consumed_input_tokens"_a = counts["consumed_input_tokens"],
                                            "consumed_output_tokens"_a = counts["consumed_output_tokens"]);
    } catch (py::error_already_set& e) {
        // As every caller of the stamp: the answer stands without its counts.
        if (!zv::is_ordinary(e)) throw;
    }
}

// An answer recorded for a sentence, with the connector it queried and the
// datasets it was stamped with: what is needed to record it again after a
// later attempt cleared it (the token counts are the answer's own).
struct RecordedAnswer {
    py::object answer, DbConnector_entity, dataset_stamps;
};

std::vector<RecordedAnswer> recorded_answers_of(py::handle entity) {
    std::vector<RecordedAnswer> kept;
    py::object related = zv::attr_or(entity, "related", py::none());
    if (related.is_none()) return kept;
    py::object answers = related(ZV_TEXT("is_interpreted_as"), ZV_TEXT("subject"));
    Py_ssize_t rows = answers.attr("rowcount").cast<Py_ssize_t>();
    for (Py_ssize_t row = 0; row < rows; ++row) {
        py::object answer = answers.attr("get_entity")(row, 0);
        py::object connector = py::none();
        py::object answer_related = zv::attr_or(answer, "related", py::none());
        if (!answer_related.is_none()) {
            py::object linked = answer_related(ZV_TEXT("connects_via_db_connection"), ZV_TEXT("subject"));
            if (linked.attr("rowcount").cast<Py_ssize_t>() > 0) connector = linked.attr("get_entity")(0, 0);
        }
        kept.push_back({answer, connector, dataset_stamps_of(answer)});
    }
    return kept;
}

// Puts back the answers of the best attempt in place of the last attempt's.
void record_answers_again(py::handle self, py::handle entity, py::handle confidence_reporting,
                          py::handle nlsentence_eid, const std::vector<RecordedAnswer>& kept) {
    try {
        confidence_reporting.attr("clear_nlanswers_for_nlsentence")(nlsentence_eid);
        py::handle json_loads = zv::lib::json_loads();
        for (const RecordedAnswer& item : kept) {
            const py::object& answer = item.answer;
            py::object action = json_loads(answer.attr("action_to_execute"));
            const py::object& datasets = item.dataset_stamps;
            py::object published = datasets.is_none() ? py::none() : py::object(datasets.attr("get")("published"));
            py::object consumed = datasets.is_none() ? py::none() : py::object(datasets.attr("get")("consumed"));
            py::object recorded = call("insert_nl_answer_and_associate_connector", self, entity,
                 "nl_sentence"_a = answer.attr("nl_sentence"), "locale"_a = answer.attr("nl_sentence_language"),
                 "db_query_string"_a = answer.attr("db_query_string"),
                 "db_query_dialect"_a = answer.attr("db_query_dialect"), "DbConnector_entity"_a = item.DbConnector_entity,
                 "action_to_execute"_a = action[py::int_(0)], "action_specifics"_a = action[py::int_(1)],
                 "nl_answer_labels"_a = json_loads(answer.attr("nl_answer_labels")),
                 "nl_answer_content_json"_a = answer.attr("nl_answer_content_json"),
                 "answer_confidence"_a = answer.attr("answer_confidence"),
                 "answering_method_type"_a = answer.attr("answering_method_type"),
                 "answering_method"_a = answer.attr("answering_method"),
                 "published_dataset_names"_a = published, "consumed_dataset_names"_a = consumed);
            stamp_token_counts_again(recorded, answer);
        }
    } catch (py::error_already_set& e) {
        if (!zv::is_ordinary(e)) throw;
        // The best attempt's result is still the answer shown.
        log(1, ZV_TEXT("Could not record the answers of the best attempt again:"), e.value());
    }
}

}  // namespace

py::object delimit_list() {
    py::object holder = current_holder();
    if (!holder.is_none()) return holder[py::int_(0)];
    PyObject* list = PyDict_GetItemWithError(module_dict().ptr(), delimit_key().ptr());
    if (list == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_AttributeError, kDelimitList);
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(list);
}

void rebind_delimit_list(py::handle list) {
    py::object holder = current_holder();
    if (!holder.is_none()) {
        holder[py::int_(0)] = list;
    } else if (PyDict_SetItem(module_dict().ptr(), delimit_key().ptr(), list.ptr()) != 0) {
        throw py::error_already_set();
    }
}

py::list _last_answered_delimit_SVO_structures() {
    // A new list with the same structures: the caller must not hold the ask's own.
    return zv::list_copy(delimit_list());
}

py::object parse_and_execute_actions_for_all_sentences(AskArguments ask) {
    py::object caller_list = ask.delimit_SVO_structures;
    ask.LLM_SmartDataLake = fresh_list_if_omitted(ask.LLM_SmartDataLake);
    ask.agent_tools = fresh_list_if_omitted(ask.agent_tools);
    ask.SRO_sentence_schemas_in_all_ask_sentences = fresh_list_if_omitted(ask.SRO_sentence_schemas_in_all_ask_sentences);
    ask.delimit_SVO_structures = new_copy(caller_list);

    // The ask's own delimit list, from entry to exit. It starts as the chat's
    // context, so an ask that fails before its first attempt rebinds the list
    // gives the caller back what it passed. The module's list outside an ask
    // is the last one answered, as each top-level ask leaves it there.
    bool nested = !current_holder().is_none();
    py::list holder;
    holder.append(new_copy(ask.delimit_SVO_structures));
    py::object token = delimit_holder_var().attr("set")(holder);
    auto leave_the_ask_s_list = [&] {
        delimit_holder_var().attr("reset")(token);
        if (!nested) rebind_delimit_list(holder[0]);
    };
    // The caller's list is refilled also when the ask fails; an error while
    // refilling it replaces the ask's error.
    auto give_back_delimit_context = [&] {
        if (caller_list.is_none()) return;
        py::object answered = late::_last_answered_delimit_SVO_structures();
        if (PyObject_SetItem(caller_list.ptr(), whole_slice().ptr(), answered.ptr()) != 0) {
            throw py::error_already_set();
        }
    };
    return zv::finally(
        [&] {
            return zv::finally(
                [&] {
                    return call_with_ask_keywords(late::_parse_and_execute_actions_for_all_sentences_with_retries, ask,
                                                  "chat_delimit_SVO_structures");
                },
                give_back_delimit_context);
        },
        leave_the_ask_s_list);
}

py::object _parse_and_execute_actions_for_all_sentences_with_retries(AskArguments ask) {
    // Each attempt starts from its own copy of the chat's delimit context.
    auto attempt = [&] {
        AskArguments attempt_arguments = ask;
        attempt_arguments.delimit_SVO_structures = new_copy(ask.delimit_SVO_structures);
        return call_with_ask_keywords(late::_parse_and_execute_actions_for_all_sentences_once, attempt_arguments,
                                      "chat_delimit_SVO_structures");
    };
    const py::object& self = ask.self;
    const py::object& entity = ask.entity;
    py::object NLSentence = py::module_::import("zorvane.modules.nlp.models").attr("NLSentence");
    if (!zv::truthy(ask.execute_vq_commands) || !py::isinstance(entity, NLSentence)) return attempt();

    py::object confidence_reporting = global("confidence_reporting");
    py::object confidence_threshold = confidence_reporting.attr("get_too_low_answering_confidence_threshold")();
    py::object max_retries = confidence_reporting.attr("get_too_low_answering_confidence_retries")();
    py::object nlsentence_eid = entity.attr("eid");
    if (zv::truthy(confidence_reporting.attr("nlsentence_has_nlanswers")(nlsentence_eid))) max_retries = py::int_(0);
    long retries_done = 0;
    confidence_reporting.attr("set_current_answer_retries")(0);

    // The attempt with the best confidence so far: when no attempt reaches the
    // threshold, the best one is the answer, not merely the last one.
    // Its recorded answers are kept too, since each retry clears them first.
    py::object best_result, best_attempt_confidence;
    std::vector<RecordedAnswer> best_answers;
    bool best_is_last = false;
    auto best_answer = [&] {
        if (!best_is_last) record_answers_again(self, entity, confidence_reporting, nlsentence_eid, best_answers);
        return best_result;
    };
    try {
        while (true) {
            py::object result = attempt();
            py::object best_confidence = confidence_reporting.attr("get_best_confidence_for_nlsentence")(nlsentence_eid);
            best_is_last = !best_confidence.is_none() &&
                           (!best_result || zv::compare(best_confidence, best_attempt_confidence, Py_GE));
            if (best_is_last) {
                best_result = result;
                best_attempt_confidence = best_confidence;
            }
            if (best_confidence.is_none() || zv::compare(best_confidence, confidence_threshold, Py_GE)) {
                // An attempt that recorded nothing does not displace an earlier answer.
                py::object answer = (best_confidence.is_none() && best_result) ? best_answer() : result;
                confidence_reporting.attr("set_current_answer_retries")(0);
                return answer;
            }
            if (zv::compare(py::int_(retries_done), max_retries, Py_GE)) {
                py::object answer = best_answer();
                confidence_reporting.attr("set_current_answer_retries")(0);
                return answer;
            }
            if (best_is_last) best_answers = recorded_answers_of(entity);
            py::str message = py::str("🔁 NLSentence ") + py::str(nlsentence_eid) + py::str(" answer confidence ") +
                              py::str(best_confidence) + py::str(" is below the ") + py::str(confidence_threshold) +
                              py::str(" threshold -- retrying the whole answering process (") +
                              py::str(py::int_(retries_done + 1)) + py::str("/") + py::str(max_retries) +
                              py::str(").");
            call("vq_log", 1, message, "text_color"_a = ZV_TEXT("YELLOW"));
            confidence_reporting.attr("clear_nlanswers_for_nlsentence")(nlsentence_eid);
            ++retries_done;
            confidence_reporting.attr("set_current_answer_retries")(retries_done);
        }
    } catch (py::error_already_set&) {
        // The counter belongs to the request: an ask that fails leaves it at 0 too.
        reset_retries_quietly(confidence_reporting);
        throw;
    }
}

void bind_ask_entry(py::module_& m) {
    m.attr("SVO_sub_sentences_structures_to_append_to_sentences") = py::list();
    give_the_module_a_delimit_list_per_ask(m);
    def_ask_function(m, "parse_and_execute_actions_for_all_sentences",
                     &with_ask_parameters<&parse_and_execute_actions_for_all_sentences>,
                     "SVO_sub_sentences_structures_to_append_to_sentences", true);
    m.def("_last_answered_delimit_SVO_structures", &_last_answered_delimit_SVO_structures);
    def_ask_function(m, "_parse_and_execute_actions_for_all_sentences_with_retries",
                     &with_ask_parameters<&_parse_and_execute_actions_for_all_sentences_with_retries>,
                     "chat_delimit_SVO_structures", false);
}

}  // namespace ar
