"""Query sentence conversion: the entry, connector choice and scoring, the
conversion levels, and the delimit / include context."""
import copy
from types import SimpleNamespace

import pytest

from zorvane.modules.nlp.nlp_chat_logic.rule_based_parser import SVOSubSentence, parse_sentence
from zorvane.modules.nlp.platform.data_mgmt_utils import LOCAL_CONNECTOR

ENTRY = "parse_SVO_structures_into_query_SRO_sentence_schemas_for_one_sentence"


def _pipeline_available():
    import zorvane.modules.nlp.nlp_chat_logic.sentence_mapper as module

    needed = ("compose_where_clause_attribute_expression_condition", "determine_SO_entity_type_and_relation_in_schema",
              "augment_synonyms_with_attribute_value_synonyms", "identify_keywords", "keep_one_relation_per_entity_pair",
              "determine_attribute_in_schema")
    return all(hasattr(module, name) for name in needed)


needs_pipeline = pytest.mark.skipif(not _pipeline_available(),
                                    reason="the resolvers and clause builders are not in this build yet")


# ----------------------------------------------------------------------------- helpers

def entity_type(sm, name, var, probability=100, modifiers=None):
    return sm.schema_subject_entity_type_class(schema_entity_type_name=name, schema_entity_type_var_name=var,
                                               schema_entity_type_label=name, schema_entity_type_modifiers=modifiers or [],
                                               match_probability=probability)


def attribute(sm, name, subject, probability=100.0):
    return sm.schema_attribute_class(schema_attribute_name=name, schema_attribute_var_name=name.upper(),
                                     schema_attribute_label=name, schema_attribute_subject_name=subject,
                                     schema_attribute_subject_var_name=subject.upper(), schema_attribute_modifiers=[],
                                     match_probability=probability)


def relation(sm, subject, name, obj):
    return sm.schema_relation_class(schema_relation_subject_name=subject, schema_relation_subject_var_name=subject.upper(),
                                    schema_relation_subject_label=subject, schema_relation_name=name,
                                    schema_relation_label=name, schema_relation_object_name=obj,
                                    schema_relation_object_var_name=obj.upper(), schema_relation_object_label=obj)


def sentence_schema(sm, command=" ", subjects=(), relations=(), objects=(), attributes=(), orders=(), groups=()):
    return sm.SRO_sentence_schema_class(
        nl_sentence_text="t", sentence_schema_subjects=[list(subjects)], sentence_schema_relations=[list(relations)],
        sentence_schema_objects=[list(objects)], sentence_schema_attributes=[list(attributes)],
        sentence_schema_orders=[list(orders)], sentence_schema_groups=[list(groups)],
        sentence_executable_command=command, sentence_executable_command_type="SQL",
        sentence_executable_command_any_clause_labels=[], sentence_action_to_execute="list",
        sentence_action_specifics=[], sentence_db_connector_entities=[None])


class Connector(SimpleNamespace):
    def __repr__(self):
        return f"<Connector {self.eid}>"


@pytest.fixture
def entry_env(sm, monkeypatch, sample_schema):
    """The entry's host services replaced by recorders: which connectors got a turn, which were introspected."""
    calls = SimpleNamespace(introspected=[], in_memory=0, turns=[], logs=[])
    external = [Connector(eid=1, database_alias="north", database_name="n"),
                Connector(eid=2, database_alias="", database_name="south")]
    connectors = external + [LOCAL_CONNECTOR]

    def from_db(connector, locale="en"):
        calls.introspected.append(connector.eid)
        if getattr(connector, "broken", False):
            raise ConnectionError("server unreachable")
        return sample_schema

    def in_memory(self, entity, redis_db):
        calls.in_memory += 1
        return sample_schema

    def augment(synonyms_df, types, attributes, locale, DbConnector_entity=None, session=None):
        calls.turns.append(DbConnector_entity)
        return synonyms_df, attributes

    monkeypatch.setattr(sm, "vq_get_db_connectors_plus_app_own_db", lambda entity, given: list(connectors))
    monkeypatch.setattr(sm, "initialize_SRO_schema_data_model_from_db", from_db)
    monkeypatch.setattr(sm.initialize_SRO_schema, "initialize_SRO_schema_data_model_in_memory_db", in_memory)
    monkeypatch.setattr(sm, "augment_synonyms_with_attribute_value_synonyms", augment, raising=False)
    monkeypatch.setattr(sm, "vq_log", lambda level, *parts, **kw: calls.logs.append((level, parts)))
    calls.external, calls.connectors = external, connectors
    return calls


