"""One answering attempt over a whole ask: parse, route sentence by sentence, render, export, summarise."""
import configparser

import pandas as pd
import pytest

from .conftest import Router, ask_entity, record


def test_an_ask_without_sentences_still_renders_exports_and_summarises(ar, host, tmp_path):
    schemas = ["kept"]
    result = host.once(SRO_sentence_schemas_in_all_ask_sentences=schemas)
    assert len(result) == 7
    view_content, items_1, structures, items_3, lake, dialect, connector = result
    assert host.router.calls == []
    assert items_1 is schemas and items_3 is schemas and schemas == ["kept"]
    assert structures == [] and lake == [] and dialect == "SQL" and connector is None
    assert view_content == ""
    assert (tmp_path / "assets/vq_knowledge_datalake/DataFrames").is_dir()
    assert host.log.texts(level=2)[3].startswith("PARSING SUMMARIES:")


def test_sentences_are_routed_in_order_with_the_working_state_carried_on(ar, host):
    new_tables = (pd.DataFrame({"ENTITY_TYPE_NAME": ["crate"]}), pd.DataFrame(), pd.DataFrame())
    warehouse = object()
    host.router = Router(ar, switch={"connect to warehouse": (warehouse, "SQL", *new_tables)})
    host.records = [record("connect to warehouse"), record("list the crates")]
    host.parser_locale = None
    entity = ask_entity(nl_sentence="connect to warehouse. list the crates", nl_sentence_language="es")
    lake = []
    view_content, schemas, structures, _, out_lake, dialect, connector = host.once(entity, LLM_SmartDataLake=lake)

    first, second = host.router.calls
    args, kwargs = first
    assert args[0] is None and args[1] is entity and args[2] == "connect to warehouse"
    assert args[3] == "<p>connect to warehouse</p>" and args[4] == ["S(connect to warehouse)"]
    assert args[12] == "es"  # the entity's language, not the parser's
    assert args[13] is schemas
    assert sorted(kwargs) == sorted(["existing_SRO_sentence_schemas_in_one_sentence", "LLM_SmartDataLake",
                                     "parse_vq_commands", "execute_vq_commands", "SVO_structure_sequence",
                                     "agent_tools", "vq_render_views_content", "answer_asks_via_vq"])
    assert kwargs["existing_SRO_sentence_schemas_in_one_sentence"] == [] and kwargs["LLM_SmartDataLake"] is lake
    assert [c[1]["SVO_structure_sequence"] for c in host.router.calls] == [1, 2]
    # The connect answered in the first sentence holds for the second.
    assert second[0][6] is warehouse and second[0][7] is new_tables[0]
    assert connector is warehouse and out_lake is lake
    assert schemas == [["schema of connect to warehouse"], ["schema of list the crates"]]
    assert structures == [["S(connect to warehouse)"], ["S(list the crates)"]]
    # A None locale from the parser: synonyms in the entity's language, once per routed sentence.
    assert host.synonym_locales == ["es", "es"]
    assert view_content.count("<section") == 2 and "<b>list the crates</b>" in view_content


def test_a_sentence_answered_as_several_adds_one_entry_each(ar, host):
    host.router = Router(ar, several={"two in one": [["a"], ["b"]]})
    host.records = [record("two in one")]
    _, schemas, structures, *_ = host.once()
    assert schemas == [["a"], ["b"]] and structures == [["S(two in one)"]]


@pytest.mark.parametrize("reuse, config, passed", [
    (False, {}, False),  # given: the configuration is not consulted
    (None, {"use_db_query_in_nlp_if_available": "yes"}, True),
    (None, {"use_db_query_in_nlp_if_available": "false"}, False),
])
def test_reuse_of_stored_answers_comes_from_the_argument_or_the_configuration(ar, host, monkeypatch, reuse, config,
                                                                              passed):
    parser = configparser.ConfigParser()
    parser.read_dict({"nlp": config})
    monkeypatch.setattr(ar, "vq_obtain_config", lambda: parser)
    host.once(reuse_existing_db_query_sentences=reuse)
    (args, kwargs), = host.parser_calls
    assert kwargs == {"use_db_query_in_nlp_if_available": passed, "include_dbpedia": False}


def test_a_missing_reuse_key_ends_the_attempt(ar, host, monkeypatch):
    monkeypatch.setattr(ar, "vq_obtain_config", lambda: configparser.ConfigParser())
    with pytest.raises(configparser.NoSectionError):
        host.once(reuse_existing_db_query_sentences=None)


def test_each_attempt_starts_the_module_delimit_list_from_the_chat_context(ar, host):
    chat = ["earlier delimit"]
    seen = []
    host.router = lambda *a, **k: (seen.append(list(ar.SVO_sub_sentences_structures_to_append_to_sentences)),
                                   ar.SVO_sub_sentences_structures_to_append_to_sentences.append("new"),
                                   Router(ar)(*a, **k))[2]
    host.records = [record("restrict to Paris")]
    host.once(chat_delimit_SVO_structures=chat)
    assert seen == [["earlier delimit"]] and chat == ["earlier delimit"]
    assert ar.SVO_sub_sentences_structures_to_append_to_sentences == ["earlier delimit", "new"]
    host.records = []
    host.once(chat_delimit_SVO_structures=None)
    assert ar.SVO_sub_sentences_structures_to_append_to_sentences == []


def test_target_entities_are_seeded_once_into_a_registry(ar, host, monkeypatch):
    registry = ar.NamedDatasetRegistry()
    host.once(LLM_SmartDataLake=registry, target_entities=["ACME"])
    seeded = registry.get("_target_entities")
    assert seeded["target_entity"].tolist() == ["ACME"]
    host.once(LLM_SmartDataLake=registry, target_entities=["Other"])
    assert registry.get("_target_entities") is seeded
    # A plain list is not seeded; a failing seed is logged and the ask goes on.
    monkeypatch.setattr(ar, "seed_target_entities", lambda *a: 1 / 0)
    host.once(LLM_SmartDataLake=[], target_entities=["ACME"])
    assert not host.log.texts(level=1)
    host.once(LLM_SmartDataLake=ar.NamedDatasetRegistry(), target_entities=["ACME"])
    assert host.log.contains("Could not seed target_entities into the dataset registry: division by zero")


@pytest.mark.parametrize("execute, render", [(False, True), (True, False)])
def test_views_are_rendered_only_when_commands_run_and_results_render(ar, host, execute, render):
    host.records = [record("list the customers")]
    view_content = host.once(execute_vq_commands=execute, render_vq_commands_results=render)[0]
    assert view_content == ""


def test_a_record_without_a_required_key_ends_the_attempt(ar, host):
    broken = record("list the customers")
    del broken["SVO_structure_text"]
    host.records = [broken]
    with pytest.raises(KeyError):
        host.once()


def test_the_sentence_context_is_set_per_sentence_and_restored(ar, host):
    contexts = []
    host.router = lambda *a, **k: (contexts.append(ar.colloquial_terms.current_colloquial_SVO_structures()),
                                   Router(ar)(*a, **k))[1]
    host.records = [record("a", colloquial_context=["colloquial a"]), record("b")]
    before = ar.colloquial_terms.current_colloquial_SVO_structures()
    host.once()
    assert contexts == [["colloquial a"], []]
    assert ar.colloquial_terms.current_colloquial_SVO_structures() == before
