// Recording one answer: in RQL through the host's entity store, or through
// ORM statements on the host's own database ("ORM SQL" and "SQL").
#include "sentence_mapper/insert_and_answers/answer_recording.hpp"

#include "common/texts.hpp"
#include "sentence_mapper/executor_rows.hpp"
#include "sentence_mapper/module.hpp"
#include "sentence_mapper/query_conversion/conversion_helpers.hpp"

#include <string>

namespace sm {
namespace {

using namespace pybind11::literals;

// Statement texts of the entity store. Every value is a %(name)s parameter;
// only these fragments are joined, so no argument text reaches a statement.
#define ZV_ANSWER_ASSIGNMENTS                                                                                     \
    "DBQUERY nl_answer_name %(nl_answer_name)s , DBQUERY nl_sentence %(nl_sentence)s , "                          \
    "DBQUERY nl_answer_description %(nl_sentence)s , DBQUERY nl_sentence_language %(nl_sentence_language)s , "    \
    "DBQUERY db_query_dialect %(db_query_dialect)s , DBQUERY db_query_string %(db_query_text)s , "                \
    "DBQUERY action_to_execute %(action_to_execute)s , DBQUERY nl_answer_labels %(nl_answer_labels)s , "          \
    "DBQUERY nl_answer_content_json %(nl_answer_content_json)s"

constexpr const char* kUpdateAnswer =
    "SET   " ZV_ANSWER_ASSIGNMENTS
    "    WHERE   DBQUERY is NLAnswer , DBQUERY nl_answer_name %(nl_answer_name)s , "
    "DBQUERY nl_sentence_language %(nl_sentence_language)s , DBQUERY db_query_dialect %(db_query_dialect)s , "
    "DBQUERY action_to_execute %(action_to_execute)s , DBQUERY nl_answer_labels %(nl_answer_labels)s ";
constexpr const char* kUpdateSentenceRestriction =
    ", NL_SENTENCE is NLSentence , NL_SENTENCE eid %(entity_eid)s , NL_SENTENCE is_interpreted_as DBQUERY ";

constexpr const char* kInsertAnswerUnlessDuplicate =
    "INSERT NLAnswer DBQUERY :   " ZV_ANSWER_ASSIGNMENTS
    "    WHERE   NOT EXISTS (        OTHER_DBQUERY is_instance_of NLAnswer ,      "
    "OTHER_DBQUERY nl_sentence %(nl_sentence)s ,      OTHER_DBQUERY nl_sentence_language %(nl_sentence_language)s ,"
    "      OTHER_DBQUERY db_query_dialect %(db_query_dialect)s ,      "
    "OTHER_DBQUERY action_to_execute %(action_to_execute)s ";
constexpr const char* kInsertSentenceRestriction =
    ", NL_SENTENCE is NLSentence , NL_SENTENCE eid %(entity_eid)s , NL_SENTENCE is_interpreted_as OTHER_DBQUERY ";
constexpr const char* kInsertClosing = "               ) ";

// An entity that is not a sentence has no answers of its own to find again:
// comparing with every stored answer would overwrite (or be blocked by) the
// answers of unrelated sentences, so its answer is always a new record.
constexpr const char* kInsertAnswer = "INSERT NLAnswer DBQUERY :   " ZV_ANSWER_ASSIGNMENTS " ";

constexpr const char* kLinkAnswerToSentence =
    "SET   NL_SENTENCE is_interpreted_as DBQUERY    WHERE   DBQUERY is NLAnswer , DBQUERY eid %(db_query_eid)s , "
    "NL_SENTENCE is NLSentence , NL_SENTENCE eid %(nl_sentence_eid)s , NOT EXISTS (        "
    "NL_SENTENCE is_interpreted_as DBQUERY                ) ";

// The last NOT EXISTS asks for a link to any connector: an answer keeps the
// connector it was first recorded with, as on the ORM route.
constexpr const char* kLinkAnswerToConnector =
    "SET   DBQUERY connects_via_db_connection DB_CONNECTOR   WHERE   DBQUERY is NLAnswer , "
    "DBQUERY eid %(NLAnswer_entity_eid)s , DB_CONNECTOR is DbConnector , DB_CONNECTOR eid %(DbConnector_entity_eid)s , "
    "NOT EXISTS (        DBQUERY2 connects_via_db_connection DB_CONNECTOR2 ,      DBQUERY2 eid %(NLAnswer_entity_eid)s ,"
    "      DB_CONNECTOR2 eid %(DbConnector_entity_eid)s                ) , NOT EXISTS (        "
    "DBQUERY connects_via_db_connection OTHER_DB_CONNECTOR                ) ";

#undef ZV_ANSWER_ASSIGNMENTS

// Python's == kept as an object rather than a bool, because on ORM columns it yields an expression
// that where() and join() take in place of True or False.
py::object equals(py::handle a, py::handle b) {
    PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ);
    // A failing comparison leaves a Python error set; raising it here carries that error to the
    // caller.
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// None and an empty result both count as no rows; any other value must have a length.
bool has_rows(py::handle rows) { return !rows.is_none() && py::len(rows) > 0; }

// The calling entity's type record (`is_instance_of`), or None.
py::object entity_type_record(py::handle entity) {
    py::object rset = entity.attr("related")(ZV_TEXT("is_instance_of"), ZV_TEXT("subject"));
    // When the entity has several type rows, only the first (row 0, column 0) is taken.
    if (zv::gt(rset.attr("rowcount"), py::int_(0))) return rset.attr("get_entity")(0, 0);
    return py::none();
}

bool is_named(py::handle record, const char* name) {
    // A missing record is never named, so the None of entity_type_record can be passed straight
    // in.
    if (record.is_none()) return false;
    return zv::eq(py::getattr(record, "name", py::none()), py::str(name));
}

// What insert_nl_answer_and_associate_connector hands to the recording, in the order of its parameters.
struct AnswerRecordingArguments {
    // The fields follow the parameter order because the designated initializer in
    // insert_nl_answer_and_associate_connector must name them in declaration order.
    py::object self, entity, locale, db_query_dialect, DbConnector_entity, action_to_execute, action_specifics,
        nl_answer_labels;
    // Already reduced to a bool by the caller's truth test.
    bool insert_db_query;
    py::object nl_answer_content_json;
};

// The state of one recording call.
class AnswerRecorder : private AnswerRecordingArguments {
public:
    // Private inheritance lets the methods read the arguments as plain members, such as entity or
    // locale, without exposing them to callers.
    explicit AnswerRecorder(AnswerRecordingArguments arguments) : AnswerRecordingArguments(std::move(arguments)) {}

