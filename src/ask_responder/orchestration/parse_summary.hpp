// The parse summary an ask leaves in the log: its sub-sentence structures, then its sentence schemas.
#pragma once

#include "common/py.hpp"

namespace ar {

void log_SVO_SRO_sentence_structures_parsed(py::handle SRO_sentence_schemas_in_all_ask_sentences,
                                            py::handle SVO_sub_sentences_structures_in_all_ask_sentences);

}  // namespace ar