def run_entry(sm, sample_schema, synonyms_df, structures=(), entity=None, **kwargs):
    types, attributes, relations = sample_schema
    return getattr(sm, ENTRY)(None, entity or SimpleNamespace(row_limit=None), list(structures), types, attributes,
                              relations, synonyms_df, **kwargs)


# ----------------------------------------------------------------------------- small module functions

@pytest.mark.parametrize("commands, expected", [
    (None, False),
    ([], False),
    ([" "], False),
    ([None, "  \n "], False),
    ([" ", "SELECT * FROM customers"], True),
    (["Any X WHERE X is customers"], True),
])
def test_any_executable_command(sm, commands, expected):
    schemas = None if commands is None else [SimpleNamespace(sentence_executable_command=c) for c in commands]
    assert sm._any_executable_command(schemas) is expected


def test_copies_of_the_elements_are_independent_and_keep_shared_elements_shared(sm):
    shared = entity_type(sm, "customers", "CUSTOMERS", modifiers=[["Paris"]])
    subjects, objects, relations, attributes = [shared], [shared], [relation(sm, "orders", "customer", "customers")], []
    copies = sm._copy_sentence_schema_elements(subjects, objects, relations, attributes)
    assert isinstance(copies, tuple) and len(copies) == 4
    assert copies[0] == subjects and copies[0][0] is not shared
    assert copies[0][0] is copies[1][0]
    copies[0][0].schema_entity_type_modifiers.append(["Lyon"])
    subjects.append(entity_type(sm, "orders", "ORDERS"))
    assert shared.schema_entity_type_modifiers == [["Paris"]] and len(copies[0]) == 1


def test_copies_fall_back_to_shallow_lists_when_an_element_cannot_be_deep_copied(sm):
    class Uncopyable:
        def __deepcopy__(self, memo):
            raise TypeError("no copies")

    element = Uncopyable()
    subjects = [element]
    copies = sm._copy_sentence_schema_elements(subjects, [], [], [])
    assert copies[0] == [element] and copies[0] is not subjects and copies[0][0] is element


@pytest.mark.parametrize("texts, expected", [
    (["list customers", "list customers", " list orders ", None, "", "   "], ["list customers", "list orders"]),
    ([], []),
])
def test_main_sentence_texts_are_distinct_trimmed_and_in_first_seen_order(sm, texts, expected):
    structures = [SimpleNamespace(nl_sentence_text=t) for t in texts] + [SimpleNamespace()]
    assert sm._main_sentence_texts(structures) == expected


def test_start_schemas_extend_the_callers_lists_in_place_with_the_same_elements(sm):
    customers, orders = entity_type(sm, "customers", "C"), entity_type(sm, "orders", "O")
    city, placed = attribute(sm, "city", "customers"), relation(sm, "orders", "customer", "customers")
    first = sentence_schema(sm, subjects=[customers], attributes=[city], orders=[city])
    second = sentence_schema(sm, subjects=[orders], relations=[placed], objects=[customers], groups=[customers])
    lists = [[] for _ in range(6)]
    result = sm.append_SRO_sentences_schemas_to_sentence_schema_entities(*lists, [first, second])
    assert all(r is l for r, l in zip(result, lists))
    subjects, relations, objects, attributes, order_elements, groups = result
    assert subjects == [customers, orders] and subjects[0] is customers
    assert (relations, objects, attributes, order_elements, groups) == ([placed], [customers], [city], [city],
                                                                        [customers])
    untouched = [[] for _ in range(6)]
    assert list(sm.append_SRO_sentences_schemas_to_sentence_schema_entities(*untouched, None)) == untouched


# ----------------------------------------------------------------------------- connectors tried