    // Fills the cleaned texts and the two sentence flags that every later step reads, then picks a
    // route by dialect; the result is answer_, which is None unless a route found or stored a
    // record.
    py::object record(py::handle nl_sentence, py::handle db_query_string) {
        command_ = clean_command(db_query_string);
        sentence_ = clean_sentence(nl_sentence);

        py::object type_record = entity_type_record(entity);
        // Set only when the store types the entity as NLSentence; it chooses the
        // sentence-restricted RQL statements.
        sentence_rql_ = is_named(type_record, "NLSentence");
        // The ORM route keys on this wider test: any one of the store type, a class named
        // NLSentence or the table vq_nlsentence makes the entity a sentence.
        entity_is_nlsentence_ =
            sentence_rql_ || zv::eq(py::type::of(entity).attr("__name__"), ZV_TEXT("NLSentence")) ||
            zv::eq(py::getattr(entity, "__tablename__", py::none()), ZV_TEXT("vq_nlsentence"));

        // A sentence that cleans to nothing records nothing; for example "\r\n" becomes "" and the
        // call returns None.
        if (py::len(sentence_) == 0) return answer_;
        // Dialects are compared as exact texts, so "rql" in lower case falls to the last branch.
        if (zv::eq(db_query_dialect, ZV_TEXT("RQL"))) {
            record_via_rql();
        } else if (zv::eq(db_query_dialect, ZV_TEXT("ORM SQL")) || zv::eq(db_query_dialect, ZV_TEXT("SQL"))) {
            // "ORM SQL" and "SQL" both take the ORM statements.
            record_via_orm();
        } else {
            // Any other dialect is only logged, and record returns None.
            sm::log(1, ZV_TEXT("Currenly only ORM SQL and RQL are inserted when needed, no SQL supported yet."));
        }
        return answer_;
    }

private:
    // Line breaks become spaces and runs of spaces and tabs become one: "SELECT a\r\n\tFROM b "
    // becomes "SELECT a  \tFROM b ", then "SELECT a FROM b ", then "SELECT a FROM b" after strip.
    static py::object clean_command(py::handle text) {
        static const auto blanks = [] { return zv::lib::re_compile()("[ \t]+"); };
        py::object out = text.attr("replace")("\r", " ").attr("replace")("\n", " ");
        out = zv::cached(blanks).attr("sub")(" ", out);
        return out.attr("strip")();
    }

