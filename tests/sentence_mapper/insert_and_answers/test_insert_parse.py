"""Insert sentence parse: which entity type is inserted, how the other
sub-sentences' results become its related entities (the required-relations
table in both forms), and the command composed for it."""
import sys
import types

import pandas as pd
import pytest

PARSE = "parse_SVO_structures_into_insert_SRO_sentence_schemas_for_one_sentence"
EXECUTOR_MODULE = "zorvane.modules.nlp.nlp_chat_logic.NLSentence_actions_execution"

RELATION_COLUMNS = ["SUBJECT_ENTITY_TYPE_NAME", "SUBJECT_ENTITY_TYPE_NAME_LOCALE", "ENTITY_RELATION_NAME",
                    "ENTITY_RELATION_NAME_LOCALE", "OBJECT_ENTITY_TYPE_NAME", "OBJECT_ENTITY_TYPE_NAME_LOCALE",
                    "CARDINALITY", "COMPOSITE"]
NAMES = {5: "Ana Lima", 3: "Bo Chen", 8: "Ana Lima", 7: "order 7", 9: "order 9", 40: "Lyon"}


def relations(*rows):
    return pd.DataFrame([list(r) for r in rows], columns=RELATION_COLUMNS)


# A small schema: an invoice is billed to one customer, orders point at (at
# most) one invoice, an invoice may replace another one.
SCHEMA_RELATIONS = relations(
    ("Invoice", "invoice", "billed_to", "billed to", "Customer", "client", "1*", "subject"),
    ("Order", "order", "invoiced_by", "invoiced by", "Invoice", "invoice", "*?", ""),
    ("Invoice", "invoice", "replaces", "replaces", "Invoice", "invoice", "??", ""),
    ("Customer", "client", "lives_in", "lives in", "City", "city", "?*", ""),
)
SCHEMA_TYPES = pd.DataFrame({"ENTITY_TYPE_NAME": ["Invoice", "Order", "Customer", "City", "Note"]})


def element(sm, name, kind="object"):
    cls = sm.schema_object_entity_type_class if kind == "object" else sm.schema_subject_entity_type_class
    return cls(schema_entity_type_name=name, schema_entity_type_var_name=name.upper(), schema_entity_type_label=name,
               schema_entity_type_modifiers=[], match_probability=100)


def schema(sm, subjects=(), objects=(), command="Any X WHERE X is Invoice", action="insert"):
    return sm.SRO_sentence_schema_class(
        nl_sentence_text="t", sentence_schema_subjects=[list(subjects)], sentence_schema_relations=[[]],
        sentence_schema_objects=[list(objects)], sentence_schema_attributes=[[]], sentence_schema_orders=[[]],
        sentence_schema_groups=[[]], sentence_executable_command=command, sentence_executable_command_type="RQL",
        sentence_executable_command_any_clause_labels=[], sentence_action_to_execute=action,
        sentence_action_specifics=["spec"], sentence_db_connector_entities=[None])


def lake_pair(frame):
    return ("rset", pd.DataFrame(frame))


class World:
    """The services around the parse: the query conversion's schemas, the host
    executor (each run adds its frame to the lake), the entity-name lookup."""

    def __init__(self, sm, monkeypatch, real_conversion=False):
        self.schemas = []
        self.conversion_calls = []
        self.executor_calls = []
        self.frames_by_schema = {}
        self.named = []
        self.logs = []
        if not real_conversion:
            monkeypatch.setattr(sm, "parse_SVO_structures_into_query_SRO_sentence_schemas_for_one_sentence",
                                self.convert)
        executor = types.ModuleType(EXECUTOR_MODULE)
        executor.execute_query_type_commands = self.execute
        monkeypatch.setitem(sys.modules, EXECUTOR_MODULE, executor)
        monkeypatch.setattr(sm, "replace_df_values_with_rset_entity_names", self.names)
        monkeypatch.setattr(sm, "vq_log", lambda level, *parts, **kw: self.logs.append((level, parts)))
        monkeypatch.setattr(sm, "native_data_access_dialect", "RQL")

    def convert(self, *args, **kwargs):
        self.conversion_calls.append((args, kwargs))
        return list(self.schemas), None, 100.0

    def execute(self, *args, **kwargs):
        self.executor_calls.append((args, kwargs, list(kwargs["DF_DataLake"])))
        schema = args[3][0]
        lake = list(kwargs["DF_DataLake"])
        if id(schema) in self.frames_by_schema:
            lake.append(lake_pair(self.frames_by_schema[id(schema)]))
        return "<html>", kwargs["LLM_SmartDataLake"] + ["llm"], lake, "view", 1

    def names(self, frame, rset):
        self.named.append(rset)
        return frame.apply(lambda column: column.map(lambda v: NAMES.get(v, v)))

    def finds(self, schema, frame):
        self.frames_by_schema[id(schema)] = frame


