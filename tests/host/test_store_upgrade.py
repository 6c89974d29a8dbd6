"""A store made by an older version of the models gains the new nullable columns."""
import sqlalchemy as sa

from zorvane.modules.nlp import models


def test_an_older_store_gains_the_new_nullable_columns(tmp_path):
    engine = sa.create_engine(f"sqlite:///{tmp_path / 'old_store.db'}")
    with engine.begin() as conn:
        conn.execute(sa.text("CREATE TABLE vq_nlanswer (eid INTEGER PRIMARY KEY, nl_answer_name VARCHAR NOT NULL, "
                             "nl_sentence VARCHAR NOT NULL)"))
        conn.execute(sa.text("INSERT INTO vq_nlanswer VALUES (1, 'kept', 'kept')"))
    models.create_store_tables(engine)
    columns = {c["name"] for c in sa.inspect(engine).get_columns("vq_nlanswer")}
    assert {"answer_confidence", "consumed_output_tokens", "answering_method_type"} <= columns
    with engine.connect() as conn:
        assert conn.execute(sa.text("SELECT nl_answer_name, answer_confidence FROM vq_nlanswer")).all() == [("kept", None)]