    // Line breaks are dropped, not replaced: two lines run together.
    static py::object clean_sentence(py::handle text) {
        // For example "Show\nsales" becomes "Showsales".
        return text.attr("replace")("\r", "").attr("replace")("\n", "").attr("strip")();
    }

    // The action is stored as the JSON pair [action_to_execute, action_specifics], for example
    // ["query", []]. Both routes compare these texts with stored ones, so the same inputs must
    // encode identically.
    void encode_json() {
        py::handle dumps = zv::lib::json_dumps();
        py::list action;
        action.append(action_to_execute);
        action.append(action_specifics);
        action_json_ = dumps(action);
        labels_json_ = dumps(nl_answer_labels);
    }

    // ---------------------------------------------------------------- RQL route

    py::dict rql_parameters() const {
        // entity.eid is read for every RQL statement, so the entity needs an eid even where the
        // statement does not use entity_eid.
        py::dict p;
        p["nl_answer_name"] = sentence_;
        p["nl_sentence"] = sentence_;
        p["nl_sentence_language"] = locale;
        // The statement texts name the command db_query_text, while the stored attribute is
        // db_query_string.
        p["db_query_text"] = command_;
        p["db_query_dialect"] = db_query_dialect;
        p["action_to_execute"] = action_json_;
        p["nl_answer_labels"] = labels_json_;
        p["entity_eid"] = entity.attr("eid");
        p["nl_answer_content_json"] = nl_answer_content_json;
        return p;
    }

    // Runs one statement through the host's vq_execute_rql with the entity as both first
    // arguments. Only the first of the two returned values, the result set, is kept; with_retry
    // adds max_retries=1.
    py::object run_rql(const std::string& rql, py::dict parameters, const char* label, bool with_retry) {
        py::object result =
            with_retry ? sm::call("vq_execute_rql", entity, entity, rql, parameters, label, "", "max_retries"_a = 1)
                       : sm::call("vq_execute_rql", entity, entity, rql, parameters, label, "");
        return conv::unpack(result, 2)[0];
    }

    // Update first, insert only when no stored answer matched and insert_db_query allows it; the
    // connector link comes last because it needs the answer's eid.
    void record_via_rql() {
        encode_json();
        // Only a sentence's answers are updated in place; any other entity goes straight to
        // insert.
        if (sentence_rql_) {
            py::object rset = run_rql(std::string(kUpdateAnswer) + kUpdateSentenceRestriction, rql_parameters(),
                                      "update_db_query_rset", false);
            // A rowcount of 0 leaves answer_ None, which is what sends the call on to insert.
            if (zv::gt(rset.attr("rowcount"), py::int_(0))) answer_ = rset.attr("get_entity")(0, 0);
        }
        if (answer_.is_none() && insert_db_query) insert_via_rql();
        if (!DbConnector_entity.is_none() && !answer_.is_none()) {
            py::dict p;
            p["NLAnswer_entity_eid"] = answer_.attr("eid");
            p["DbConnector_entity_eid"] = DbConnector_entity.attr("eid");
            run_rql(kLinkAnswerToConnector, p, "associate_db_connection_to_db_query_rset", false);
        }
    }

