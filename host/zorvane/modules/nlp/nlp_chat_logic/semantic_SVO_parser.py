"""Token classification services of the host (stand-in)."""
from ._standin import not_provided

create_tokens_list = not_provided("create_tokens_list")
initialize_nlp_model = not_provided("initialize_nlp_model")
train_entity_types_classification_data = not_provided("train_entity_types_classification_data")
initialize_entity_types_classification = not_provided("initialize_entity_types_classification")
initialize_attribute_types_classification = not_provided("initialize_attribute_types_classification")
