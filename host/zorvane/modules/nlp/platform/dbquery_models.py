"""Answer and connector models as the answering core imports them (stand-in).

They live with the other store tables in ``zorvane.modules.nlp.models``.
"""
from ..models import DbConnector, NLAnswer, connects_via_db_connection

__all__ = ["DbConnector", "NLAnswer", "connects_via_db_connection"]