@pytest.mark.parametrize("action, given, scope_eids, start, expected_turns, expected_introspected", [
    ("list", None, None, False, [1, 2, None], [1, 2]),
    ("chart", "north", None, False, [1], []),           # the given external connector, with the caller's tables
    ("chart", "local", None, False, [1, 2, None], [1, 2]),
    ("summarize", "local", None, True, [None], []),      # apply-option with start schemas: only the given one
    ("list", None, [], False, [None], []),              # an empty scope keeps only the own database
    ("list", None, [2], False, [2, None], [2]),
])
def test_connectors_tried_per_action_and_scope(sm, sample_schema, synonyms_df, entry_env, action, given, scope_eids,
                                               start, expected_turns, expected_introspected):
    given_connector = {"north": entry_env.external[0], "local": LOCAL_CONNECTOR, None: None}[given]
    start_schemas = [sentence_schema(sm)] if start else []
    entity = SimpleNamespace(row_limit=None, db_connector_eids=scope_eids, modules=None)
    result = run_entry(sm, sample_schema, synonyms_df, entity=entity, sentence_action_to_execute=action,
                       DbConnector_entity=given_connector, executable_commands_creation_level="by sub sentence",
                       SRO_sentence_schema_for_one_sentence_to_start_this_sentence_with=start_schemas)
    assert [c.eid for c in entry_env.turns] == expected_turns
    assert entry_env.introspected == expected_introspected
    # Nothing to cover: no connector is chosen.
    assert result == ([], None, 0) and type(result[2]) is int


def test_a_connector_that_cannot_be_introspected_is_logged_and_skipped(sm, sample_schema, synonyms_df, entry_env):
    entry_env.external[0].broken = True
    entry_env.external[1].broken = True
    run_entry(sm, sample_schema, synonyms_df, executable_commands_creation_level="by sub sentence")
    assert [c.eid for c in entry_env.turns] == [None]
    skipped = [parts for level, parts in entry_env.logs if parts and "connection or introspection failed" in str(parts[0])]
    assert [p[0] for p in skipped] == ['Skipping DbConnector "north" \u2014 connection or introspection failed:',
                                      'Skipping DbConnector "south" \u2014 connection or introspection failed:']
    assert isinstance(skipped[0][1], ConnectionError)


def test_a_conversion_failure_is_logged_and_the_connector_scores_nothing(sm, sample_schema, synonyms_df, entry_env):
    # A structure without its sentence text makes the conversion step fail on every connector.
    broken = SimpleNamespace(subjects=[], objects=["customers"], verbs=[], verb_tokens=[], type="Sentence")
    result = run_entry(sm, sample_schema, synonyms_df, [broken])
    assert result == ([], None, 0)
    messages = [parts[0] for level, parts in entry_env.logs if parts]
    assert messages.count("Skipping DbConnector for this sentence (could not build an executable command in its "
                          "schema):") == 3


def test_a_missing_classification_setting_fails_the_conversion(sm, sample_schema, synonyms_df, entry_env, config_file):
    config_file({"nlp": {}})
    structure = SVOSubSentence(nl_sentence_text="", type="Sentence")
    run_entry(sm, sample_schema, synonyms_df, [structure], executable_commands_creation_level="by sub sentence")
    failures = [parts for level, parts in entry_env.logs if parts and "could not build" in str(parts[0])]
    assert len(failures) == 3 and "determine_attributes_from_classification" in str(failures[0][1])


@needs_pipeline
def test_tivrane_sentences_never_read_the_classification_setting(sm, sample_schema, synonyms_df, entry_env,
                                                                 config_file):
    config_file({"nlp": {}})
    structure = SVOSubSentence(nl_sentence_text="", type="Sentence")
    run_entry(sm, sample_schema, synonyms_df, [structure], executable_commands_creation_level="by sub sentence",
              sentence_action_to_execute="tivrane")
    assert not [parts for level, parts in entry_env.logs if parts and "could not build" in str(parts[0])]


# ----------------------------------------------------------------------------- the real road (sample schema)

def parsed(text):
    return parse_sentence(text)


