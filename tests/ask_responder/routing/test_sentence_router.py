"""One sentence through the router: the native engine on the sample database, its recorded answer,
relation-candidate retries and their rollback."""
import json
import types

import pandas as pd
import pytest

from zorvane.modules.nlp.nlp_agentic_logic import confidence_reporting
from zorvane.modules.nlp.nlp_chat_logic import NLSentence_actions_execution as executors
from zorvane.modules.nlp.nlp_chat_logic.rule_based_parser import parse_sentence

from ...sentence_mapper.answer_store import store  # noqa: F401 - fixture
from ...sentence_mapper.resolution_helpers import CallRecorder
from .routing_helpers import nlp_config, route  # noqa: F401 - fixture

QUESTION = "list the customers in Paris"


@pytest.fixture(autouse=True)
def clean_state(ar, nlp_config):
    ar.SVO_sub_sentences_structures_to_append_to_sentences = []
    confidence_reporting.set_current_answer_retries(0)
    yield


def test_a_typed_sentence_is_answered_from_the_sample_database_and_its_answer_recorded(
        ar, store, sample_schema, synonyms_df, sm):
    entity = store.sentence(QUESTION)
    lake, views = [], []

    result = route(ar, entity, QUESTION, sample_schema, synonyms_df, DF_DataLake=lake, vq_render_views_content=views)

    assert len(result) == 10 and result[0] is result[2] and result[9] is views
    [schema] = result[0]
    [(_, df)] = lake
    assert sorted(df["city"]) == ["Paris"] * len(df) and len(df) > 0
    [view] = views
    assert "Paris" in view["element_to_render_as_view"]

    [answer] = store.answers()
    assert store.sentence_links() == [(entity.eid, answer["eid"])]
    assert answer["answering_method"] == confidence_reporting.METHOD_NATIVE_SVO_SRO
    assert answer["answering_method_type"] == confidence_reporting.METHOD_TYPE_DETERMINISTIC
    assert 0 < answer["answer_confidence"] <= 1
    stored = sm.SRO_sentence_schema_class.from_json_str(answer["nl_answer_content_json"])
    assert stored.sentence_executable_command == schema.sentence_executable_command
    assert json.loads(answer["action_to_execute"])[0] == "query"
    assert confidence_reporting.get_nlanswer_eids_for_nlsentence(entity.eid) == [answer["eid"]]


def test_without_a_views_list_the_native_pass_starts_one(ar, store, sample_schema, synonyms_df):
    entity = store.sentence(QUESTION)
    result = route(ar, entity, QUESTION, sample_schema, synonyms_df)
    assert isinstance(result[9], list) and len(result[9]) == 1


def test_a_command_that_fails_takes_its_recorded_confidence_back(ar, store, sample_schema, synonyms_df, monkeypatch,
                                                                 log):
    monkeypatch.setattr(executors, "vq_execute_sentence_schema_command",
                        lambda *args, **kwargs: (pd.DataFrame(), "the database went away"))
    entity = store.sentence(QUESTION)
    views = []
    route(ar, entity, QUESTION, sample_schema, synonyms_df, vq_render_views_content=views)
    [answer] = store.answers()
    assert answer["answer_confidence"] == 0.0
    assert answer["answering_method"] == confidence_reporting.METHOD_NATIVE_SVO_SRO


def test_an_executor_that_raises_takes_the_recorded_confidence_back(ar, store, sample_schema, synonyms_df,
                                                                     monkeypatch, log):
    def broken(*args, **kwargs):
        raise RuntimeError("executor broke")

    monkeypatch.setattr(ar, "execute_query_type_commands", broken)
    entity = store.sentence(QUESTION)
    with pytest.raises(RuntimeError, match="executor broke"):
        route(ar, entity, QUESTION, sample_schema, synonyms_df, vq_render_views_content=[])
    [answer] = store.answers()
    assert answer["answer_confidence"] == 0.0
    assert answer["answering_method"] == confidence_reporting.METHOD_NATIVE_SVO_SRO


