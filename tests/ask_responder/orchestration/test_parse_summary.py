"""The parse summary an ask leaves in the log (level 2)."""
from .conftest import record

RULE = "_" * 84
HEADING = "PARSING SUMMARIES: " + "_" * 65


def summary(host):
    return [parts for level, parts in host.log.lines if level == 2 and parts != (["S(a)", "S(b)"],)]


def test_an_empty_ask_writes_the_twelve_framing_lines(ar, host):
    host.once()
    assert summary(host) == [("",), ("",), (RULE,), (HEADING,), (RULE,),
                             ("Parsed the following SVO_sub_sentences_structures_in_all_ask_sentences:",),
                             ("",), ("",), (RULE,), ("Parsed the following SRO_sentence_schemas_in_all_ask_sentences:",),
                             (RULE,), ("",)]


def test_each_sentence_lists_its_structures_then_its_schemas(ar, host):
    schema = ar.SRO_sentence_schema_class(
        nl_sentence_text="a", sentence_schema_subjects=[], sentence_schema_relations=[], sentence_schema_objects=[],
        sentence_schema_attributes=[], sentence_schema_orders=[], sentence_schema_groups=[],
        sentence_executable_command="", sentence_executable_command_type="SQL",
        sentence_executable_command_any_clause_labels=[], sentence_action_to_execute="query",
        sentence_action_specifics=[], sentence_db_connector_entities=[])
    host.router = lambda *a, **k: ([schema], [], [schema], k["LLM_SmartDataLake"], *a[5:10],
                                   k["vq_render_views_content"])
    host.records = [record("a", structures=["S(a)", "S(b)"])]
    host.once(SRO_sentence_schemas_in_all_ask_sentences=[None])
    lines = summary(host)
    structures = lines[6:14]
    assert structures == [("",), (RULE,), ("",), ("SVO_sub_sentence_structure:",), ("S(a)",),
                          ("",), ("SVO_sub_sentence_structure:",), ("S(b)",)]
    assert lines[14:18] == [("",), ("",), (RULE,), ("Parsed the following SRO_sentence_schemas_in_all_ask_sentences:",)]
    schemas = lines[18:-2]
    # The None entry: its empty line and rule, and nothing more.
    assert schemas[:2] == [("",), (RULE,)]
    assert schemas[2:] == [("",), (RULE,), ("",), ("SRO_sentence_schema:",), (schema,)]
    assert "________" in str(schemas[-1][0])  # the log writes a schema in its text form