@needs_pipeline
def test_a_question_becomes_one_runnable_select_on_the_own_database(sm, sample_schema, synonyms_df):
    schemas, connector, probability = run_entry(sm, sample_schema, synonyms_df, parsed("list the customers"),
                                                sentence_text="list the customers", sentence_action_to_execute="list")
    assert connector is LOCAL_CONNECTOR and probability >= 70
    assert len(schemas) == 1
    schema = schemas[0]
    assert schema.SRO_to_SVO_match_probability == probability
    assert schema.nl_sentence_text == "list the customers"
    assert schema.sentence_executable_command.lstrip().startswith("SELECT") and "customers" in \
        schema.sentence_executable_command
    assert schema.sentence_db_connector_entities == [None]


@needs_pipeline
def test_by_sub_sentence_keeps_one_schema_per_sub_sentence_with_a_from_part(sm, sample_schema, synonyms_df):
    text = "list the customers who placed orders"
    structures = parsed(text)
    assert [s.type for s in structures] == ["Sentence", "Sub Sent 1"]
    schemas, connector, probability = run_entry(sm, sample_schema, synonyms_df, structures, sentence_text=text,
                                                executable_commands_creation_level="by sub sentence",
                                                sentence_action_to_execute="list")
    assert 1 <= len(schemas) <= 2
    assert all("FROM" in s.sentence_executable_command for s in schemas)


@needs_pipeline
def test_perform_builds_no_command(sm, sample_schema, synonyms_df):
    structures = parsed("list the customers")
    by_sub = run_entry(sm, sample_schema, synonyms_df, copy.deepcopy(structures), sentence_action_to_execute="perform",
                       executable_commands_creation_level="by sub sentence", enforce_schema_relations_among_entity_types=False)
    assert by_sub[0] == []


@needs_pipeline
def test_a_sentence_without_subjects_and_objects_scores_nothing(sm, sample_schema, synonyms_df):
    structure = SVOSubSentence(nl_sentence_text="list", verbs=["list"])
    assert run_entry(sm, sample_schema, synonyms_df, [structure]) == ([], None, 0)


@needs_pipeline
def test_the_first_connector_reaching_the_threshold_stops_the_search(sm, sample_schema, synonyms_df, entry_env):
    schemas, connector, probability = run_entry(sm, sample_schema, synonyms_df, parsed("list the customers"),
                                                sentence_text="list the customers")
    assert connector is entry_env.external[0] and probability >= 70
    assert [c.eid for c in entry_env.turns] == [1] and entry_env.introspected == [1]
    assert schemas[0].sentence_db_connector_entities == [1]


@needs_pipeline
def test_below_the_threshold_every_connector_is_tried_and_a_tie_keeps_the_first(sm, sample_schema, synonyms_df,
                                                                                 entry_env, config_file):
    config_file({"nlp": {"determine_attributes_from_classification": "true",
                         "SRO_to_SVO_match_probability_threshold": "1000"}})
    schemas, connector, probability = run_entry(sm, sample_schema, synonyms_df, parsed("list the customers"),
                                                sentence_text="list the customers")
    assert [c.eid for c in entry_env.turns] == [1, 2, None]
    assert connector is entry_env.external[0] and 0 < probability < 1000 and schemas


@needs_pipeline
def test_chat_delimits_narrow_the_sentence_and_count_in_the_total(sm, sample_schema, synonyms_df):
    text = "list the customers"
    plain = run_entry(sm, sample_schema, synonyms_df, parsed(text), sentence_text=text, sentence_action_to_execute="list")
    delimit = parsed("customers in Paris")
    narrowed = run_entry(sm, sample_schema, synonyms_df, parsed(text), sentence_text=text,
                         sentence_action_to_execute="list", SVO_sub_sentences_structures_to_append_to_this_sentence=delimit)
    assert narrowed[0] and narrowed[0][0].sentence_executable_command != plain[0][0].sentence_executable_command
    # The insert road applies no delimit, but the delimit's terms still count in the total.
    inserted = run_entry(sm, sample_schema, synonyms_df, parsed(text), sentence_text=text,
                         sentence_action_to_execute="insert", SVO_sub_sentences_structures_to_append_to_this_sentence=
                         parsed("customers in Paris"))
    assert inserted[2] < plain[2]


