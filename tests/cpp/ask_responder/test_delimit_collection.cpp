// The delimit test of one sentence record (DelimitCollection::is_delimit_sentence),
// which shares the call's synonyms table across records.
#include "harness.hpp"

#include "ask_responder/module.hpp"
#include "ask_responder/orchestration/delimit_collection.hpp"

namespace {

// Installs recording stand-ins for the host names the step calls and gives
// back the list of calls.
py::list install_recording_host() {
    // Replaces the step's synonym loader and stored-answer resolver with recorders and saves the
    // originals in `_ar_saved`. The synonym table maps "delimit" to "restrict" and "query" to
    // "show" as actions to execute. `_ar_structure` builds a record with one verb, its lemma and a
    // sentence type.
    test::exec(R"(
import pandas as _pd
from types import SimpleNamespace as _NS
_ar_calls = []
_ar_saved = {n: ar.__dict__[n] for n in ("initialize_synonyms", "nl_answer_action_to_execute")}
def _ar_synonyms(locale, redis_db, cache_synonyms=False):
    _ar_calls.append(("synonyms", locale))
    return _pd.DataFrame([("delimit", "restrict", "action_to_execute"), ("query", "show", "action_to_execute")],
                         columns=["term", "synonym", "keyword_type"])
ar.initialize_synonyms = _ar_synonyms
ar.nl_answer_action_to_execute = lambda answer: _ar_calls.append(("stored", answer)) or answer
ar.vq_log = lambda *parts, **kw: None
def _ar_structure(verb, kind="Sentence"):
    return _NS(type=kind, verbs=[verb] if verb else None, verb_tokens=[_NS(lemma_=verb)], objects=None,
               object_modifiers=[])
)");
    return test::eval("_ar_calls");
}

void restore_host() {
    // The saved loader and resolver are put back, and vq_log is taken again from its own module
    // because it was not saved.
    test::exec(R"(
for _n, _v in _ar_saved.items():
    setattr(ar, _n, _v)
import zorvane.modules.nlp.platform.data_mgmt_utils as _dm
ar.vq_log = _dm.vq_log
)");
}

}  // namespace

TEST_CASE("a record's delimit test loads the synonyms once per collection", "[delimit]") {
    py::list calls = install_recording_host();
    ar::DelimitCollection collection{py::none()};
    py::object records = test::eval("[_ar_structure('show'), _ar_structure('restrict', 'Sub Sent 1'), "
                                    "_ar_structure(''), _ar_structure('restrict')]");
    // One "restrict" record among others is enough here. The 'es' call below records no second
    // load, so the table loaded for 'en' serves the whole collection.
    CHECK(collection.is_delimit_sentence(records, py::none(), py::str("en")));
    CHECK_FALSE(collection.is_delimit_sentence(test::eval("[_ar_structure('show')]"), py::none(), py::str("es")));
    CHECK(test::show(calls) == "[('synonyms', 'en')]");
    // A failing CHECK does not end the case, so the host is restored unless something throws.
    restore_host();
}

TEST_CASE("a stored answer decides without determining an action", "[delimit]") {
    py::list calls = install_recording_host();
    ar::DelimitCollection collection{py::none()};
    py::object records = test::eval("[_ar_structure('restrict')]");
    // With a stored answer the resolver is called with it and no synonym load is recorded:
    // "delimit" counts as a delimit and "query" does not.
    CHECK(collection.is_delimit_sentence(records, py::str("delimit"), py::str("en")));
    CHECK_FALSE(collection.is_delimit_sentence(records, py::str("query"), py::str("en")));
    CHECK(test::show(calls) == "[('stored', 'delimit'), ('stored', 'query')]");
    restore_host();
}
