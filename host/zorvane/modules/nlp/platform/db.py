"""The host's database engine: the entity store where sentences and answers live (stand-in)."""
from .data_mgmt_utils import host_store_engine


def get_engine():
    """The SQLAlchemy engine of the host's entity store (its tables created)."""
    return host_store_engine()
