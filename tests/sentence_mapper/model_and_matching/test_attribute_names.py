"""Main-attribute name lists and de-duplication of attribute elements."""
import pandas as pd
import pytest

from .test_schema_models import attribute_kwargs


@pytest.mark.parametrize("raw, expected", [
    (None, []),
    (pd.Series([], dtype=object), []),
    ("", []),
    ("   ", []),
    ([], []),
    (pd.Series(["[' name ', ' city ']", "['ignored']"]), ["name", "city"]),
    (["['name', 'city']"], ["name", "city"]),
    (["['name', 'city']", "['x']"], ["['name', 'city']", "['x']"]),
    (["name", "", "  ", " city "], ["name", "city"]),
    ("[name]", ["[name]"]),
    ("  name  ", ["name"]),
    (12, ["12"]),
    (("only",), ["only"]),
    ({"a"}, ["a"]),
    ([["a", "b"]], ["a", "b"]),
    ([[["a"]]], ["['a']"]),
    (pd.Series([["a", "b"]]), ["a", "b"]),
    (pd.Series([None]), []),
])
def test_normalize_attribute_name_list(sm, raw, expected):
    assert sm._normalize_attribute_name_list(raw) == expected


def attribute(sm, name, var_name, modifiers):
    return sm.schema_attribute_class(**attribute_kwargs(schema_attribute_name=name, schema_attribute_var_name=var_name,
                                                       schema_attribute_modifiers=modifiers))


def test_deduplication_merges_modifiers_into_the_first_occurrence(sm):
    a = attribute(sm, "city", "CUSTOMERS_CITY", [["Paris"], "Lyon"])
    b = attribute(sm, "name", "CUSTOMERS_NAME", [["Smith"]])
    a2 = attribute(sm, "city", "CUSTOMERS_CITY", [["Rome"], ("t",)])
    result = sm.deduplicate_schema_attributes_and_combine_their_modifiers([a, b, a2])
    assert result[0] is a and result[1] is b and len(result) == 2
    assert a.schema_attribute_modifiers == [["Paris", "Lyon", "Rome", ("t",)]]
    assert b.schema_attribute_modifiers == [["Smith"]]
    a3 = attribute(sm, "city", "CUSTOMERS_CITY", [["Berlin"]])
    sm.deduplicate_schema_attributes_and_combine_their_modifiers([a, a3])
    assert a.schema_attribute_modifiers == [["Paris", "Lyon", "Rome", ("t",), "Berlin"]]


def test_deduplication_keeps_distinct_variables_and_leaves_unique_elements_alone(sm):
    a = attribute(sm, "city", "CUSTOMERS_CITY", [[], ["x"]])
    b = attribute(sm, "city", "EMPLOYEES_CITY", [["y"]])
    modifiers = a.schema_attribute_modifiers
    result = sm.deduplicate_schema_attributes_and_combine_their_modifiers([a, b])
    assert result == [a, b] and result[0] is a
    assert a.schema_attribute_modifiers is modifiers and modifiers == [[], ["x"]]


def test_deduplication_needs_attribute_fields(sm):
    with pytest.raises(AttributeError):
        sm.deduplicate_schema_attributes_and_combine_their_modifiers([object()])