def test_an_agent_tool_re_entry_records_nothing(ar, store, sample_schema, synonyms_df):
    class NLAnswer(types.SimpleNamespace):
        pass

    entity = NLAnswer(eid=None, nl_sentence=QUESTION, nl_sentence_language="en", maximum_chart_columns=2,
                      nl_answers=[], row_limit=None, db_connector_eids=None, modules=None)
    lake = []
    route(ar, entity, QUESTION, sample_schema, synonyms_df, DF_DataLake=lake, vq_render_views_content=[])
    assert len(lake) == 1 and store.answers() == []


def test_answer_asks_via_vq_false_skips_the_native_pass(ar, store, sample_schema, synonyms_df, nlp_config):
    nlp_config(answer_asks_via_vq="false")
    entity = store.sentence(QUESTION)
    lake = []
    result = route(ar, entity, QUESTION, sample_schema, synonyms_df, DF_DataLake=lake, vq_render_views_content=[])
    assert lake == [] and store.answers() == [] and result[0] == []


def test_a_missing_answer_asks_via_vq_setting_raises(ar, store, sample_schema, synonyms_df, nlp_config):
    nlp_config(answer_asks_via_vq=None)
    with pytest.raises(Exception, match="answer_asks_via_vq"):
        route(ar, store.sentence(QUESTION), QUESTION, sample_schema, synonyms_df, vq_render_views_content=[])


# --------------------------------------------------------------------------- relation retries

class RelationChoice:
    """Stands for sentence_mapper's relation-candidate choice: an alternative is available for `alternatives`
    attempts; every other name is the real module's."""

    def __init__(self, sm, alternatives):
        self._sm = sm
        self.alternatives = alternatives
        self.calls = []

    def __getattr__(self, name):
        return getattr(self._sm, name)

    def start_relation_candidate_choice(self, index):
        self.calls.append(("start", index))

    def relation_alternative_available(self):
        self.calls.append("alternative?")
        return len([c for c in self.calls if c == "alternative?"]) <= self.alternatives

    def end_relation_candidate_choice(self):
        self.calls.append("end")


def delimit_structure(marker):
    """A delimit structure the conversion can read (the same filter as the question), told apart by a marker."""
    structure = parse_sentence("customers in Paris")[0]
    structure.marker = marker
    return structure


def markers(structures):
    return [getattr(s, "marker", None) for s in structures]


@pytest.fixture
def query_executor(monkeypatch, ar):
    """The query executor on the real one, but the first `empty_attempts` attempts find no rows; each attempt
    also notes a delimit structure so its rollback can be seen."""
    state = {"attempt": 0, "empty_attempts": 1}
    real = ar.execute_query_type_commands

    def run(self, entity, action, schemas, sentence_text, doc, **kwargs):
        attempt = state["attempt"]
        state["attempt"] += 1
        ar.SVO_sub_sentences_structures_to_append_to_sentences.append(delimit_structure(f"attempt {attempt}"))
        doc, lake, df_lake, views, rows = real(self, entity, action, schemas, sentence_text, doc, **kwargs)
        if attempt < state["empty_attempts"]:
            df_lake[-1] = tuple(frame.iloc[0:0] for frame in df_lake[-1])
            rows = 0
        return doc, lake, df_lake, views, rows

    monkeypatch.setattr(ar, "execute_query_type_commands", run)
    return state


def test_an_empty_attempt_is_rolled_back_before_the_next_candidate(ar, sm, store, sample_schema, synonyms_df,
                                                                   monkeypatch, query_executor, log):
    choice = RelationChoice(sm, alternatives=5)
    monkeypatch.setattr(ar, "sentence_mapper", choice)
    entity = store.sentence(QUESTION)
    earlier_answer = sm.insert_nl_answer_and_associate_connector(None, entity, "an earlier answer", "en")
    views = [{"element_to_render_as_view": "earlier view"}]
    lake = [pd.DataFrame({"x": [1]})]
    ar.SVO_sub_sentences_structures_to_append_to_sentences = [delimit_structure("chat")]
    answers_after_first_attempt = []
    clear = confidence_reporting.clear_nlanswers_for_nlsentence
    monkeypatch.setattr(confidence_reporting, "clear_nlanswers_for_nlsentence",
                        lambda eid, keep_nlanswer_eids=None: answers_after_first_attempt.append(len(store.answers()))
                        or clear(eid, keep_nlanswer_eids=keep_nlanswer_eids))

    route(ar, entity, QUESTION, sample_schema, synonyms_df, DF_DataLake=lake, vq_render_views_content=views)

    assert choice.calls == [("start", 0), "alternative?", "end", ("start", 1), "alternative?", "end"]
    assert answers_after_first_attempt == [2]
    assert [row["eid"] for row in store.answers()][0] == earlier_answer.eid and len(store.answers()) == 2
    assert views[0] == {"element_to_render_as_view": "earlier view"} and len(views) == 2
    assert len(lake) == 2 and len(lake[1][1]) > 0
    assert markers(ar.SVO_sub_sentences_structures_to_append_to_sentences) == ["chat", "attempt 1"]
    assert confidence_reporting.get_current_answer_retries() == 1
    assert any("retry 1/1" in text for text in log.texts())


