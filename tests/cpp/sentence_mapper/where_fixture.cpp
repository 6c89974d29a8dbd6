/*
 * Defines Python-side fixtures and builds QueryConversion objects for the WHERE and composition
 * tests. define_helpers runs one script once. It defines constructors for relation, entity,
 * attribute and sentence objects, a row counter for SQL on the application's engine, the in-memory
 * sample schema W_SAMPLE with English synonyms, and the three-table schema W_SMALL. conversion
 * calls define_helpers first, so every name it evaluates already exists. It then fills
 * ConversionInputs from the schema tuple's three frames, while run_sql and text convert Python
 * results into C++ values.
 */
#include "where_fixture.hpp"

namespace where_test {

// exec_once runs the script a single time. w_ent picks the subject class unless cls is something
// other than 'subject', and each modifier group is copied into a list. In W_SMALL, Product name's
// CONSTRAINT_VALUE is not JSON, stock's values are numbers, and order_tags has empty column lists,
// which feeds the fallback cases of the WHERE tests.
void define_helpers() {
    test::exec_once(R"PY(
import pandas as _pd
import sqlalchemy as _sa
from zorvane.modules.nlp.nlp_chat_logic import initialize_SRO_schema as _isro
from zorvane.modules.nlp.platform import data_mgmt_utils as _dm

W_SAMPLE = _isro.initialize_SRO_schema_data_model_in_memory_db(None, None, None)
W_SYNONYMS = _isro.load_synonyms_df("en")

def w_rel(S, Sv, R, O, Ov):
    return sm.schema_relation_class(
        schema_relation_subject_name=S, schema_relation_subject_var_name=Sv, schema_relation_subject_label=S,
        schema_relation_name=R, schema_relation_label=R, schema_relation_object_name=O,
        schema_relation_object_var_name=Ov, schema_relation_object_label=O)

def w_ent(name, var, mods=(), cls="subject"):
    klass = sm.schema_subject_entity_type_class if cls == "subject" else sm.schema_object_entity_type_class
    return klass(schema_entity_type_name=name, schema_entity_type_var_name=var, schema_entity_type_label=name,
                 schema_entity_type_modifiers=[list(m) for m in mods])

def w_attr(name, var, subject, subject_var, mods=()):
    return sm.schema_attribute_class(
        schema_attribute_name=name, schema_attribute_var_name=var, schema_attribute_label=name,
        schema_attribute_subject_name=subject, schema_attribute_subject_var_name=subject_var,
        schema_attribute_modifiers=[list(m) for m in mods])

def w_sentence(dialect, subjects=(), objects=(), relations=(), attributes=(), orders=(), groups=()):
    return sm.SRO_sentence_schema_class(
        nl_sentence_text="", sentence_action_to_execute="list", sentence_action_specifics=[],
        sentence_schema_subjects=[list(g) for g in subjects], sentence_schema_relations=[list(g) for g in relations],
        sentence_schema_objects=[list(g) for g in objects], sentence_schema_attributes=[list(g) for g in attributes],
        sentence_schema_unmatched_svo_terms=[], sentence_schema_modifier_consumed_svo_terms=[],
        sentence_schema_orders=[list(g) for g in orders], sentence_schema_groups=[list(g) for g in groups],
        sentence_executable_command_type=dialect, sentence_executable_command=" ",
        sentence_executable_command_any_clause_labels=[], sentence_db_connector_entities=[None])

class w_Asker:
    def __init__(self, row_limit):
        self.row_limit = row_limit

def w_run_sql(text):
    with _dm.app_data_engine().connect() as conn:
        return len(conn.execute(_sa.text(text)).fetchall())

# Three tables with valid values and a many-to-many relation through order_lines.
def _small_schema():
    types = _pd.DataFrame({
        "ENTITY_TYPE_NAME": ["Order", "Product", "Customer"],
        "ENTITY_TYPE_DB_NAME": ["orders", "products", "customers"],
        "ENTITY_TYPE_MAIN_ATTRIBUTE_NAMES": [["status"], ["name"], ["name"]]})
    attributes = _pd.DataFrame({
        "ENTITY_TYPE_NAME": ["Order", "Order", "Product", "Product", "Customer", "Customer"],
        "ENTITY_ATTR_NAME": ["status", "id", "name", "stock", "name", "country"],
        "ENTITY_ATTR_DB_NAME": ["status", "id", "name", "stock", "name", "country"],
        "ATTRIBUTE_TYPE_NAME": ["VARCHAR(20)", "INTEGER", "VARCHAR(80)", "INTEGER", "VARCHAR(80)", "VARCHAR(60)"],
        "CONSTRAINT_VALUE": ['{"values": ["shipped", "delivered", "pending", "cancelled"]}', "",
                             "not json", '{"values": [10, 20]}', "", '{"values": ["O\'Land", "Sa\\"lt"]}']})
    relations = _pd.DataFrame({
        "SUBJECT_ENTITY_TYPE_NAME": ["Order", "Order", "Order"],
        "ENTITY_RELATION_NAME": ["contains", "placed_by", "tagged"],
        "OBJECT_ENTITY_TYPE_NAME": ["Product", "Customer", "Product"],
        "ENTITY_RELATION_DB_NAME": ["order_lines", "orders", "order_tags"],
        "CARDINALITY": ["**", "?*", "**"],
        "SUBJECT_ENTITY_TYPE_COLUMNS": [["id"], ["customer_id"], []],
        "OBJECT_ENTITY_TYPE_COLUMNS": [["id"], ["id"], []]})
    return types, attributes, relations

W_SMALL = _small_schema()
)PY");
}

// The schema expression must evaluate to a tuple of entity types, attributes and relations, at
// indices 0 to 2. entity is also evaluated, so the default 'None' gives Python None.
sm::QueryConversion conversion(const char* schema, const std::string& entity) {
    define_helpers();
    sm::ConversionInputs given;
    py::object tables = test::eval(schema);
    given.schema_entity_types = tables[py::int_(0)];
    given.schema_entity_attributes = tables[py::int_(1)];
    given.schema_relations = tables[py::int_(2)];
    given.synonyms_df = test::eval("W_SYNONYMS");
    given.entity = test::eval(entity);
    given.sentence_action_to_execute = py::str("list");
    sm::QueryConversion qc(given);
    // The command type is fixed to SQL after construction. The tests pass the dialect to each
    // builder call separately.
    qc.sentence_executable_command_type = py::str("SQL");
    return qc;
}

// w_run_sql fetches every row of the result and returns their count.
long run_sql(const std::string& sql) { return test::eval("w_run_sql")(sql).cast<long>(); }

// pybind11 raises cast_error if the value is not a Python str.
std::string text(py::handle value) { return value.cast<std::string>(); }

}  // namespace where_test