    // A sentence gets the duplicate-guarded insert; any other entity gets the plain insert, so
    // each such call adds a record.
    void insert_via_rql() {
        std::string rql = sentence_rql_ ? std::string(kInsertAnswerUnlessDuplicate) + kInsertSentenceRestriction +
                                              kInsertClosing
                                        : std::string(kInsertAnswer);
        // The insert is the only RQL statement run with a retry.
        py::object rset = run_rql(rql, rql_parameters(), "insert_db_query_into_NLSentence_rset", true);
        // A None result or no inserted row (the NOT EXISTS found a duplicate) ends here with
        // answer_ None, so the connector link in record_via_rql is skipped too.
        if (rset.is_none() || !zv::gt(rset.attr("rowcount"), py::int_(0))) return;
        answer_ = rset.attr("get_entity")(0, 0);

        // The link to the sentence is made only when the store types the entity as NLSentence.
        if (!is_named(entity_type_record(entity), "NLSentence")) return;
        py::dict p;
        p["db_query_eid"] = answer_.attr("eid");
        p["nl_sentence_eid"] = entity.attr("eid");
        run_rql(kLinkAnswerToSentence, p, "associate_inserted_dbquery_to_nl_sentence_rset", false);
    }

    // ---------------------------------------------------------------- ORM route

    struct OrmResult {
        py::object rows;
        // The fifth result of vq_execute_orm; rows are read only when it is true.
        bool ok;
    };

    // Runs one ORM statement through vq_execute_orm with no parameters and one retry, keeping the
    // first and fifth of its five results.
    OrmResult run_orm(py::handle statement, const char* label) {
        py::object result = sm::call("vq_execute_orm", self, entity, statement, "orm_command_parameters"_a = py::dict(),
                                     "vq_log_message"_a = label, "max_retries"_a = 1);
        py::tuple items = conv::unpack(result, 5);
        return {items[0], zv::truthy(items[4])};
    }

    // The values of ZV_ANSWER_ASSIGNMENTS keyed by column: db_query_string in place of
    // db_query_text, and the sentence as the description.
    py::dict answer_values() const {
        py::dict v;
        v["nl_answer_name"] = sentence_;
        v["nl_sentence"] = sentence_;
        v["nl_answer_description"] = sentence_;
        v["nl_sentence_language"] = locale;
        v["db_query_dialect"] = db_query_dialect;
        v["db_query_string"] = command_;
        v["action_to_execute"] = action_json_;
        v["nl_answer_labels"] = labels_json_;
        v["nl_answer_content_json"] = nl_answer_content_json;
        return v;
    }

    // Only the answers the calling sentence points at.
    py::object of_this_sentence(py::object select) const {
        // Joins is_interpreted_as on eid_to equal to the answer's eid and keeps the rows whose
        // eid_from is the calling entity's eid.
        return select.attr("join")(is_interpreted_as_, equals(is_interpreted_as_.attr("eid_to"), nl_answer_.attr("eid")))
            .attr("where")(equals(is_interpreted_as_.attr("eid_from"), entity.attr("eid")));
    }

