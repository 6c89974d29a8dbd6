"""Question to composed SQL: the conversion alone (parse excluded) and parse +
conversion, on the sample schema and on synthetic schemas of 50, 500 and
2,000 tables (the sample tables plus unrelated ones, joined in a chain).

    python3 dev.py bench -k conversion
"""
import copy

import pandas as pd
import pytest

from zorvane.modules.nlp.nlp_chat_logic import initialize_SRO_schema
from zorvane.modules.nlp.nlp_chat_logic.rule_based_parser import parse_sentence
from zorvane.modules.nlp.platform.data_mgmt_utils import LOCAL_CONNECTOR

QUESTIONS = ["list the customers in Paris", "show the 5 most expensive products", "count orders by customer"]
FILLER_WORDS = ["ledger", "voucher", "shipment", "warehouse", "invoice", "payment", "supplier", "contract",
                "campaign", "ticket", "asset", "vehicle", "project", "timesheet", "budget", "region"]


def synthetic_schema(table_count):
    """The sample schema grown to ``table_count`` tables with five columns each and a foreign key chain."""
    types, attributes, relations = initialize_SRO_schema.initialize_SRO_schema_data_model_in_memory_db(None, None, None)
    type_rows, attr_rows, rel_rows = [], [], []
    previous = None
    for i in range(table_count - len(types)):
        name = f"{FILLER_WORDS[i % len(FILLER_WORDS)]}_{i:04d}"
        label = name.replace("_", " ")
        type_rows.append({"ENTITY_TYPE_NAME": name, "ENTITY_TYPE_NAME_LOCALE": label, "ENTITY_TYPE_DB_NAME": name,
                          "ENTITY_TYPE_MAIN_ATTRIBUTE_NAMES": "['code']"})
        for column, kind in (("id", "INTEGER"), ("code", "VARCHAR(20)"), ("amount", "NUMERIC(10, 2)"),
                             ("noted_on", "DATE"), ("parent_id", "INTEGER")):
            attr_rows.append({"ENTITY_TYPE_NAME": name, "ENTITY_TYPE_NAME_LOCALE": label, "ENTITY_ATTR_NAME": column,
                              "ENTITY_ATTR_NAME_LOCALE": column.replace("_", " "), "ENTITY_ATTR_DB_NAME": column,
                              "ATTRIBUTE_TYPE_NAME": kind, "ATTR_TYPE_ENTITY_TYPE_NAME": name})
        if previous is not None:
            rel_rows.append({"SUBJECT_ENTITY_TYPE_NAME": name, "SUBJECT_ENTITY_TYPE_NAME_LOCALE": label,
                             "ENTITY_RELATION_NAME": "parent", "ENTITY_RELATION_NAME_LOCALE": "parent",
                             "OBJECT_ENTITY_TYPE_NAME": previous,
                             "OBJECT_ENTITY_TYPE_NAME_LOCALE": previous.replace("_", " "),
                             "ENTITY_RELATION": f"{name} parent {previous}", "ENTITY_RELATION_DB_NAME": name,
                             "CARDINALITY": "?*", "SUBJECT_ENTITY_TYPE_COLUMNS": "['parent_id']",
                             "OBJECT_ENTITY_TYPE_COLUMNS": "['id']"})
        previous = name

    def grown(table, rows):
        # Columns the stand-in's introspection adds later are left empty for the synthetic tables.
        extra = pd.DataFrame(rows).reindex(columns=table.columns).fillna("")
        return pd.concat([table, extra], ignore_index=True)

    return grown(types, type_rows), grown(attributes, attr_rows), grown(relations, rel_rows)


@pytest.fixture(scope="module")
def sm():
    import zorvane.modules.nlp.nlp_chat_logic.sentence_mapper as module

    return module


@pytest.fixture(params=[0, 50, 500, 2000], ids=lambda n: "sample" if n == 0 else f"{n}-tables")
def schema(request, monkeypatch, sm):
    tables = (initialize_SRO_schema.initialize_SRO_schema_data_model_in_memory_db(None, None, None)
              if request.param == 0 else synthetic_schema(request.param))
    # The own database's schema is what the entry loads for the local connector.
    monkeypatch.setattr(sm.initialize_SRO_schema, "initialize_SRO_schema_data_model_in_memory_db",
                        lambda self, entity, redis_db: tables)
    monkeypatch.setattr(sm, "vq_get_db_connectors_plus_app_own_db", lambda entity, given: [LOCAL_CONNECTOR])
    return tables


class Entity:
    row_limit = None
    db_connector_eids = None
    modules = None


def convert(sm, tables, synonyms_df, structures, question):
    schemas, _, _ = sm.parse_SVO_structures_into_query_SRO_sentence_schemas_for_one_sentence(
        None, Entity(), structures, *tables, synonyms_df, sentence_text=question, sentence_action_to_execute="list")
    return schemas


@pytest.mark.parametrize("question", QUESTIONS)
def test_conversion_parse_excluded(benchmark, sm, schema, question):
    synonyms_df = initialize_SRO_schema.load_synonyms_df("en")
    parsed = parse_sentence(question)
    convert(sm, schema, synonyms_df, copy.deepcopy(parsed), question)  # warm the caches once
    benchmark.group = f"parse excluded: {question}"
    benchmark.pedantic(lambda structures: convert(sm, schema, synonyms_df, structures, question),
                       setup=lambda: ((copy.deepcopy(parsed),), {}), rounds=15, iterations=1)


@pytest.mark.parametrize("question", QUESTIONS)
def test_conversion_parse_included(benchmark, sm, schema, question):
    synonyms_df = initialize_SRO_schema.load_synonyms_df("en")
    convert(sm, schema, synonyms_df, parse_sentence(question), question)
    benchmark.group = f"parse included: {question}"
    benchmark.pedantic(lambda: convert(sm, schema, synonyms_df, parse_sentence(question), question), rounds=15,
                       iterations=1)


# Long questions: the cost per word should stay flat as the question grows.
# Keyword identification is asked about the same words again for every
# element found so far; each distinct text is identified once per conversion,
# so the host's lemmatiser is called once per distinct unmatched word.
LONG_PHRASE = "who quickly bought really nice products yesterday and happily paid the invoices of".split()


def long_question(words):
    return "show the customers " + " ".join((LONG_PHRASE * (words // len(LONG_PHRASE) + 1))[:words])


@pytest.mark.parametrize("words", [100, 200, 400, 800])
def test_long_question_conversion(benchmark, sm, words, monkeypatch):
    tables = initialize_SRO_schema.initialize_SRO_schema_data_model_in_memory_db(None, None, None)
    synonyms_df = initialize_SRO_schema.load_synonyms_df("en")
    question = long_question(words)
    parsed = parse_sentence(question)
    lemma_calls = []
    real_lemma = sm.verb_lemma_in_sentence

    def counting_lemma(word):
        lemma_calls.append(word)
        return real_lemma(word)

    monkeypatch.setattr(sm, "verb_lemma_in_sentence", counting_lemma)
    benchmark.group = "long question: time per word"
    benchmark.extra_info["words"] = words
    benchmark.pedantic(lambda structures: convert(sm, tables, synonyms_df, structures, question),
                       setup=lambda: ((copy.deepcopy(parsed),), {}), rounds=3, iterations=1)
    benchmark.extra_info["lemma calls per conversion"] = len(lemma_calls) / 3
    benchmark.extra_info["seconds per word"] = benchmark.stats.stats.median / words
