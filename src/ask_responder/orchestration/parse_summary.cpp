/*
 * Writes a parse summary to the log at level 2. It first lists each ask sentence's SVO
 * sub-sentence structures, then each sentence's SRO schemas. Every sentence block opens with a
 * blank line and a rule line, and the whole summary is framed by blank lines and rules. A sentence
 * whose schema entry is None or empty gets only its separator lines, so sentences answered without
 * schemas still show up in the sequence.
 */
#include "ask_responder/orchestration/parse_summary.hpp"

#include "ask_responder/module.hpp"
#include "common/texts.hpp"

namespace ar {

void log_SVO_SRO_sentence_structures_parsed(py::handle SRO_sentence_schemas_in_all_ask_sentences,
                                            py::handle SVO_sub_sentences_structures_in_all_ask_sentences) {
    py::handle empty = ZV_TEXT("");
    py::handle rule = ZV_TEXT(
        "____________________________________________________________________________________");
    log(2, empty);
    log(2, empty);
    log(2, rule);
    log(2, ZV_TEXT("PARSING SUMMARIES: _________________________________________________________________"));
    log(2, rule);
    log(2, ZV_TEXT("Parsed the following SVO_sub_sentences_structures_in_all_ask_sentences:"));
    // The outer loop walks sentences and the inner loop walks each sentence's sub-sentences, so a
    // sentence split into three sub-sentences logs three labelled entries under one rule.
    for (py::handle SVO_sub_sentences_structures_in_a_sentence : SVO_sub_sentences_structures_in_all_ask_sentences) {
        log(2, empty);
        log(2, rule);
        for (py::handle SVO_sub_sentence_structure : SVO_sub_sentences_structures_in_a_sentence) {
            log(2, empty);
            log(2, ZV_TEXT("SVO_sub_sentence_structure:"));
            log(2, SVO_sub_sentence_structure);
        }
    }
    log(2, empty);
    log(2, empty);
    log(2, rule);
    log(2, ZV_TEXT("Parsed the following SRO_sentence_schemas_in_all_ask_sentences:"));
    for (py::handle SRO_sentence_schemas_in_one_sentence : SRO_sentence_schemas_in_all_ask_sentences) {
        log(2, empty);
        log(2, rule);
        // The separator is logged before this check, so an empty entry still marks its sentence.
        // The None test must come first because None cannot be iterated.
        if (SRO_sentence_schemas_in_one_sentence.is_none() || !zv::truthy(SRO_sentence_schemas_in_one_sentence)) {
            continue;
        }
        for (py::handle SRO_sentence_schema : SRO_sentence_schemas_in_one_sentence) {
            log(2, empty);
            log(2, ZV_TEXT("SRO_sentence_schema:"));
            log(2, SRO_sentence_schema);
        }
    }
    log(2, rule);
    log(2, empty);
}

}  // namespace ar