@pytest.fixture
def world(sm, monkeypatch):
    return World(sm, monkeypatch)


def run(sm, entity=None, **kwargs):
    entity = entity or types.SimpleNamespace(nl_sentence_language="fr")
    return getattr(sm, PARSE)("SELF", entity, ["structures"], SCHEMA_TYPES, "ATTRS", SCHEMA_RELATIONS, "SYN", **kwargs)


def values(table, relation):
    return table.loc[table["ENTITY_RELATION_NAME"] == relation, "VALUES_TO_INSERT"].tolist()


# ----------------------------------------------------------------------------- the calls around it

def test_the_conversion_is_asked_one_schema_per_sub_sentence_in_the_native_dialect(sm, world):
    entity = types.SimpleNamespace(nl_sentence_language="fr")
    run(sm, entity, sentence_text="add an invoice", sentence_action_to_execute="prepare", DbConnector_entity="CONN")
    (args, kwargs), = world.conversion_calls
    assert args == ("SELF", entity, ["structures"], SCHEMA_TYPES, "ATTRS", SCHEMA_RELATIONS, "SYN")
    assert kwargs == {"locale": "fr", "sentence_text": "add an invoice", "sentence_executable_command_type": "RQL",
                      "SRO_sentence_schema_for_one_sentence_to_start_this_sentence_with": [],
                      "sentence_action_to_execute": "prepare", "sentence_action_specifics": [],
                      "DbConnector_entity": "CONN", "executable_commands_creation_level": "by sub sentence",
                      "enforce_schema_relations_among_entity_types": False}


@pytest.mark.parametrize("execute", [True, False])
def test_every_schema_after_the_first_runs_through_the_executor_with_the_lake_so_far(sm, world, execute):
    first, second, third = (schema(sm, objects=[element(sm, "Invoice")]), schema(sm, objects=[element(sm, "Customer")]),
                            schema(sm, objects=[element(sm, "Order")]))
    world.schemas = [first, second, third]
    world.finds(second, {"Customer": [5]})
    given_lake, given_llm = [lake_pair({"Other": [1]})], ["given"]
    run(sm, sentence_action_to_execute="insert", execute_vq_commands=execute, LLM_SmartDataLake=given_llm,
        DF_DataLake=given_lake)
    assert [call[0][3] for call in world.executor_calls] == [[second], [third]]
    (args, kwargs, lake_seen), (_, kwargs_2, lake_seen_2) = world.executor_calls
    assert args == ("SELF", args[1], "insert", [second], "", "")
    assert kwargs == {"DbConnector_entity": None, "action_specifics": ["spec"], "execute_vq_commands": execute,
                      "render_vq_commands_results": False, "LLM_SmartDataLake": given_llm,
                      "DF_DataLake": given_lake, "SVO_structure_sequence": 0}
    # The second run sees what the first one returned.
    assert len(lake_seen) == 1 and len(lake_seen_2) == 2 and kwargs_2["LLM_SmartDataLake"] == ["given", "llm"]


def test_a_single_schema_runs_nothing_and_takes_values_from_the_callers_lake(sm, world):
    world.schemas = [schema(sm, objects=[element(sm, "Invoice")])]
    _, command, required, named = run(sm, DF_DataLake=[lake_pair({"Customer": [5]})])
    assert world.executor_calls == []
    assert values(required, "billed_to") == [(5,)] and values(named, "billed_to") == [("Ana Lima",)]
    assert "CUSTOMER  eid IN (5)" in command


def test_no_schema_gives_nothing_to_insert(sm, world):
    schemas_to_insert, command, required, named = run(sm)
    assert schemas_to_insert == [] and command is None
    assert required.empty and list(required.columns) == [] and named.empty and list(named.columns) == []
    assert world.executor_calls == []
    rule = "_" * 83
    assert world.logs == [(1, ("",)), (1, (rule,)), (1, ("schema_SOs_to_insert:",)), (1, (rule,)), (1, ("",))]