@needs_pipeline
def test_a_delimit_that_cannot_be_combined_is_noted_and_the_sentence_answers_alone(sm, sample_schema, synonyms_df,
                                                                                   monkeypatch):
    noted = []
    monkeypatch.setattr(sm.colloquial_terms, "note_unapplied_delimit_texts", noted.append)
    # A structure that the conversion cannot read stands for a delimit that does not combine.
    unreadable = SimpleNamespace(subjects=[], objects=[], verbs=[], verb_tokens=[], type="Sentence")
    readable = SVOSubSentence(nl_sentence_text="customers in Lyon")
    text = "list the customers"
    schemas, connector, probability = run_entry(
        sm, sample_schema, synonyms_df, parsed(text), sentence_text=text, sentence_action_to_execute="delimit",
        SVO_sub_sentences_structures_to_append_to_this_sentence=[readable, unreadable, readable])
    assert noted == [["customers in Lyon"]]
    assert schemas and "customers" in schemas[0].sentence_executable_command
    # For any other action the same failure ends the call.
    with pytest.raises(AttributeError):
        run_entry(sm, sample_schema, synonyms_df, parsed(text), sentence_text=text, sentence_action_to_execute="list",
                  SVO_sub_sentences_structures_to_append_to_this_sentence=[unreadable])


@needs_pipeline
def test_start_schemas_seed_the_sentence(sm, sample_schema, synonyms_df):
    earlier, _, _ = run_entry(sm, sample_schema, synonyms_df, parsed("list the customers"),
                              sentence_text="list the customers")
    schemas, _, _ = run_entry(sm, sample_schema, synonyms_df, parsed("include the orders"),
                              sentence_text="include the orders", sentence_action_to_execute="include",
                              SRO_sentence_schema_for_one_sentence_to_start_this_sentence_with=earlier)
    schema = schemas[0]
    names = [e.schema_entity_type_name for field in (schema.sentence_schema_subjects, schema.sentence_schema_objects)
             for inner in field for e in inner]
    assert "customers" in names and "orders" in names
    assert "customers" in schema.sentence_executable_command and "orders" in schema.sentence_executable_command


def _structure(text, kind, subjects=(), objects=(), verb="list"):
    from zorvane.modules.nlp.nlp_chat_logic.rule_based_parser import ParsedToken

    return SVOSubSentence(nl_sentence_text=text, type=kind, verbs=[verb],
                          verb_tokens=[ParsedToken(verb, "VERB", lemma_=verb)], subjects=list(subjects),
                          subject_tokens=[ParsedToken(s, "NOUN", lemma_=s) for s in subjects],
                          subject_modifiers=[[] for _ in subjects], objects=list(objects),
                          object_tokens=[ParsedToken(o, "NOUN", lemma_=o) for o in objects],
                          object_modifiers=[[] for _ in objects])


@needs_pipeline
def test_by_sub_sentence_runs_subjects_on_but_keeps_objects_per_sub_sentence(sm, sample_schema, synonyms_df):
    structures = [_structure("first part", "Sentence", subjects=["employees"], objects=["departments"]),
                  _structure("second part", "Sub Sent 1", subjects=["customers"], objects=["orders"], verb="place")]
    schemas, _, _ = run_entry(sm, sample_schema, synonyms_df, structures, sentence_text="whole sentence",
                              executable_commands_creation_level="by sub sentence", sentence_action_to_execute="list",
                              enforce_schema_relations_among_entity_types=False)
    assert [s.nl_sentence_text for s in schemas] == ["first part", "second part"]
    first, second = schemas

    def names(schema, field):
        return [e.schema_entity_type_name for inner in getattr(schema, field) for e in inner]

    assert set(names(first, "sentence_schema_subjects")) <= set(names(second, "sentence_schema_subjects"))
    assert "customers" in names(second, "sentence_schema_subjects")
    assert "departments" in names(first, "sentence_schema_objects")
    assert "departments" not in names(second, "sentence_schema_objects")
    # Every schema of the call holds the same order, group and unmatched lists.
    assert first.sentence_schema_orders[0] is second.sentence_schema_orders[0]
    assert first.sentence_schema_unmatched_svo_terms[0] is second.sentence_schema_unmatched_svo_terms[0]
    by_sentence, _, _ = run_entry(sm, sample_schema, synonyms_df, [_structure("first part", "Sentence",
                                                                              objects=["departments"])],
                                  sentence_text="whole sentence")
    assert [s.nl_sentence_text for s in by_sentence] == ["whole sentence"]
