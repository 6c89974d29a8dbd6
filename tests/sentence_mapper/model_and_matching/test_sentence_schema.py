"""The sentence schema record: construction, copy, text form and JSON text form."""
import json

import pydantic
import pytest

from .test_schema_models import RELATION, attribute_kwargs, entity_kwargs


def empty_record(sm, **over):
    fields = dict(nl_sentence_text="list the customers", sentence_schema_subjects=[[]],
                  sentence_schema_relations=[[]], sentence_schema_objects=[[]], sentence_schema_attributes=[[]],
                  sentence_schema_orders=[[]], sentence_schema_groups=[[]], sentence_executable_command=" ",
                  sentence_executable_command_type="SQL", sentence_executable_command_any_clause_labels=[],
                  sentence_action_to_execute="list", sentence_action_specifics=[],
                  sentence_db_connector_entities=[None])
    fields.update(over)
    return sm.SRO_sentence_schema_class(**fields)


def populated_record(sm):
    return empty_record(
        sm,
        nl_sentence_text="list the customers in Paris",
        sentence_schema_subjects=[[sm.schema_subject_entity_type_class(**entity_kwargs())]],
        sentence_schema_relations=[[sm.schema_relation_class(**RELATION)]],
        sentence_schema_objects=[[sm.schema_object_entity_type_class(**entity_kwargs(schema_entity_type_name="orders"))]],
        sentence_schema_attributes=[[sm.schema_attribute_class(**attribute_kwargs(match_probability=85))]],
        SRO_to_SVO_match_probability=75.5,
    )


def test_record_is_a_plain_dataclass_with_fresh_default_lists(sm):
    import dataclasses

    assert dataclasses.is_dataclass(sm.SRO_sentence_schema_class)
    assert not issubclass(sm.SRO_sentence_schema_class, pydantic.BaseModel)
    a, b = empty_record(sm), empty_record(sm)
    assert a == b and a.sentence_schema_unmatched_svo_terms is not b.sentence_schema_unmatched_svo_terms
    assert a.SRO_to_SVO_match_probability == 0.0
    assert sm.SRO_sentence_schema_class.__hash__ is None
    with pytest.raises(TypeError):
        sm.SRO_sentence_schema_class("only text")
    # no check on stored values
    odd = empty_record(sm, sentence_schema_subjects=None)
    assert odd.sentence_schema_subjects is None
    assert repr(a).startswith("SRO_sentence_schema_class(nl_sentence_text='list the customers', ")


def test_copy_is_shallow(sm):
    record = populated_record(sm)
    duplicate = record.copy()
    assert duplicate == record and duplicate is not record and type(duplicate) is type(record)
    duplicate.sentence_schema_subjects[0].append("x")
    assert record.sentence_schema_subjects[0][-1] == "x"
    duplicate.sentence_schema_objects = [[]]
    assert record.sentence_schema_objects != [[]]


def test_empty_record_json_text_exactly(sm):
    assert empty_record(sm).to_json_str() == (
        '{"nl_sentence_text": "list the customers", "sentence_schema_subjects": [[]], '
        '"sentence_schema_relations": [[]], "sentence_schema_objects": [[]], "sentence_schema_attributes": [[]], '
        '"sentence_schema_unmatched_svo_terms": [], "sentence_schema_modifier_consumed_svo_terms": [], '
        '"sentence_schema_orders": [[]], "sentence_schema_groups": [[]], "sentence_executable_command": " ", '
        '"sentence_executable_command_type": "SQL", "sentence_executable_command_any_clause_labels": [], '
        '"sentence_action_to_execute": "list", "sentence_action_specifics": [], '
        '"sentence_db_connector_entities": [null], "SRO_to_SVO_match_probability": 0.0}')


def test_elements_round_trip_through_json(sm):
    record = populated_record(sm)
    text = record.to_json_str()
    parsed = json.loads(text)
    subject = parsed["sentence_schema_subjects"][0][0]
    assert list(subject) == ["__class__", "data"]
    assert subject["__class__"] == "schema_subject_entity_type_class"
    assert list(subject["data"]) == list(sm.schema_subject_entity_type_class.model_fields)
    assert subject["data"]["match_probability"] == 0
    rebuilt = sm.SRO_sentence_schema_class.from_json_str(text)
    assert rebuilt == record
    assert type(rebuilt.sentence_schema_objects[0][0]) is sm.schema_object_entity_type_class
    assert rebuilt.sentence_schema_subjects[0][0].match_probability == 0.0


def test_other_objects_tuples_and_escapes(sm):
    class Note:
        def __init__(self):
            self.kind = "note"

    record = empty_record(sm, nl_sentence_text="où sont les clients \U0001F600",
                          sentence_schema_orders=[[("a", 1), Note(), {"k": 1}]])
    text = record.to_json_str()
    assert '"nl_sentence_text": "o\\u00f9 sont les clients \\ud83d\\ude00"' in text
    assert '"sentence_schema_orders": [[["a", 1], {"__class__": "Note", "data": {"kind": "note"}}, {"k": 1}]]' in text
    rebuilt = sm.SRO_sentence_schema_class.from_json_str(text)
    assert rebuilt.nl_sentence_text == record.nl_sentence_text
    assert rebuilt.sentence_schema_orders == [[["a", 1], {"__class__": "Note", "data": {"kind": "note"}}, {"k": 1}]]


