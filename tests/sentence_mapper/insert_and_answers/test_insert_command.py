"""The RQL INSERT of a new entity: exact text, fulfilled rows only, and what it
refuses to write (names that are not identifiers, values that are not eids)."""
import numpy as np
import pandas as pd
import pytest

WORKED_EXAMPLE = ("INSERT Invoice INVOICE :\n"
                  " INVOICE billed_to CUSTOMER\n"
                  "  , ORDER invoiced_by INVOICE\n"
                  "\n"
                  "\n"
                  " WHERE \n"
                  "\n"
                  " CUSTOMER  is Customer\n"
                  "  , CUSTOMER  eid IN (12)\n"
                  "\n"
                  "  , ORDER  is Order\n"
                  "  , ORDER  eid IN (7,9)\n")

NOTHING_TO_RELATE = "INSERT Invoice INVOICE :\n\n\n WHERE \n"


def element(sm, name="Invoice"):
    return sm.schema_object_entity_type_class(schema_entity_type_name=name, schema_entity_type_var_name=name.upper(),
                                              schema_entity_type_label=name, schema_entity_type_modifiers=[],
                                              match_probability=100)


def rows(*specs):
    """Required-relations table of (direction, subject, relation, object, values) rows."""
    return pd.DataFrame([{"SUBJECT_ENTITY_TYPE_NAME": s, "ENTITY_RELATION_NAME": r, "OBJECT_ENTITY_TYPE_NAME": o,
                          "CARDINALITY": "**", "RELATION_DIRECTION": d, "VALUES_TO_INSERT": v}
                         for d, s, r, o, v in specs],
                        columns=["SUBJECT_ENTITY_TYPE_NAME", "ENTITY_RELATION_NAME", "OBJECT_ENTITY_TYPE_NAME",
                                 "CARDINALITY", "RELATION_DIRECTION", "VALUES_TO_INSERT"])


BILLED = ("to", "Invoice", "billed_to", "Customer", (12,))
INVOICED = ("from", "Order", "invoiced_by", "Invoice", (7, 9))


def test_the_worked_example(sm):
    assert sm.compose_executable_insert_command(element(sm), rows(BILLED, INVOICED), "RQL") == WORKED_EXAMPLE


@pytest.mark.parametrize("table", [
    rows(),
    rows(("to", "Invoice", "billed_to", "Customer", ()), ("from", "Order", "invoiced_by", "Invoice", None)),
])
def test_without_fulfilled_rows_only_the_entity_is_created(sm, table):
    assert sm.compose_executable_insert_command(element(sm), table, "RQL") == NOTHING_TO_RELATE


def test_an_empty_row_between_fulfilled_ones_is_skipped_in_both_clauses(sm):
    empty = ("to", "Invoice", "paid_by", "Payment", ())
    assert sm.compose_executable_insert_command(element(sm), rows(BILLED, empty, INVOICED), "RQL") == WORKED_EXAMPLE


def test_one_fulfilled_row_has_no_separators_between_rows(sm):
    assert sm.compose_executable_insert_command(element(sm), rows(BILLED), "RQL") == (
        "INSERT Invoice INVOICE :\n INVOICE billed_to CUSTOMER\n\n\n WHERE \n\n CUSTOMER  is Customer\n"
        "  , CUSTOMER  eid IN (12)\n")


def test_two_relations_to_one_entity_type_share_its_variable(sm):
    table = rows(BILLED, ("to", "Invoice", "shipped_to", "Customer", (4,)))
    assert sm.compose_executable_insert_command(element(sm), table, "RQL") == (
        "INSERT Invoice INVOICE :\n INVOICE billed_to CUSTOMER\n  , INVOICE shipped_to CUSTOMER\n\n\n WHERE \n\n"
        " CUSTOMER  is Customer\n  , CUSTOMER  eid IN (12)\n\n  , CUSTOMER  is Customer\n  , CUSTOMER  eid IN (4)\n")


@pytest.mark.parametrize("dialect", ["SQL", "ORM SQL", "rql", " RQL", "", None])
def test_other_dialects_compose_nothing(sm, dialect):
    assert sm.compose_executable_insert_command(element(sm), rows(BILLED, INVOICED), dialect) == ""


def test_the_default_dialect_is_the_hosts_at_import(sm):
    # The stand-in host's own data is queried in ORM SQL.
    assert sm.compose_executable_insert_command(element(sm), rows(BILLED)) == ""


@pytest.mark.parametrize("eids, written", [
    ((12, "13"), "12,13"),
    ((np.int64(5), np.int32(6)), "5,6"),
    (("0012",), "12"),
    ([3], "3"),
    # What pandas makes of an eid column that also holds a missing value.
    ((5.0, np.float64(7.0), np.float32(8.0), -0.0), "5,7,8,0"),
    (tuple(pd.Series([4, None]).dropna()), "4"),
])
def test_eids_are_written_as_digits(sm, eids, written):
    command = sm.compose_executable_insert_command(element(sm), rows(("to", "Invoice", "billed_to", "Customer", eids)),
                                                   "RQL")
    assert f"CUSTOMER  eid IN ({written})\n" in command