    // nl_answer_ and is_interpreted_as_ are kept as members because of_this_sentence and
    // insert_via_orm read them.
    void record_via_orm() {
        py::module_ dbquery_models = py::module_::import("zorvane.modules.nlp.platform.dbquery_models");
        nl_answer_ = dbquery_models.attr("NLAnswer");
        py::object connects_via_db_connection = dbquery_models.attr("connects_via_db_connection");
        is_interpreted_as_ = py::module_::import("zorvane.modules.nlp.models").attr("is_interpreted_as");
        encode_json();

        // An entity that is not a sentence has no answers of its own to find
        // again (see kInsertAnswer): its answer is always a new record.
        bool found = false;
        if (entity_is_nlsentence_) {
            // Matches name, language, dialect, action and labels, the same identity the RQL update
            // uses.
            py::object find = sm::call("select", nl_answer_).attr("where")(
                equals(nl_answer_.attr("nl_answer_name"), sentence_),
                equals(nl_answer_.attr("nl_sentence_language"), locale),
                equals(nl_answer_.attr("db_query_dialect"), db_query_dialect),
                equals(nl_answer_.attr("action_to_execute"), action_json_),
                equals(nl_answer_.attr("nl_answer_labels"), labels_json_));
            OrmResult stored = run_orm(of_this_sentence(find), "find_existing_dbquery_for_update");
            // A failed query counts as not found, so the call goes on to insert.
            if (stored.ok && has_rows(stored.rows)) {
                found = true;
                // Only the first matching answer is updated.
                py::object stored_answer = first_value_of_row(stored.rows[py::int_(0)]);
                py::object update = zv::lib::sqlalchemy_update()(nl_answer_);
                update = update.attr("where")(equals(nl_answer_.attr("eid"), stored_answer.attr("eid")))
                             .attr("values")(**answer_values());
                // found stays true when the update fails, so no insert follows and answer_ stays
                // None.
                if (run_orm(update, "update_existing_dbquery_orm").ok) answer_ = stored_answer;
            }
        }
        if (!found) insert_via_orm();

        if (DbConnector_entity.is_none() || answer_.is_none()) return;
        // A connector whose eid is missing or 0 is treated as no connector.
        if (!zv::truthy(py::getattr(DbConnector_entity, "eid", py::int_(0)))) return;
        py::object answer_eid = answer_.attr("eid");
        // Asks for a link from this answer to any connector, so an answer keeps the connector it
        // first got.
        py::object check = sm::call("select", connects_via_db_connection)
                               .attr("where")(equals(connects_via_db_connection.attr("eid_from"), answer_eid));
        OrmResult linked = run_orm(check, "check_dbquery_dbconnector_association_orm");
        // A failing check makes no link; a link is added only when the check succeeds and finds
        // none.
        if (linked.ok && !has_rows(linked.rows)) {
            run_orm(connects_via_db_connection("eid_from"_a = answer_eid, "eid_to"_a = DbConnector_entity.attr("eid")),
                    "associate_dbconnector_to_dbquery_orm");
        }
    }

    void insert_via_orm() {
        bool duplicate = false;
        // Duplicates are matched on sentence, language, dialect and action, not labels, among this
        // sentence's answers only.
        if (entity_is_nlsentence_) {
            py::object check = sm::call("select", nl_answer_).attr("where")(
                equals(nl_answer_.attr("nl_sentence"), sentence_),
                equals(nl_answer_.attr("nl_sentence_language"), locale),
                equals(nl_answer_.attr("db_query_dialect"), db_query_dialect),
                equals(nl_answer_.attr("action_to_execute"), action_json_));
            OrmResult same = run_orm(of_this_sentence(check), "check_duplicate_dbquery_orm");
            duplicate = same.ok && has_rows(same.rows);
        }
        // The duplicate check runs even when insert_db_query is false; either way answer_ stays
        // None.
        if (!insert_db_query || duplicate) return;

        OrmResult inserted = run_orm(nl_answer_(**answer_values()), "insert_dbquery_orm");
        if (!inserted.ok || !has_rows(inserted.rows)) return;
        answer_ = first_value_of_row(inserted.rows[py::int_(0)]);
        // Only a sentence gets the is_interpreted_as link.
        if (!entity_is_nlsentence_) return;

        py::object sentence_eid = entity.attr("eid");
        py::object answer_eid = answer_.attr("eid");
        py::object check = sm::call("select", is_interpreted_as_)
                               .attr("where")(equals(is_interpreted_as_.attr("eid_from"), sentence_eid),
                                              equals(is_interpreted_as_.attr("eid_to"), answer_eid));
        OrmResult linked = run_orm(check, "check_nlsentence_dbquery_association_orm");
        // The check above keeps a repeated call from adding a second link.
        if (linked.ok && !has_rows(linked.rows)) {
            run_orm(is_interpreted_as_("eid_from"_a = sentence_eid, "eid_to"_a = answer_eid),
                    "associate_dbquery_to_nlsentence_orm");
        }
    }