def test_unmapped_class_names_stay_plain_mappings(sm):
    text = empty_record(sm).to_json_str().replace(
        '"sentence_schema_subjects": [[]]',
        '"sentence_schema_subjects": [[{"__class__": "schema_entity_type_class", "data": {"a": 1}}]]')
    rebuilt = sm.SRO_sentence_schema_class.from_json_str(text)
    assert rebuilt.sentence_schema_subjects == [[{"__class__": "schema_entity_type_class", "data": {"a": 1}}]]


@pytest.mark.parametrize("text, field, expected", [
    ('{"nl_sentence_text": "x"}', "SRO_to_SVO_match_probability", 0.0),
    ('{"nl_sentence_text": "x"}', "sentence_schema_orders", []),
    ('{"nl_sentence_text": "x", "sentence_schema_orders": null}', "sentence_schema_orders", None),
    ('{"nl_sentence_text": "x"}', "sentence_db_connector_entities", []),
    ('{"nl_sentence_text": "x"}', "sentence_executable_command", None),
    ('{"nl_sentence_text": "x", "SRO_to_SVO_match_probability": NaN}', "SRO_to_SVO_match_probability", "nan"),
])
def test_reading_defaults(sm, text, field, expected):
    value = getattr(sm.SRO_sentence_schema_class.from_json_str(text), field)
    if expected == "nan":
        assert value != value
    else:
        assert value == expected


def test_reading_failures(sm):
    with pytest.raises(json.JSONDecodeError):
        sm.SRO_sentence_schema_class.from_json_str("{not json")
    with pytest.raises(Exception):
        sm.SRO_sentence_schema_class.from_json_str("[1, 2]")
    with pytest.raises(KeyError):
        sm.SRO_sentence_schema_class.from_json_str(
            '{"sentence_schema_subjects": [[{"__class__": "schema_relation_class"}]]}')
    with pytest.raises(pydantic.ValidationError):
        sm.SRO_sentence_schema_class.from_json_str(
            '{"sentence_schema_subjects": [[{"__class__": "schema_relation_class", "data": {"a": 1}}]]}')


def test_writing_failures(sm):
    with pytest.raises(TypeError):
        empty_record(sm, sentence_schema_orders=[[{1, 2}]]).to_json_str()
    element = sm.schema_subject_entity_type_class(**entity_kwargs())
    with pytest.raises(TypeError):
        empty_record(sm, sentence_schema_orders=[[(element,)]]).to_json_str()


def test_text_form(sm):
    record = empty_record(
        sm,
        sentence_schema_subjects=[[sm.schema_subject_entity_type_class(**entity_kwargs()), "customers 2"]],
        sentence_schema_relations=[[sm.schema_relation_class(**RELATION)]],
        sentence_schema_groups=[[7]],
        sentence_executable_command="SELECT 1",
        sentence_executable_command_any_clause_labels=[("name", "Name")],
        sentence_schema_unmatched_svo_terms=[["zzz"]],
        SRO_to_SVO_match_probability=33.0,
    )
    rule = "_" * 64
    entity_text = str(record.sentence_schema_subjects[0][0])
    assert str(record) == (
        "\n\nSRO_sentence_schema_class \n" + rule + "\n"
        "nl_sentence_text: <list the customers>\n\n"
        "sub_sentence_executable_command_type: <SQL>\n\n"
        "subject: <" + entity_text + ">\n\n"
        "subject: <customers 2>\n\n"
        "relation: <" + str(record.sentence_schema_relations[0][0]) + ">\n\n"
        "group: <7>\n\n"
        "sub_sentence_executable_command:\nSELECT 1\n\n"
        "sub_sentence_any_clause_elements_labels_added: [('name', 'Name')] \n"
        "sentence_action_to_execute: list \n"
        "sentence_action_specifics: [] \n"
        "sentence_db_connector_entities: [None] \n" + rule + " \n \n")


def test_text_form_needs_text_fields(sm):
    rebuilt = sm.SRO_sentence_schema_class.from_json_str('{"sentence_executable_command_type": "SQL"}')
    with pytest.raises(TypeError):
        str(rebuilt)


def test_populated_test(sm):
    element = sm.schema_object_entity_type_class(**entity_kwargs())
    populated = empty_record(sm, sentence_schema_objects=[[], [element]])
    relations_only = empty_record(sm, sentence_schema_relations=[[sm.schema_relation_class(**RELATION)]])
    check = sm.identify_a_populated_SRO_sentence_schema
    assert check([]) is False
    assert check([empty_record(sm)]) is False
    assert check([relations_only]) is False
    assert check([populated]) is True
    assert check(SRO_sentence_schemas_in_one_sentence=[empty_record(sm), relations_only, populated]) is True
    with pytest.raises(TypeError):
        check([empty_record(sm, sentence_schema_subjects=[None])])