def test_the_executor_is_imported_when_the_parse_runs(sm, world, monkeypatch):
    monkeypatch.setitem(sys.modules, EXECUTOR_MODULE, None)
    with pytest.raises(ImportError):
        run(sm)


# ----------------------------------------------------------------------------- the entity to insert

@pytest.mark.parametrize("layout, chosen", [
    ([dict(subjects=["Customer"]), dict(objects=["Invoice"])], "Customer"),
    ([dict(), dict(objects=["Invoice", "Order"])], "Invoice"),
    ([dict(subjects=["Customer"], objects=["Invoice"])], "Invoice"),
    ([dict(objects=["Order"]), dict(objects=["Invoice"])], "Order"),
    ([dict(subjects=["Customer", "Order"], objects=["Invoice"])], "Invoice"),
])
def test_the_first_schema_with_objects_or_subjects_decides(sm, world, layout, chosen):
    world.schemas = [schema(sm, subjects=[element(sm, n, "subject") for n in spec.get("subjects", [])],
                            objects=[element(sm, n) for n in spec.get("objects", [])]) for spec in layout]
    schemas_to_insert, command, _, _ = run(sm)
    assert [e.schema_entity_type_name for e in schemas_to_insert] == [chosen]
    assert command.startswith(f"INSERT {chosen} {chosen.upper()} :")
    # Each schema in its text form, then the chosen element once.
    lines = [parts for level, parts in world.logs if len(parts) == 2 and all(isinstance(p, str) for p in parts[:1])]
    assert [p for p in lines if isinstance(p[1], str) and p[1] == "\n"] == [(str(s), "\n") for s in world.schemas]
    chosen_lines = [p for p in lines if p[0] == "schema_SO_to_insert:"]
    assert len(chosen_lines) == 2 and all(line[1] is schemas_to_insert[0] for line in chosen_lines)


def test_another_native_dialect_composes_no_text_but_fills_both_tables(sm, world, monkeypatch):
    monkeypatch.setattr(sm, "native_data_access_dialect", "ORM SQL")
    world.schemas = [schema(sm, objects=[element(sm, "Invoice")])]
    _, command, required, named = run(sm, DF_DataLake=[lake_pair({"Customer": [5]})])
    assert command == ""
    assert values(required, "billed_to") == [(5,)] and values(named, "billed_to") == [("Ana Lima",)]


# ----------------------------------------------------------------------------- required relations

def test_relations_in_both_directions_with_a_self_relation_once(sm, world):
    world.schemas = [schema(sm, objects=[element(sm, "Invoice")])]
    _, _, required, named = run(sm)
    assert list(required.columns) == RELATION_COLUMNS + ["RELATION_DIRECTION", "VALUES_TO_INSERT"]
    assert list(required.index) == [0, 1, 2]
    assert required[["ENTITY_RELATION_NAME", "RELATION_DIRECTION"]].values.tolist() == [
        ["billed_to", "to"], ["invoiced_by", "from"], ["replaces", "from"]]
    assert required["VALUES_TO_INSERT"].tolist() == [(), (), ()] and named["VALUES_TO_INSERT"].tolist() == [(), (), ()]


def test_an_entity_type_without_relations_gives_an_empty_table_with_every_column(sm, world):
    world.schemas = [schema(sm, objects=[element(sm, "Note")])]
    _, command, required, named = run(sm)
    for table in (required, named):
        assert table.empty and list(table.columns) == RELATION_COLUMNS + ["RELATION_DIRECTION", "VALUES_TO_INSERT"]
    assert command == "INSERT Note NOTE :\n\n\n WHERE \n"


@pytest.mark.parametrize("frames, billed, invoiced, replaced", [
    # "1*" on a "to" row: the first character applies, one customer kept.
    ([{"Customer": [5, 3, 5, 8]}], ((5,), ("Ana Lima",)), ((), ()), ((), ())),
    # "*?" on a "from" row: the last character applies, one order kept.
    ([{"Order": [7, 9]}], ((), ()), ((7,), ("order 7",)), ((), ())),
    # The locale name of the related type matches a column.
    ([{"client": [3, 5]}], ((3,), ("Bo Chen",)), ((), ()), ((), ())),
    # Two frames with a matching column: the later one decides.
    ([{"Customer": [3]}, {"Customer": [8]}], ((8,), ("Ana Lima",)), ((), ()), ((), ())),
    # A frame without a matching column, or without rows, leaves what an earlier one gave.
    ([{"Customer": [3]}, {"City": [40]}, {"Customer": []}], ((3,), ("Bo Chen",)), ((), ()), ((), ())),
    # The self relation's related end is the inserted type itself.
    ([{"Invoice": [11, 12]}], ((), ()), ((), ()), ((11,), (11,))),
])
def test_values_from_the_data_lake(sm, world, frames, billed, invoiced, replaced):
    world.schemas = [schema(sm, objects=[element(sm, "Invoice")])]
    _, _, required, named = run(sm, DF_DataLake=[lake_pair(f) for f in frames])
    for relation, (eids, names) in (("billed_to", billed), ("invoiced_by", invoiced), ("replaces", replaced)):
        assert values(required, relation) == [eids] and values(named, relation) == [names]
    # Every pair is named, also a frame without rows.
    assert world.named == ["rset"] * len(frames) * 3