@pytest.mark.parametrize("retries, empty_attempts, alternatives, attempts", [
    (2, 5, 5, 3),      # every attempt empty: indexes 0, 1, 2, then the last attempt's results stand
    (2, 0, 5, 1),      # rows at once: no retry
    (2, 5, 0, 1),      # no alternative recorded: no retry
    (0, 5, 5, 1),      # no retries allowed
])
def test_retries_follow_rows_alternatives_and_the_allowed_count(ar, sm, store, sample_schema, synonyms_df,
                                                                 monkeypatch, nlp_config, query_executor, log,
                                                                 retries, empty_attempts, alternatives, attempts):
    nlp_config(too_low_answering_confidence_retries=str(retries))
    query_executor["empty_attempts"] = empty_attempts
    choice = RelationChoice(sm, alternatives=alternatives)
    monkeypatch.setattr(ar, "sentence_mapper", choice)
    views = []
    route(ar, store.sentence(QUESTION), QUESTION, sample_schema, synonyms_df, vq_render_views_content=views)
    assert [c for c in choice.calls if isinstance(c, tuple)] == [("start", i) for i in range(attempts)]
    assert choice.calls.count("end") == attempts
    if empty_attempts >= attempts:
        assert markers(ar.SVO_sub_sentences_structures_to_append_to_sentences) == [f"attempt {attempts - 1}"]


def test_an_engine_failure_clears_the_choice_and_reaches_the_caller(ar, sm, store, sample_schema, synonyms_df,
                                                                    monkeypatch):
    choice = RelationChoice(sm, alternatives=0)
    monkeypatch.setattr(ar, "sentence_mapper", choice)

    def broken(*args, **kwargs):
        raise RuntimeError("executor down")

    monkeypatch.setattr(ar, "execute_query_type_commands", broken)
    with pytest.raises(RuntimeError, match="executor down"):
        route(ar, store.sentence(QUESTION), QUESTION, sample_schema, synonyms_df, vq_render_views_content=[])
    assert choice.calls == [("start", 0), "end"]


# --------------------------------------------------------------------------- publish directive

def test_a_publish_directive_names_the_dataset_and_leaves_the_cleaned_text(ar, store, sample_schema, synonyms_df):
    from zorvane.modules.nlp.nlp_chat_logic.named_dataset_registry import NamedDatasetRegistry

    registry = NamedDatasetRegistry()
    entity = store.sentence(QUESTION)
    text = QUESTION + " and publish as paris_customers"
    route(ar, entity, text, sample_schema, synonyms_df, LLM_SmartDataLake=registry, vq_render_views_content=[])
    assert registry.names() == ["paris_customers"]
    [answer] = store.answers()
    assert answer["nl_sentence"] == QUESTION


# --------------------------------------------------------------------------- dispatch faults mended