    py::object command_, sentence_, action_json_, labels_json_;
    bool sentence_rql_ = false;
    bool entity_is_nlsentence_ = false;
    py::object nl_answer_, is_interpreted_as_;
    // Stays None until a route finds or inserts a record; record returns it.
    py::object answer_ = py::none();
};

// The two stamps are the host's bookkeeping: a failing stamp (or a host module
// that cannot be imported) leaves the recorded answer as it is.
template <typename Stamp>
void stamp_quietly(Stamp stamp) {
    try {
        stamp();
    } catch (py::error_already_set& e) {
        // Errors that zv::is_ordinary does not accept are raised again, not swallowed.
        if (!zv::is_ordinary(e)) throw;
    }
}

}  // namespace

py::object insert_nl_answer_and_associate_connector(
    py::object self, py::object entity, py::object nl_sentence, py::object locale, py::object db_query_string,
    py::object db_query_dialect, py::object DbConnector_entity, py::object action_to_execute,
    py::object action_specifics, py::object nl_answer_labels, py::object insert_db_query,
    py::object nl_answer_content_json, py::object answer_confidence, py::object answering_method_type,
    py::object answering_method, py::object published_dataset_names, py::object consumed_dataset_names) {
    AnswerRecorder recorder({.self = self, .entity = entity, .locale = locale, .db_query_dialect = db_query_dialect,
        .DbConnector_entity = DbConnector_entity, .action_to_execute = action_to_execute,
        .action_specifics = action_specifics, .nl_answer_labels = nl_answer_labels,
        .insert_db_query = zv::truthy(insert_db_query), .nl_answer_content_json = nl_answer_content_json});
    py::object answer = recorder.record(nl_sentence, db_query_string);
    // With no answer there is nothing to stamp, so the stamp arguments are ignored.
    if (answer.is_none()) return answer;

    // Confidence is stamped only when given; the method type and method travel with it.
    if (!answer_confidence.is_none()) {
        // The eid is read outside stamp_quietly, so an answer without an eid raises instead of
        // being passed over quietly.
        py::object eid = answer.attr("eid");
        stamp_quietly([&] {
            zv::import_from("zorvane.modules.nlp.nlp_agentic_logic", "confidence_reporting")
                .attr("stamp_nlanswer_confidence")(eid, "answer_confidence"_a = answer_confidence,
                                                   "answering_method_type"_a = answering_method_type,
                                                   "answering_method"_a = answering_method);
        });
    }
    // Datasets are stamped when either list is non-empty; published ["a"] with consumed None still
    // stamps.
    if (zv::truthy(published_dataset_names) || zv::truthy(consumed_dataset_names)) {
        py::object eid = answer.attr("eid");
        stamp_quietly([&] {
            zv::import_from("zorvane.modules.nlp.nlp_chat_logic", "named_dataset_registry")
                .attr("stamp_nlanswer_datasets")(eid, "published_dataset_names"_a = published_dataset_names,
                                                 "consumed_dataset_names"_a = consumed_dataset_names);
        });
    }
    return answer;
}

// The dialect default is read from native_data_access_dialect once, when the module binds.
void bind_answer_recording(py::module_& m) {
    // The list defaults are made once here and never changed by the function.
    m.def("insert_nl_answer_and_associate_connector", &insert_nl_answer_and_associate_connector, py::arg("self"),
          py::arg("entity"), py::arg("nl_sentence"), py::arg("locale"), py::arg("db_query_string") = "",
          py::arg("db_query_dialect") = m.attr("native_data_access_dialect"),
          py::arg("DbConnector_entity") = py::none(), py::arg("action_to_execute") = "query",
          py::arg("action_specifics") = py::list(), py::arg("nl_answer_labels") = py::list(),
          py::arg("insert_db_query") = true, py::arg("nl_answer_content_json") = "",
          py::arg("answer_confidence") = py::none(), py::arg("answering_method_type") = py::none(),
          py::arg("answering_method") = py::none(), py::arg("published_dataset_names") = py::none(),
          py::arg("consumed_dataset_names") = py::none());
}

}  // namespace sm
