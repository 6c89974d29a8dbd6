"""What importing sentence_mapper binds, and what it must not do."""
import subprocess
import sys
import textwrap

RESERVED = ("ADD ALL ALTER AND AS ASC BEGIN BETWEEN BY CASE CAST CHECK COLLATE COLUMN COMMIT CONSTRAINT CREATE "
            "CROSS CURRENT DATABASE DATE DEFAULT DELETE DESC DISTINCT DROP ELSE END EXCEPT EXISTS FOR FOREIGN FROM "
            "FULL GRANT GROUP HAVING IN INDEX INNER INSERT INTERSECT INTERVAL INTO IS JOIN KEY LEFT LIKE LIMIT "
            "NATURAL NOT NULL OFFSET ON OR ORDER OUTER OVER PARTITION PRIMARY RECURSIVE REFERENCES RELEASE REVOKE "
            "RIGHT ROLLBACK ROW ROWS SAVEPOINT SCHEMA SELECT SET TABLE THEN TIME TIMESTAMP TO TRANSACTION TRIGGER "
            "UNION UNIQUE UPDATE USER USING VALUES VIEW WHEN WHERE WINDOW WITH").split()


def test_constants_and_state(sm):
    assert sm.ROUNDED_AGGREGATE_PREFIX == "ROUND(CAST("
    assert sm.ROUNDED_AGGREGATE_SUFFIX == " AS DECIMAL(38, 10)), 2)"
    assert sm.STRUCTURAL_KEYWORD_TYPES == [
        "action_to_execute", "object_modifier", "attribute_aggregate_modifier", "comparison_operand",
        "conjunction_operand", "special_date_operand", "limit_operand", "chart_type", "order_type", "group_type",
        "possessive_pronoun"]
    assert isinstance(sm._SQL_RESERVED_WORDS, frozenset)
    assert sm._SQL_RESERVED_WORDS == frozenset(RESERVED) and len(RESERVED) == 91
    assert sm._attribute_value_synonym_cache == {}
    assert sm._ATTRIBUTE_VALUE_SYNONYM_CACHE_TTL_SECONDS == 60
    assert sm._relation_candidate_choice.name == "nlp_relation_candidate_choice"
    assert sm._relation_candidate_choice.get() is None
    assert not hasattr(sm, "nlp_for_classification")


def test_library_and_host_bindings(sm):
    import contextvars
    import json

    import networkx
    import pandas
    from fuzzywuzzy import fuzz

    from zorvane.modules.nlp.platform import data_mgmt_utils, views_utils

    assert sm.json is json and sm.contextvars is contextvars and sm.nx is networkx and sm.pd is pandas
    assert sm.fuzz is fuzz and sm.DataFrame is pandas.DataFrame
    assert sm.vq_log is views_utils.vq_log and sm.vq_execute_sql is data_mgmt_utils.vq_execute_sql
    assert sm.native_data_access_dialect == "ORM SQL"
    assert sm.initialize_SRO_schema.__name__ == "zorvane.modules.nlp.nlp_chat_logic.initialize_SRO_schema"


def _run_isolated(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True)


def test_a_missing_host_module_fails_the_whole_import(tmp_path):
    result = _run_isolated("""
        import sys
        sys.modules["zorvane.modules.nlp.nlp_chat_logic.semantic_schema_matcher"] = None
        try:
            import zorvane.modules.nlp.nlp_chat_logic.sentence_mapper
        except ImportError as exc:
            print("ImportError", exc)
        else:
            print("imported")
    """)
    assert result.stdout.startswith("ImportError"), result.stdout + result.stderr


def test_import_writes_no_log_and_reads_no_configuration():
    result = _run_isolated("""
        import logging, sys
        records = []
        class Keep(logging.Handler):
            def emit(self, record):
                records.append(record)
        logging.getLogger().addHandler(Keep())
        logging.getLogger().setLevel(logging.DEBUG)
        from zorvane.modules.nlp.platform import data_mgmt_utils
        calls = []
        original = data_mgmt_utils.vq_obtain_config
        data_mgmt_utils.vq_obtain_config = lambda: calls.append(1) or original()
        import zorvane.modules.nlp.nlp_chat_logic.sentence_mapper
        print(len([r for r in records if r.name.startswith("zorvane")]), len(calls))
    """)
    assert result.stdout.split() == ["0", "0"], result.stdout + result.stderr


def test_an_import_after_a_failed_one_reads_its_own_names():
    # The first import fails while binding its libraries; the functions of the
    # second one must look their names up in their own, whole namespace.
    import subprocess
    import sys
    import textwrap

    code = textwrap.dedent("""
        import sys
        sys.modules["networkx"] = None
        try:
            from zorvane.modules.nlp.nlp_chat_logic import sentence_mapper
        except ImportError:
            print("failed")
        del sys.modules["networkx"]
        sys.modules.pop("zorvane.modules.nlp.nlp_chat_logic.sentence_mapper", None)
        from zorvane.modules.nlp.nlp_chat_logic import sentence_mapper as sm
        print(sm.vq_words_within_other_words_percentage("red car", "a red car", 90))
    """)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.stdout.split()[0] == "failed", result.stdout + result.stderr
    assert result.returncode == 0 and len(result.stdout.split()) == 2, result.stdout + result.stderr