def test_a_perform_from_an_agentic_action_carries_its_deterministic_first_flag(ar, store, sample_schema, synonyms_df,
                                                                               monkeypatch, nlp_config):
    nlp_config(answer_asks_via_deterministic_plan_and_execution="true", use_workflow_agent="true")
    monkeypatch.setattr(ar, "determine_action_to_execute", lambda *args, **kwargs: ("agentic_action", []))
    perform = CallRecorder(lambda self, entity, action, schemas, text, doc, **kw: (
        {}, False, "agentic_action", doc, kw["LLM_SmartDataLake"], kw["DF_DataLake"], kw["vq_render_views_content"]))
    monkeypatch.setattr(ar, "execute_perform_type_commands", perform)
    agent = CallRecorder(lambda *args, **kwargs: {"answer_view_content": "<p>agent</p>"})
    monkeypatch.setattr(ar, "ask_to_answer_requests_via_agent", agent)
    monkeypatch.setattr(ar, "create_agent_tools", lambda *args, **kwargs: ["tool"])

    views = []
    route(ar, store.sentence(QUESTION), QUESTION, sample_schema, synonyms_df, vq_render_views_content=views)

    [(args, kwargs)] = perform.calls
    assert args[2] == "perform" and kwargs["always_fall_back_to_agentic_action"] is True
    assert len(agent.calls) == 1
    assert [v["element_to_render_as_view"] for v in views][0] == "<p>agent</p>"


@pytest.fixture
def own_db(tmp_path, monkeypatch, sm):
    """A copy of the sample database to insert into; the own store is written in RQL."""
    from zorvane.modules.nlp.platform import data_mgmt_utils as dm
    from zorvane.modules.nlp.platform.sample_db import build_sample_database

    url = f"sqlite:///{tmp_path / 'own.db'}"
    build_sample_database(url)
    monkeypatch.setenv("ZORVANE_DATABASE_URL", url)
    monkeypatch.setattr(sm, "native_data_access_dialect", "RQL")
    return dm.get_engine(url)


def count_rows(engine, table):
    import sqlalchemy as sa

    with engine.connect() as conn:
        return conn.execute(sa.text(f"SELECT COUNT(*) FROM {table}")).scalar()


@pytest.mark.parametrize("text, table, added, heading", [
    ("add an order for the customer named Anna Martin", "orders", 1, "READY to insert the  orders"),
    ("add an order line for the product named Croissant", "order_lines", 0,
     "Not all mandatory pre-requisites have been fulfilled"),
])
def test_an_insert_sentence_runs_when_its_pre_requisites_are_met_and_its_report_reaches_the_views(
        ar, store, synonyms_df, own_db, monkeypatch, text, table, added, heading):
    from zorvane.modules.nlp.nlp_chat_logic import initialize_SRO_schema

    inserted = CallRecorder(ar.execute_insert_type_commands)
    monkeypatch.setattr(ar, "execute_insert_type_commands", inserted)
    schema = initialize_SRO_schema.initialize_SRO_schema_data_model_in_memory_db(None, None, None)
    before = count_rows(own_db, table)
    views = []

    route(ar, store.sentence(text), text, schema, synonyms_df, vq_render_views_content=views)

    assert count_rows(own_db, table) == before + added
    assert len(inserted.calls) == added
    [report] = [v["element_to_render_as_view"] for v in views]
    assert heading in report
    assert store.answers() == []  # inserts record no native answer


# --------------------------------------------------------------------------- connect and disconnect

@pytest.fixture
def shop_database(tmp_path):
    import sqlalchemy as sa

    url = f"sqlite:///{tmp_path / 'shop.db'}"
    with sa.create_engine(url).begin() as conn:
        conn.execute(sa.text("CREATE TABLE parcels (id INTEGER PRIMARY KEY, weight INTEGER)"))
    return url


def connect_result(ar, monkeypatch, store, sample_schema, synonyms_df, action, specifics, command_type="SQL"):
    monkeypatch.setattr(ar, "determine_action_to_execute", lambda *args, **kwargs: (action, specifics))
    types, attributes, relations = sample_schema
    return ar.parse_and_execute_actions_for_a_sentence_via_vq_or_llm(
        None, store.sentence(QUESTION), QUESTION, "", parse_sentence(QUESTION), command_type, None,
        types.copy(), attributes.copy(), relations.copy(), synonyms_df, None, "en", [], vq_render_views_content=[])