@pytest.mark.parametrize("value", ["Anna Martin", "12) OR (1=1", "1 2", "\u0661\u0662", 2.5, -3, -1.0, True, None,
                                   float("nan"), float("inf"), np.float64("nan"), 2.0 ** 53 + 2, 1e300])
def test_a_value_that_is_not_an_eid_composes_no_command(sm, log, value):
    table = rows(("to", "Invoice", "billed_to", "Customer", (12, value)))
    with pytest.raises(sm._InsertRefusedError):
        sm.compose_executable_insert_command(element(sm), table, "RQL")
    assert log.has("The insert command was not composed, refused a value that is not an eid:")


@pytest.mark.parametrize("type_name, related, written", [
    ("Fact\u00fara", "Cliente", "INSERT Fact\u00fara FACT\u00daRA :\n FACT\u00daRA billed_to CLIENTE\n"),
    ("Invoice", "\u041a\u043b\u0438\u0435\u043d\u0442",
     "INSERT Invoice INVOICE :\n INVOICE billed_to \u041a\u041b\u0418\u0415\u041d\u0422\n"),
    ("\u8acb\u6c42\u66f8", "\u9867\u5ba2_2",
     "INSERT \u8acb\u6c42\u66f8 \u8acb\u6c42\u66f8 :\n \u8acb\u6c42\u66f8 billed_to \u9867\u5ba2_2\n"),
    ("stra\u00dfe", "Customer", "INSERT stra\u00dfe STRASSE :\n STRASSE billed_to CUSTOMER\n"),
])
def test_names_that_are_identifiers_in_any_script_are_written_in_upper_case(sm, type_name, related, written):
    command = sm.compose_executable_insert_command(
        element(sm, type_name), rows(("to", type_name, "billed_to", related, (12,))), "RQL")
    assert command.startswith(written)
    assert command.endswith(f" {related.upper()}  is {related}\n  , {related.upper()}  eid IN (12)\n")


@pytest.mark.parametrize("type_name, spec", [
    ("Invoice; DELETE", BILLED),
    ("Fact\u00fara ", BILLED),
    ("Fact-\u00fara", BILLED),
    ("\u0661nvoice", BILLED),
    ("", BILLED),
    ("1nvoice", BILLED),
    ("Invoice", ("to", "Invoice", "billed to", "Customer", (12,))),
    ("Invoice", ("to", "Invoice", "billed_to", "Customer WHERE X", (12,))),
    ("Invoice", ("from", "Order\n", "invoiced_by", "Invoice", (7,))),
    ("Invoice", ("to", "Invoice", None, "Customer", (12,))),
])
def test_a_name_that_is_not_an_identifier_composes_no_command(sm, log, type_name, spec):
    with pytest.raises(sm._InsertRefusedError):
        sm.compose_executable_insert_command(element(sm, type_name), rows(spec), "RQL")
    assert [line for line in log.texts() if line.startswith("The insert command was not composed")]


def test_names_of_rows_without_values_are_never_written_so_never_checked(sm):
    table = rows(BILLED, ("to", "Invoice", "odd name; x", "Customer", ()))
    assert "odd" not in sm.compose_executable_insert_command(element(sm), table, "RQL")


def test_the_values_column_is_required_before_the_dialect_is_looked_at(sm):
    with pytest.raises(KeyError):
        sm.compose_executable_insert_command(element(sm), rows(BILLED).drop(columns=["VALUES_TO_INSERT"]), "SQL")


def test_a_fulfilled_row_needs_the_columns_it_is_written_from(sm):
    with pytest.raises(KeyError):
        sm.compose_executable_insert_command(element(sm), rows(BILLED).drop(columns=["ENTITY_RELATION_NAME"]), "RQL")
    # Another dialect writes nothing, so nothing else is read.
    assert sm.compose_executable_insert_command(element(sm), rows(BILLED).drop(columns=["ENTITY_RELATION_NAME"]),
                                                "SQL") == ""


def test_argument_count_and_keywords(sm):
    table = rows(BILLED)
    assert sm.compose_executable_insert_command(schema_SO_to_insert=element(sm), required_possible_relations=table,
                                                sentence_executable_command_type="RQL").startswith("INSERT Invoice")
    with pytest.raises(TypeError, match="compose_executable_insert_command"):
        sm.compose_executable_insert_command(element(sm))
    with pytest.raises(TypeError, match="compose_executable_insert_command"):
        sm.compose_executable_insert_command(element(sm), table, "RQL", "extra")