def test_every_distinct_entity_is_kept_where_several_are_allowed_and_names_repeat_once(sm, world):
    world.schemas = [schema(sm, objects=[element(sm, "Customer")])]
    _, command, required, named = run(sm, DF_DataLake=[lake_pair({"Invoice": [5, 3, 5, 8]})])
    # Customer is the object of billed_to ("1*"): the last character, "*", applies.
    assert values(required, "billed_to") == [(5, 3, 8)]
    assert values(named, "billed_to") == [("Ana Lima", "Bo Chen")]
    assert "INVOICE billed_to CUSTOMER" in command and "INVOICE  eid IN (5,3,8)" in command


def test_the_lake_default_is_a_fresh_list_on_every_call(sm, world):
    first = schema(sm, objects=[element(sm, "Invoice")])
    other = schema(sm, objects=[element(sm, "Customer")])
    world.schemas = [first, other]
    world.finds(other, {"Customer": [5]})

    def in_place(*args, **kwargs):
        kwargs["DF_DataLake"].append(lake_pair({"Customer": [5]}))
        return None, kwargs["LLM_SmartDataLake"], kwargs["DF_DataLake"], None, 0

    sys.modules[EXECUTOR_MODULE].execute_query_type_commands = in_place
    assert values(run(sm)[2], "billed_to") == [(5,)]
    world.schemas = [first]
    assert values(run(sm)[2], "billed_to") == [()]


# ----------------------------------------------------------------------------- what is written

def test_an_insert_with_its_related_entities(sm, world):
    invoice, customer, order = (schema(sm, objects=[element(sm, "Invoice")]),
                                schema(sm, objects=[element(sm, "Customer")]), schema(sm, objects=[element(sm, "Order")]))
    world.schemas = [invoice, customer, order]
    world.finds(customer, {"Customer": [5], "City": [40]})
    world.finds(order, {"Order": ["7"], "Customer": [5]})
    schemas_to_insert, command, _, _ = run(sm)
    assert command == ("INSERT Invoice INVOICE :\n INVOICE billed_to CUSTOMER\n  , ORDER invoiced_by INVOICE\n\n\n"
                       " WHERE \n\n CUSTOMER  is Customer\n  , CUSTOMER  eid IN (5)\n\n  , ORDER  is Order\n"
                       "  , ORDER  eid IN (7)\n")


def test_a_type_outside_the_schema_tables_is_not_written(sm, world):
    world.schemas = [schema(sm, objects=[element(sm, "Ledger")])]
    with pytest.raises(ValueError):
        run(sm)
    assert any(parts and "not in the schema" in str(parts[0]) for _, parts in world.logs)


def test_a_relation_outside_the_schema_tables_is_not_written(sm, world, monkeypatch):
    invented = relations(("Invoice", "invoice", "sent_to", "sent to", "Customer", "client", "1*", ""))
    monkeypatch.setattr(sm, "determine_all_relation_names_in_schema",
                        lambda s, v, o, r, locale="en": ("", [], invented if s == "Invoice" else invented.iloc[0:0]))
    world.schemas = [schema(sm, objects=[element(sm, "Invoice")])]
    with pytest.raises(ValueError):
        run(sm, DF_DataLake=[lake_pair({"Customer": [5]})])


