"""A term placed on an attribute by token classification or by its value in the own database."""
import re

import pandas as pd
import pytest

from ..resolution_helpers import CallRecorder, SubSentence, Token

BLANKS = (" ", " ")


@pytest.fixture(autouse=True)
def no_pipeline_left_behind(sm):
    sm.__dict__.pop("nlp_for_classification", None)
    yield
    sm.__dict__.pop("nlp_for_classification", None)



def element(sm, name, cls="schema_subject_entity_type_class"):
    return getattr(sm, cls)(schema_entity_type_name=name, schema_entity_type_var_name=name.upper(),
                            schema_entity_type_label=name, schema_entity_type_modifiers=[[]])


def search(sm, sub, attributes, method="value_search", side="Object", seq=0, subjects=(), objects=(),
           threshold=50, entity="entity", synonyms=None, **kwargs):
    return sm.determine_attribute_in_schema_from_classification_or_attribute_value_search(
        seq, sub, "en", attributes, method, [element(sm, n) for n in subjects],
        [element(sm, n, "schema_object_entity_type_class") for n in objects], side, threshold,
        entity=entity, synonyms_df=synonyms, **kwargs)


def object_term(text, **token):
    return SubSentence(objects=[text], object_tokens=[Token(text, **token)])


class TestEarlyOuts:
    @pytest.fixture
    def nothing_else(self, sm, monkeypatch):
        def refuse(*args, **kwargs):
            raise AssertionError("not to be called")

        for name in ("initialize_entity_types_classification", "initialize_attribute_types_classification",
                     "vq_execute_orm", "vq_execute_rql", "create_tokens_list"):
            monkeypatch.setattr(sm, name, refuse)

    @pytest.mark.parametrize("kwargs", [
        {"determine_attributes_from_classification": False},
        {"entity": None},
        {"seq": 1},                         # no token at that position
        {"side": "Subject"},                # the term is an object
        {"side": "Verb"},
    ])
    def test_no_token_to_search(self, sm, sample_schema, nothing_else, kwargs):
        assert search(sm, object_term("Lyon"), sample_schema[1], **kwargs) == BLANKS

    def test_no_sub_sentence(self, sm, sample_schema, nothing_else):
        assert search(sm, None, sample_schema[1]) == BLANKS

    @pytest.mark.parametrize("pos", ["PRON", "ADP", "VERB"])
    def test_part_of_speech(self, sm, sample_schema, nothing_else, pos):
        assert search(sm, object_term("Lyon", pos_=pos), sample_schema[1]) == BLANKS

    def test_a_token_of_keywords_only(self, sm, sample_schema, synonyms_df, nothing_else):
        assert search(sm, object_term("Top"), sample_schema[1], synonyms=synonyms_df) == BLANKS


class TestValueSearchOnTheOwnDatabase:
    @pytest.mark.parametrize("text, subjects, expected", [
        ("Lyon", [], ("customers", "city")),
        ("lyon", ["orders"], ("customers", "city")),
        ("Green Tea", [], ("products", "name")),
        ("Zanzibar", [], BLANKS),
    ])
    def test_finds_the_attribute_holding_the_value(self, sm, sample_schema, text, subjects, expected):
        assert search(sm, object_term(text), sample_schema[1], subjects=subjects) == expected

    def test_whole_named_thing_of_the_token(self, sm, sample_schema):
        sub = SubSentence(subject_tokens=[Token("Orange")])
        sub.subject_tokens[0].whole_entity_text = "Orange Juice"
        assert search(sm, sub, sample_schema[1], side="Subject") == ("products", "name")

    def test_search_text_is_a_bound_value(self, sm, sample_schema, monkeypatch):
        executor = CallRecorder(sm.vq_execute_orm)
        monkeypatch.setattr(sm, "vq_execute_orm", executor)
        hostile = "x' OR '1'='1"
        assert search(sm, object_term(hostile), sample_schema[1]) == BLANKS
        assert executor.calls
        for args, kwargs in executor.calls:
            statement = args[2]
            assert hostile not in str(statement)
            assert f"%{hostile}%" in statement.compile().params.values()
            assert kwargs == {"orm_command_parameters": {}, "sql_column_names": ["ATTRIBUTE_VALUE"],
                              "readable_df_values_with_entity_names": False}
            assert args[:2] == ("entity", "entity")

    def test_another_database_is_not_probed(self, sm, sample_schema, monkeypatch):
        executor = CallRecorder(sm.vq_execute_orm)
        monkeypatch.setattr(sm, "vq_execute_orm", executor)
        connector = object()
        assert search(sm, object_term("Lyon"), sample_schema[1], DbConnector_entity=connector) == BLANKS
        assert executor.calls == []

    def test_missing_model_or_column_skips_the_row(self, sm, sample_schema, monkeypatch):
        real = sm.vq_obtain_model_by_name
        monkeypatch.setattr(sm, "vq_obtain_model_by_name", lambda name: None if name == "customers" else real(name))
        assert search(sm, object_term("Lyon"), sample_schema[1]) == BLANKS
        attributes = sample_schema[1].copy()
        attributes.loc[attributes["ENTITY_ATTR_NAME"] == "city", "ENTITY_ATTR_NAME"] = "town"
        monkeypatch.setattr(sm, "initialize_attribute_types_classification",
                            lambda redis_db=None: pd.DataFrame({"attribute_type_name": ["town", "name"]}))
        monkeypatch.setattr(sm, "vq_obtain_model_by_name", real)
        assert search(sm, object_term("Green Tea"), attributes) == ("products", "name")


