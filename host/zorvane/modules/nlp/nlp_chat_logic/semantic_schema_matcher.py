"""Semantic schema matcher of the host (stand-in): off unless configured."""
from ..platform.data_mgmt_utils import vq_obtain_config


def semantic_matching_is_enabled():
    return vq_obtain_config().getboolean("nlp", "semantic_matching", fallback=False)


def term_names_a_schema_attribute(term, attributes_table):
    return False


def find_semantic_entity_type_matches(term, entity_types_table, synonyms_table):
    return []


def find_semantic_attribute_matches(term, candidate_attribute_rows, synonyms_table):
    return []