def test_unicode_names_of_the_schema_and_whole_float_eids_are_written(sm, world):
    # The eid column of the lake holds a missing value too, so pandas made floats of it.
    factura, cliente = schema(sm, objects=[element(sm, "Fact\u00fara")]), schema(sm, objects=[element(sm, "Cliente")])
    world.schemas = [factura, cliente]
    world.finds(cliente, {"Cliente": [5, None]})
    types_ = pd.DataFrame({"ENTITY_TYPE_NAME": ["Fact\u00fara", "Cliente"]})
    relations_ = relations(("Fact\u00fara", "factura", "emitida_a", "emitida a", "Cliente", "cliente", "1*", ""))
    _, command, required, _ = getattr(sm, PARSE)("SELF", types.SimpleNamespace(nl_sentence_language="es"),
                                                 ["structures"], types_, "ATTRS", relations_, "SYN")
    assert command == ("INSERT Fact\u00fara FACT\u00daRA :\n FACT\u00daRA emitida_a CLIENTE\n\n\n WHERE \n\n"
                       " CLIENTE  is Cliente\n  , CLIENTE  eid IN (5)\n")


@pytest.mark.parametrize("unmatched, frame, said", [
    ([["Zorro Nobody"]], {"Customer": [1, 2, 3]}, "nothing matched the name 'Zorro Nobody'"),
    ([["Zorro", "Nobody"], ["Zorro"]], {"Customer": [1]}, "nothing matched the names 'Zorro', 'Nobody'"),
    ([[]], {"Customer": []}, "no entity of 'Customer' matched"),
])
def test_a_named_related_entity_that_matches_nothing_adds_nothing(sm, world, unmatched, frame, said):
    # The customer's name restricted nothing (or its lookup found no one): the
    # lake still offers customers, none of them the one named.
    invoice, customer = schema(sm, objects=[element(sm, "Invoice")]), schema(sm, objects=[element(sm, "Customer")])
    customer.sentence_schema_unmatched_svo_terms = unmatched
    world.schemas = [invoice, customer]
    world.finds(customer, frame)
    with pytest.raises(sm._InsertRefusedError, match=said):
        run(sm)
    assert any(parts and str(parts[0]).startswith("The insert command was not composed") for _, parts in world.logs)


def test_argument_count(sm, world):
    with pytest.raises(TypeError, match=PARSE):
        getattr(sm, PARSE)(*range(6))
    with pytest.raises(TypeError, match=PARSE):
        getattr(sm, PARSE)(*range(14))


# ----------------------------------------------------------------------------- module body and the real conversion

def test_bound_between_the_value_search_and_the_populated_test(sm):
    names = list(vars(sm))
    position = names.index
    assert (position("determine_attribute_in_schema_from_classification_or_attribute_value_search")
            < position("compose_executable_insert_command") < position(PARSE)
            < position("append_SRO_sentences_schemas_to_sentence_schema_entities")
            < position("identify_a_populated_SRO_sentence_schema"))


def test_rql_schemas_of_the_sub_sentences_reach_the_insert_parse(sm, monkeypatch, sample_schema, synonyms_df):
    """The conversion keeps composed RQL schemas at the sub-sentence level, so
    the entity to insert is found and the other sub-sentence is run."""
    from zorvane.modules.nlp.nlp_chat_logic.rule_based_parser import parse_sentence

    world = World(sm, monkeypatch, real_conversion=True)
    # The application's own store answers in RQL here.
    monkeypatch.setattr(sm, "vq_get_db_connectors_plus_app_own_db", lambda entity, given: [None])
    monkeypatch.setattr(sm, "_is_local_connector", lambda connector: False)
    monkeypatch.setattr(sm, "vq_execute_rql", lambda *args, **kwargs: (None, None))
    monkeypatch.setattr(sm, "augment_synonyms_with_attribute_value_synonyms",
                        lambda synonyms, types_table, attributes, *args, **kwargs: (synonyms, attributes))
    types_table, attributes, relations_table = sample_schema
    # No name in the related sub-sentence: this store finds no stored value, so a
    # named customer would match nothing and the insert would be refused.
    text = "add an order for the customer"
    entity = types.SimpleNamespace(nl_sentence_language="en", row_limit=None, db_connector_eids=None, modules=None)
    chosen, command, required, _ = getattr(sm, PARSE)(None, entity, parse_sentence(text), types_table, attributes,
                                                      relations_table, synonyms_df, sentence_text=text,
                                                      sentence_action_to_execute="insert")
    assert [e.schema_entity_type_name for e in chosen] == ["orders"]
    ran = [call[0][3][0] for call in world.executor_calls]
    assert len(ran) == 1 and ran[0].sentence_executable_command_type == "RQL"
    assert ran[0].sentence_executable_command.startswith("Any ")
    assert command == "INSERT orders ORDERS :\n\n\n WHERE \n"
    assert "customer" in required["ENTITY_RELATION_NAME"].tolist()
