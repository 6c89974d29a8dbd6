"""Schema element records: validation, defaults, equality and text form."""
import pydantic
import pytest


def entity_kwargs(**over):
    kw = dict(schema_entity_type_name="customers", schema_entity_type_var_name="CUSTOMERS",
              schema_entity_type_label="customers", schema_entity_type_modifiers=[["Paris"]])
    kw.update(over)
    return kw


def attribute_kwargs(**over):
    kw = dict(schema_attribute_name="city", schema_attribute_var_name="CUSTOMERS_CITY",
              schema_attribute_label="city", schema_attribute_subject_name="customers",
              schema_attribute_subject_var_name="CUSTOMERS", schema_attribute_modifiers=[[]])
    kw.update(over)
    return kw


RELATION = dict(schema_relation_subject_name="orders", schema_relation_subject_var_name="ORDERS",
                schema_relation_subject_label="orders", schema_relation_name="customer",
                schema_relation_label="customer", schema_relation_object_name="customers",
                schema_relation_object_var_name="CUSTOMERS", schema_relation_object_label="customers")


def test_classes_are_pydantic_models_with_declared_field_order(sm):
    assert issubclass(sm.schema_entity_type_class, pydantic.BaseModel)
    assert issubclass(sm.schema_subject_entity_type_class, sm.schema_entity_type_class)
    assert issubclass(sm.schema_object_entity_type_class, sm.schema_entity_type_class)
    assert list(sm.schema_subject_entity_type_class.model_fields) == [
        "schema_entity_type_name", "schema_entity_type_var_name", "schema_entity_type_label",
        "schema_entity_type_modifiers", "match_probability", "svo_name"]
    assert list(sm.schema_attribute_class.model_fields) == [
        "schema_attribute_name", "schema_attribute_var_name", "schema_attribute_label",
        "schema_attribute_subject_name", "schema_attribute_subject_var_name", "schema_attribute_modifiers",
        "match_probability", "svo_name"]
    assert list(sm.schema_relation_class.model_fields) == list(RELATION)


def test_default_scores_keep_their_declared_kind(sm):
    entity = sm.schema_subject_entity_type_class(**entity_kwargs())
    assert entity.match_probability == 0 and type(entity.match_probability) is int
    assert entity.model_dump()["match_probability"] == 0 and entity.svo_name == ""
    attribute = sm.schema_attribute_class(**attribute_kwargs())
    assert type(attribute.match_probability) is float
    scored = sm.schema_object_entity_type_class(**entity_kwargs(match_probability=85))
    assert type(scored.match_probability) is float and scored.model_dump()["match_probability"] == 85.0


@pytest.mark.parametrize("bad", [None, 12])
def test_wrong_kinds_raise_the_validation_error(sm, bad):
    with pytest.raises(pydantic.ValidationError):
        sm.schema_subject_entity_type_class(**entity_kwargs(schema_entity_type_name=bad))


def test_missing_required_field_raises(sm):
    kw = dict(RELATION)
    del kw["schema_relation_label"]
    with pytest.raises(pydantic.ValidationError):
        sm.schema_relation_class(**kw)


def test_unknown_keywords_are_ignored_and_assignment_is_not_validated(sm):
    attribute = sm.schema_attribute_class(**attribute_kwargs(unknown="x"))
    assert not hasattr(attribute, "unknown")
    attribute.schema_attribute_name = 42
    assert attribute.schema_attribute_name == 42


def test_equality_is_by_class_and_fields_and_records_are_unhashable(sm):
    subject = sm.schema_subject_entity_type_class(**entity_kwargs())
    obj = sm.schema_object_entity_type_class(**entity_kwargs())
    assert subject != obj
    assert sm.schema_attribute_class(**attribute_kwargs()) == sm.schema_attribute_class(**attribute_kwargs())
    with pytest.raises(TypeError):
        {subject: 1}
    with pytest.raises(TypeError):
        {sm.schema_relation_class(**RELATION)}


def test_text_form_lists_every_field_in_order(sm):
    entity = sm.schema_subject_entity_type_class(**entity_kwargs())
    assert str(entity) == ("schema_entity_type_name='customers' schema_entity_type_var_name='CUSTOMERS' "
                           "schema_entity_type_label='customers' schema_entity_type_modifiers=[['Paris']] "
                           "match_probability=0 svo_name=''")


def test_model_validate_rebuilds_a_record(sm):
    attribute = sm.schema_attribute_class(**attribute_kwargs(match_probability=90.5, svo_name="town"))
    assert sm.schema_attribute_class.model_validate(attribute.model_dump() | {"extra": 1}) == attribute
