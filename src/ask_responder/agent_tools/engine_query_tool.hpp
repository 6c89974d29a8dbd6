// Answering a database request through the system's own engine: a nested ask
// on a temporary NLAnswer, tried against one or every available database.
#pragma once

#include "ask_responder/module.hpp"
#include "common/py.hpp"
#include "common/tuple_result.hpp"

#include <tuple>

namespace ar {

py::object humanize_dataframe_for_display(py::object df);
ZV_LATE_PRIVATE(ar, humanize_dataframe_for_display)
// The commands the engine ran and the tables it answered with (the commands
// again when the tables are too long for the agent).
struct EngineQueryAnswer {
    py::object query_command, answer_content;
    auto items() { return std::tie(query_command, answer_content); }
};

EngineQueryAnswer ask_to_answer_query_requests_via_vq_nl(py::object self, py::object llm_request,
                                                         py::object database_name, py::object response_size_limit);
ZV_LATE(ar, ask_to_answer_query_requests_via_vq_nl)

// The pipe table an agent reads: the display copy of `df` as markdown, or the
// frame's plain text when markdown cannot be written.
py::object markdown_table(py::handle df);
py::object markdown_table_or_raise(py::handle df);

// One engine query: the candidates tried and what the kept pass produced.
class EngineQuery {
public:
    EngineQuery(py::object self, py::object llm_request);
    EngineQueryAnswer run(py::object database_name, py::object response_size_limit);

private:
    py::list candidates(py::handle database_name);
    // True when the pass of this candidate mapped the ask onto its schema.
    bool try_candidate(py::handle connector);
    void add_sentence_attributes(py::handle record);
    void delete_temporary_answer(py::handle record);

    py::object self_, llm_request_;
    py::object kept_schemas_ = py::list(), kept_dataframes_ = py::list();
};

}  // namespace ar