def test_connect_to_another_database_switches_schema_and_dialect(ar, store, sample_schema, synonyms_df, monkeypatch,
                                                                  nlp_config, shop_database):
    nlp_config({"connectors": {"shop": shop_database}})
    result = connect_result(ar, monkeypatch, store, sample_schema, synonyms_df, "connect", ["shop"],
                            command_type=ar.native_data_access_dialect)
    assert result[4] == "SQL" and result[5].name == "shop"
    assert result[6]["ENTITY_TYPE_NAME"].tolist() == ["parcels"]


def test_connect_to_an_unknown_database_keeps_schema_and_dialect(ar, store, sample_schema, synonyms_df, monkeypatch):
    result = connect_result(ar, monkeypatch, store, sample_schema, synonyms_df, "connect", ["nowhere"])
    assert result[4] == "SQL" and result[5] is False
    assert result[6]["ENTITY_TYPE_NAME"].tolist() == sample_schema[0]["ENTITY_TYPE_NAME"].tolist()


@pytest.mark.parametrize("action, specifics", [("connect", ["PelterWick"]), ("disconnect", [])])
def test_the_own_database_brings_back_its_schema_and_native_dialect(ar, store, sample_schema, synonyms_df,
                                                                    monkeypatch, action, specifics):
    from zorvane.modules.nlp.nlp_chat_logic import initialize_SRO_schema

    own_types = initialize_SRO_schema.initialize_SRO_schema_data_model_in_memory_db(None, None, None)[0]
    result = connect_result(ar, monkeypatch, store, sample_schema, synonyms_df, action, specifics)
    assert result[4] == ar.native_data_access_dialect and result[6] is own_types


# --------------------------------------------------------------------------- stored and reused schemas

def answered_schema(ar, store, sample_schema, synonyms_df):
    """The schema of an earlier sentence that was answered."""
    return route(ar, store.sentence(QUESTION), QUESTION, sample_schema, synonyms_df, vq_render_views_content=[])[0][0]


def test_of_several_stored_schemas_only_the_first_runs_and_nothing_is_recorded(ar, store, sample_schema, synonyms_df,
                                                                              monkeypatch):
    first = answered_schema(ar, store, sample_schema, synonyms_df)
    others = [first.copy(), first.copy()]
    recorded = len(store.answers())
    executed = CallRecorder(ar.execute_query_type_commands)
    monkeypatch.setattr(ar, "execute_query_type_commands", executed)

    result = route(ar, store.sentence(QUESTION), QUESTION, sample_schema, synonyms_df, structures=[],
                   existing_SRO_sentence_schemas_in_one_sentence=[first, *others], vq_render_views_content=[])

    [(args, _)] = executed.calls
    assert args[3] == [first] and result[0] == [first]
    assert len(store.answers()) == recorded


def test_an_empty_chart_reuses_the_newest_earlier_query_under_its_own_text(ar, store, sample_schema, synonyms_df,
                                                                          monkeypatch):
    earlier = answered_schema(ar, store, sample_schema, synonyms_df)
    earlier_text = earlier.nl_sentence_text
    monkeypatch.setattr(ar, "determine_action_to_execute", lambda *args, **kwargs: ("chart", ["bar"]))
    executed = CallRecorder(ar.execute_query_type_commands)
    monkeypatch.setattr(ar, "execute_query_type_commands", executed)
    types, attributes, relations = sample_schema
    text = "chart it"
    entity = store.sentence(text)

    ar.parse_and_execute_actions_for_a_sentence_via_vq_or_llm(
        None, entity, text, "", parse_sentence(text), ar.native_data_access_dialect, None, types, attributes,
        relations, synonyms_df, None, "en", [[earlier]], vq_render_views_content=[])

    [(args, _)] = executed.calls
    [reused] = args[3]
    assert args[2] == "chart" and reused is not earlier
    assert reused.sentence_executable_command == earlier.sentence_executable_command
    assert (reused.nl_sentence_text, reused.sentence_action_to_execute, reused.sentence_action_specifics) == (
        f"chart it ({earlier_text})", "chart", ["bar"])
    assert earlier.nl_sentence_text == earlier_text and earlier.sentence_action_to_execute == "query"
    [answer] = [a for a in store.answers() if a["nl_sentence"] == f"chart it ({earlier_text})"]
    assert json.loads(answer["action_to_execute"])[0] == "chart"