class TestScopes:
    """Entity types already in the sentence weigh 1.5; the RQL form keeps that weight across scopes."""

    STORED = {("customers", "name"): "Anna Rossi", ("customers", "city"): "Milan", ("products", "name"): "Bananas"}

    @pytest.fixture
    def schema(self, sm, sample_schema, monkeypatch):
        monkeypatch.setattr(sm, "initialize_entity_types_classification",
                            lambda redis_db=None: pd.DataFrame({"entity_type_name": ["customers", "products"]}))
        monkeypatch.setattr(sm, "initialize_attribute_types_classification",
                            lambda redis_db=None: pd.DataFrame({"attribute_type_name": ["name", "city"]}))
        return sample_schema[1]

    @pytest.fixture
    def rql(self, sm, monkeypatch):
        monkeypatch.setattr(sm, "native_data_access_dialect", "RQL")

        class ResultSet(list):
            @property
            def rowcount(self):
                return len(self)

        def execute(caller, entity, rql_text, parameters, label, log_text):
            found = re.fullmatch(r"Any ATTRIBUTE_VALUE LIMIT 1  WHERE   ENTITY is (\w+), ENTITY (\w+) ATTRIBUTE_VALUE, "
                                 r"ENTITY \2 ILIKE %\(attribute_value\)s", rql_text)
            assert found, rql_text
            assert (caller, entity, label, log_text) == ("entity", "entity", "find_attribute_value_rset", "")
            value = self.STORED.get(found.groups())
            return (ResultSet([[value]]) if value else ResultSet()), None

        executor = CallRecorder(execute)
        monkeypatch.setattr(sm, "vq_execute_rql", executor)
        return executor

    @pytest.fixture
    def score(self, sm, monkeypatch):
        """best_text_match giving each found value the score the test names."""
        def set_scores(score_of):
            def best_text_match(text, candidates, threshold):
                assert threshold == 0 and len(candidates) == 1
                return True, candidates[0], score_of(candidates[0])

            monkeypatch.setattr(sm, "best_text_match", best_text_match)

        return set_scores

    CASES = [
        # customers is in the sentence: 60 x 1.5 = 90 is not beaten by 80 in the RQL form,
        # while the ORM form starts the wider scope afresh
        (60, 80, ("customers", "name"), ("products", "name")),
        # equal scores: the earlier row
        (70, 70, ("customers", "name"), ("customers", "name")),
        (50, 90, ("products", "name"), ("products", "name")),
    ]

    @pytest.mark.parametrize("customers, products, rql_answer, orm_answer", CASES)
    def test_rql_form(self, sm, schema, rql, score, customers, products, rql_answer, orm_answer):
        score(lambda value: products if value == "Bananas" else customers)
        assert search(sm, object_term("an"), schema, subjects=["customers"]) == rql_answer
        # both scopes always run: three rows, then the two of customers again and the one of products
        assert len(rql.calls) == 2 + 3
        assert all(args[3] == {"attribute_value": "%an%"} for args, _ in rql.calls)

    @pytest.mark.parametrize("customers, products, rql_answer, orm_answer", CASES)
    def test_orm_form_on_the_sample_database(self, sm, schema, score, customers, products, rql_answer, orm_answer):
        product_names = set(sm.vq_execute_sql(None, None, "SELECT name FROM products")[1]["name"])
        score(lambda value: products if value in product_names else customers)
        assert search(sm, object_term("an"), schema, subjects=["customers"]) == orm_answer

    def test_without_entity_types_so_far_only_the_wider_scope_searches(self, sm, schema, rql, score):
        score(lambda value: 60)
        assert search(sm, object_term("an"), schema) == ("customers", "name")
        assert len(rql.calls) == 3


