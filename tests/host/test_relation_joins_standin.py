"""What composed SQL relies on in the host stand-in's relations table and SQLite engines."""
import sqlalchemy as sa

from zorvane.modules.nlp.platform import data_mgmt_utils as dm


def test_foreign_key_relations_carry_their_join_columns_as_lists(sample_schema):
    _, _, relations = sample_schema
    row = relations[(relations.SUBJECT_ENTITY_TYPE_NAME == "orders")
                    & (relations.OBJECT_ENTITY_TYPE_NAME == "customers")].iloc[0]
    # An order always has its customer; an employee may have no department.
    assert row.CARDINALITY == "1*"
    employee_department = relations[(relations.SUBJECT_ENTITY_TYPE_NAME == "employees")
                                    & (relations.OBJECT_ENTITY_TYPE_NAME == "departments")].iloc[0]
    assert employee_department.CARDINALITY == "?*"
    assert row.SUBJECT_ENTITY_TYPE_COLUMNS == ["customer_id"]
    assert row.OBJECT_ENTITY_TYPE_COLUMNS == ["id"]
    assert all(len(s) == len(o) for s, o in zip(relations.SUBJECT_ENTITY_TYPE_COLUMNS,
                                                relations.OBJECT_ENTITY_TYPE_COLUMNS))


def test_sqlite_databases_know_now():
    with dm.app_data_engine().connect() as conn:
        now = conn.execute(sa.text("SELECT NOW()")).scalar()
        assert now[:10] == conn.execute(sa.text("SELECT DATE('now', 'localtime')")).scalar()
