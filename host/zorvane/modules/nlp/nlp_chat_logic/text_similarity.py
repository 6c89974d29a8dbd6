"""Text similarity services of the host (stand-in)."""
from ._standin import not_provided

vq_semantic_text_scores = not_provided("vq_semantic_text_scores")
vq_word_overlap_text_scores = not_provided("vq_word_overlap_text_scores")
verb_lemma_in_sentence = not_provided("verb_lemma_in_sentence")
