// Retrieval of document chunks from a persistent vector store built from
// local folders, the package's help folder and configured URLs.
#pragma once

#include "ask_responder/module.hpp"
#include "common/py.hpp"

#include <vector>

namespace ar {

bool documents_capability_is_available();
ZV_LATE(ar, documents_capability_is_available)
py::object retrieve_document_chunks(py::object llm_request, py::object source_urls_filter, py::object k);
ZV_LATE_PRIVATE(ar, retrieve_document_chunks)
// True for the fixed texts a retrieval gives instead of document text (no
// store, building it not allowed, nothing found).
bool is_retrieval_failure_text(py::handle text);

// One retrieval: the nested steps share the call's configuration and libraries.
class DocumentRetrieval {
public:
    explicit DocumentRetrieval(py::object llm_request);
    py::object run(py::object source_urls_filter, py::object k);

    py::object _config_get(py::handle section, py::handle key, py::handle fallback);
    py::object _loader_for(py::handle path_or_url);
    py::list load_documents(py::handle directories);
    py::list load_documents_from_urls(py::handle urls);

private:
    py::object build_store(py::handle persist_dir, py::handle embeddings);
    void import_libraries();
    py::object loader_class_for(py::handle path_or_url);
    py::object load_file_inside(py::handle file_path, py::handle folder_real_path, py::handle loader_class);

    py::object llm_request_;
    py::object os_, logging_, vq_config_;
    py::object splitter_class_, chroma_;
    // A file ending and the loader class of its files.
    struct LoaderKind {
        py::str ending;
        py::object loader_class;
    };
    std::vector<LoaderKind> loaders_;  // in the order they are tested
};

}  // namespace ar