class TestClassification:
    @pytest.fixture
    def classifier(self, sm, monkeypatch):
        """A host classifier whose tokens table the test writes."""
        state = {"rows": []}
        monkeypatch.setattr(sm, "initialize_entity_types_classification",
                            lambda redis_db=None: pd.DataFrame({"entity_type_name": ["customers"]}))
        monkeypatch.setattr(sm, "initialize_attribute_types_classification",
                            lambda redis_db=None: pd.DataFrame({"attribute_type_name": ["city"]}))
        monkeypatch.setattr(sm, "train_entity_types_classification_data", lambda *a, **k: ["training"])
        models = CallRecorder(lambda locale, **kwargs: f"pipeline-{locale}")
        monkeypatch.setattr(sm, "initialize_nlp_model", models)

        def tokens_list(nlp, doc, subject_tokens, verb_tokens, object_tokens, obtain_tokens_html=False):
            tokens = [*subject_tokens, *object_tokens]
            table = pd.DataFrame([[tokens[0], c, p] for c, p in state["rows"]],
                                 columns=["token", "best_class", "best_class_probability"])
            state["nlp"] = nlp
            return table, None

        monkeypatch.setattr(sm, "create_tokens_list", tokens_list)
        state["models"] = models
        return state

    @pytest.mark.parametrize("rows, expected", [
        ([("customers city", 0.51)], ("customers", "city")),
        ([("customers city", 0.50)], BLANKS),                        # equal to the threshold: rejected
        ([("customers", 0.9)], BLANKS),                              # one word changes nothing
        ([("customers city extra", 0.9)], ("customers", "city")),    # the first two words
        ([("customers city", 0.9), ("products name", 0.8)], ("products", "name")),  # the later row
        ([("customers city", 0.9), ("products name", 0.2)], ("customers", "city")),
    ])
    def test_accepted_rows(self, sm, classifier, log, rows, expected):
        classifier["rows"] = rows
        assert search(sm, object_term("Paris"), None, method="nlp classification") == expected
        rejected = [p for lv, p in log.lines if p and isinstance(p[0], str)
                    and p[0] == "NOT determine_attribute_from_classification for:"]
        assert len(rejected) == sum(1 for _, p in rows if p * 100 <= 50)
        if rejected:
            assert rejected[0][2:4] == ("PROPN", "dobj")

    def test_pipeline_built_once_for_the_process(self, sm, classifier):
        classifier["rows"] = [("customers city", 0.9)]
        search(sm, object_term("Paris"), None, method="nlp classification")
        assert sm.nlp_for_classification == "pipeline-en"
        sm.determine_attribute_in_schema_from_classification_or_attribute_value_search(
            0, object_term("Paris"), "fr", None, "nlp classification", [], [], "Object", 50, entity="entity")
        assert len(classifier["models"].calls) == 1 and classifier["nlp"] == "pipeline-en"
        assert classifier["models"].calls[0] == (("en",), {"redis_db": None, "cache_nlp": False,
                                                           "classification_data": ["training"]})

    def test_host_classifier_on_the_sample_database(self, sm, sample_schema):
        sub = SubSentence(subjects=["Paris"], subject_tokens=[Token("Paris", dep_="nsubj")])
        assert search(sm, sub, sample_schema[1], method="nlp classification", side="Subject") == ("customers", "city")
