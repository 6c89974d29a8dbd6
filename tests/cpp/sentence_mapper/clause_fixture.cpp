/*
 * Sets up the Python helpers and small schema tables that the clause tests share, and a
 * ClauseFixture whose QueryConversion starts on that small schema with an external connector.
 * define_clause_helpers goes through exec_once, so every fixture may call it while the Python
 * names are defined only on the first call. The constructor builds its inputs through
 * clause_inputs, which defines the helpers before it evaluates the synonyms expression, since that
 * expression can name values such as SYNONYMS. The schema tables are then set on the conversion,
 * and use_sample_schema or use_local_connector switch them to the sample data or to no connector.
 * ReplaceInModule swaps one module attribute for the life of the object.
 */
#include "clause_fixture.hpp"

namespace test {

// The main attribute names are stored as the text of a list, such as "['name', 'city', 'id']".
// Customer and Client share the customers table. Product's volume type is written
// double_precision, beside the DOUBLE PRECISION of weight. _host_model_lookup is read once, when
// the helpers are first defined, so models_with_order falls back to that original lookup even
// while ReplaceInModule has swapped sm.vq_obtain_model_by_name.
void define_clause_helpers() {
    exec_once(R"PY(
import types as _types
import pandas as _pd
from zorvane.modules.nlp.nlp_chat_logic import initialize_SRO_schema as _schema

def ent(name, var, label=None, modifiers=(), kind="subject"):
    cls = sm.schema_subject_entity_type_class if kind == "subject" else sm.schema_object_entity_type_class
    return cls(schema_entity_type_name=name, schema_entity_type_var_name=var,
               schema_entity_type_label=name if label is None else label,
               schema_entity_type_modifiers=[list(m) for m in modifiers])

def att(subject, name, var, label=None, modifiers=()):
    return sm.schema_attribute_class(schema_attribute_name=name, schema_attribute_var_name=var,
                                     schema_attribute_label=name if label is None else label,
                                     schema_attribute_subject_name=subject, schema_attribute_subject_var_name="",
                                     schema_attribute_modifiers=[list(m) for m in modifiers])

def rel(subject, subject_var, name, object, object_var):
    return sm.schema_relation_class(schema_relation_subject_name=subject, schema_relation_subject_var_name=subject_var,
                                    schema_relation_subject_label=subject, schema_relation_name=name,
                                    schema_relation_label=name, schema_relation_object_name=object,
                                    schema_relation_object_var_name=object_var, schema_relation_object_label=object)

# customers and products exist in the application's own database, so the
# host knows their models (key column id); the other tables have no model.
SMALL_TYPES = _pd.DataFrame([
    ["Customer", "customers", "['name', 'city', 'id']"],
    ["Order", "order", "['status']"],
    ["Product", "products", "['id']"],
    ["Parcel", "parcel_item", "[]"],
    ["User", "user", "['order', 'login']"],
    ["Client", "customers", "['name']"],
    ["Ghost", "ghost_table", "[]"],
], columns=["ENTITY_TYPE_NAME", "ENTITY_TYPE_DB_NAME", "ENTITY_TYPE_MAIN_ATTRIBUTE_NAMES"])
SMALL_ATTRIBUTES = _pd.DataFrame([
    ["Customer", "name", "name", "VARCHAR(80)"],
    ["Customer", "city", "city", "VARCHAR(60)"],
    ["Order", "group", "group", "VARCHAR(20)"],
    ["Order", "status", "status", "VARCHAR(20)"],
    ["Product", "price", "price", "NUMERIC(12, 2)"],
    ["Product", "weight", "weight", "DOUBLE PRECISION"],
    ["Product", "volume", "volume", "double_precision"],
    ["Product", "name", "name", "VARCHAR(80)"],
    ["Parcel", "weight", "weight", "FLOAT"],
    ["Parcel", "code", "code", "VARCHAR(10)"],
], columns=["ENTITY_TYPE_NAME", "ENTITY_ATTR_NAME", "ENTITY_ATTR_DB_NAME", "ATTRIBUTE_TYPE_NAME"])
SMALL_ATTRIBUTES["CONSTRAINT_VALUE"] = ""
SMALL_RELATIONS = _pd.DataFrame([
    ["Customer", "places_order", "Order", "customer_places_order"],
    ["Order", "contains", "Product", "order_lines"],
    ["Customer", "buys", "Customer", "customer_referrals"],
], columns=["SUBJECT_ENTITY_TYPE_NAME", "ENTITY_RELATION_NAME", "OBJECT_ENTITY_TYPE_NAME", "ENTITY_RELATION_DB_NAME"])

SAMPLE_TYPES, SAMPLE_ATTRIBUTES, SAMPLE_RELATIONS = _schema.initialize_SRO_schema_data_model_in_memory_db(None, None, None)
SYNONYMS = _schema.load_synonyms_df("en")
EXTERNAL = _types.SimpleNamespace(eid=901, name="warehouse")

# A host model whose key column is not called id.
import sqlalchemy as _sa
from sqlalchemy.orm import declarative_base as _declarative_base
_Base = _declarative_base()

class OrderModel(_Base):
    __tablename__ = "order"
    order_id = _sa.Column(_sa.Integer, primary_key=True)

_host_model_lookup = sm.vq_obtain_model_by_name

def models_with_order(name):
    return OrderModel if name == "order" else _host_model_lookup(name)

def failing_model_lookup(name):
    raise RuntimeError("model registry unavailable")
)PY");
}

namespace {
// This runs in the member initializer, before qc exists, so the helpers are in place when eval
// reads the synonyms expression.
sm::ConversionInputs clause_inputs(const char* synonyms) {
    define_clause_helpers();
    sm::ConversionInputs given;
    given.synonyms_df = eval(synonyms);
    return given;
}
}  // namespace

// The tables are assigned after qc is built and replace what the inputs gave it; the connector is
// the EXTERNAL namespace, with eid 901.
ClauseFixture::ClauseFixture(const char* synonyms) : qc(clause_inputs(synonyms)) {
    qc.schema_entity_types = eval("SMALL_TYPES");
    qc.schema_entity_attributes = eval("SMALL_ATTRIBUTES");
    qc.schema_relations = eval("SMALL_RELATIONS");
    qc.DbConnector_entity_element = eval("EXTERNAL");
}

void ClauseFixture::use_sample_schema() {
    qc.schema_entity_types = eval("SAMPLE_TYPES");
    qc.schema_entity_attributes = eval("SAMPLE_ATTRIBUTES");
    qc.schema_relations = eval("SAMPLE_RELATIONS");
}

// Setting None leaves the conversion with no external connector.
void ClauseFixture::use_local_connector() { qc.DbConnector_entity_element = py::none(); }

// The current attribute is read before it is overwritten, so the destructor can put back the value
// it had when this object was made.
ReplaceInModule::ReplaceInModule(const char* name, py::object replacement) : name_(name) {
    saved_ = module().attr(name);
    module().attr(name) = replacement;
}

ReplaceInModule::~ReplaceInModule() { module().attr(name_) = saved_; }

}  // namespace test
