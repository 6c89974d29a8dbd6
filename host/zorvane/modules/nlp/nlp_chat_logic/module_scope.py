"""Chat scope of the host (stand-in): which connectors and modules a chat may use."""
import contextlib
import contextvars
from dataclasses import dataclass
from typing import Optional


@dataclass
class ChatScope:
    db_connector_eids: Optional[list] = None
    modules: Optional[list] = None
    document_urls: Optional[list] = None
    # The chat the entity's ask belongs to (None when the host does not know it).
    chat_id: Optional[object] = None


# The scope of the chat the current request belongs to, for entities that
# carry none of their own (an NLSentence of a chat connected to one database).
_chat_scope = contextvars.ContextVar("zorvane_chat_scope", default=None)


@contextlib.contextmanager
def chat_scope(db_connector_eids=None, modules=None):
    """Asks inside the block belong to a chat restricted to these connectors and modules."""
    token = _chat_scope.set(ChatScope(db_connector_eids, modules))
    try:
        yield
    finally:
        _chat_scope.reset(token)


def resolve_chat_scope(entity):
    """No restriction unless the entity carries ``db_connector_eids`` / ``modules`` / ``document_urls``,
    or the request's chat is restricted (``chat_scope``)."""
    chat = _chat_scope.get() or ChatScope()
    return ChatScope(getattr(entity, "db_connector_eids", chat.db_connector_eids),
                     getattr(entity, "modules", chat.modules),
                     getattr(entity, "document_urls", None), getattr(entity, "chat_id", None))


def canonical_module_id(text):
    """A module id as scopes compare it: trimmed, lower case, blanks and dashes as underscores."""
    return str(text).strip().lower().replace("-", "_").replace(" ", "_")


def filter_schema_by_modules(schema_entity_types, schema_entity_attributes, schema_relations, modules):
    """Keep the entity types named in ``modules`` (a list of entity-type names)."""
    if modules is None:
        return schema_entity_types, schema_entity_attributes, schema_relations
    keep = set(modules)
    return (
        schema_entity_types[schema_entity_types["ENTITY_TYPE_NAME"].isin(keep)],
        schema_entity_attributes[schema_entity_attributes["ENTITY_TYPE_NAME"].isin(keep)],
        schema_relations[schema_relations["SUBJECT_ENTITY_TYPE_NAME"].isin(keep)
                         & schema_relations["OBJECT_ENTITY_TYPE_NAME"].isin(keep)],
    )
