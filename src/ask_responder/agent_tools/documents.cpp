/*
 * Answers an ask with document text held in a Chroma vector store kept in a configured folder.
 * DocumentRetrieval::run loads the configuration, libraries and embeddings, and opens the store
 * when its folder has entries. Otherwise, if external embeddings are allowed, it builds the store
 * under a shared lock from the documents folder, the package's help folder and the configured
 * URLs. It then runs a similarity search, optionally limited to given sources, and joins the chunk
 * texts. Failures come back as three fixed sentences that is_retrieval_failure_text recognises.
 */
#include "ask_responder/agent_tools/documents.hpp"
#include "ask_responder/agent_tools/tool_objects.hpp"

#include "ask_responder/agent_tools/user_defined_tools.hpp"
#include "ask_responder/module.hpp"
#include "common/finally.hpp"
#include "common/texts.hpp"

#include <string>
#include <tuple>
#include <vector>

namespace ar {
namespace {

// Each of these three texts is matched exactly by is_retrieval_failure_text, so changing one
// changes what counts as a failure.
constexpr const char* kStoreNotLoaded = "Sorry, an error occurred and the document database could not be loaded or created.";
constexpr const char* kNoHit = "Sorry, I couldn't find a relevant answer in the documents.";
constexpr const char* kNotAllowed =
    "Sorry, the document database has not been built: sending the local documents to the embedding service is "
    "not allowed in the settings ([documents] allow_external_embeddings).";

// Reads the count through Chroma's private _collection attribute, and only for log lines.
py::str count_text(py::handle store) { return py::str(store.attr("_collection").attr("count")()); }

// Two asks that both find the store missing would build it twice into one
// folder; the second waits and then opens what the first built.
py::handle build_lock() {
    return zv::cached([] { return zv::lib::threading_lock()(); });
}

// True only for an existing directory with at least one entry; an empty folder is treated like a
// missing store.
bool folder_has_entries(py::handle os, py::handle folder) {
    py::object path = os.attr("path");
    return zv::truthy(path.attr("exists")(folder)) && zv::truthy(path.attr("isdir")(folder)) &&
           py::len(os.attr("listdir")(folder)) > 0;
}

}  // namespace

// Probes the PDF loader and Chroma; only an ImportError means unavailable, and any other error
// propagates.
bool documents_capability_is_available() {
    try {
        zv::lib::document_loaders().attr("PyPDFLoader");
        zv::lib::chroma();
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_ImportError)) return false;
        throw;
    }
    return true;
}

DocumentRetrieval::DocumentRetrieval(py::object llm_request) : llm_request_(std::move(llm_request)) {}

// Must run before any loading, because the library objects and loaders_ are empty until it does;
// run calls it once, before anything else that loads.
void DocumentRetrieval::import_libraries() {
    os_ = py::reinterpret_borrow<py::object>(zv::lib::os_module());
    logging_ = py::reinterpret_borrow<py::object>(zv::lib::logging_module());
    py::handle loaders = zv::lib::document_loaders();
    // loader_class_for tests these endings in this order, and the first one the lowercased path
    // ends with picks the loader, so "Report.PDF" gets PyPDFLoader.
    for (auto [ending, name] : {std::pair{".pdf", "PyPDFLoader"}, std::pair{".csv", "CSVLoader"},
                                std::pair{".docx", "UnstructuredWordDocumentLoader"},
                                std::pair{".pptx", "UnstructuredPowerPointLoader"},
                                std::pair{".xlsx", "UnstructuredExcelLoader"},
                                std::pair{".md", "UnstructuredMarkdownLoader"}}) {
        loaders_.push_back({py::str(ending), loaders.attr(name)});
    }
    splitter_class_ = py::reinterpret_borrow<py::object>(zv::lib::text_splitter());
    chroma_ = py::reinterpret_borrow<py::object>(zv::lib::chroma());
}

// Besides a missing key, any ordinary error from the lookup also yields the fallback.
py::object DocumentRetrieval::_config_get(py::handle section, py::handle key, py::handle fallback) {
    try {
        return vq_config_.attr("get")(section, key, "fallback"_a = fallback);
    } catch (py::error_already_set& e) {
        if (!zv::is_ordinary(e)) throw;
        return py::reinterpret_borrow<py::object>(fallback);
    }
}

// None when no known ending matches; folder files are then skipped as unsupported, while URLs are
// treated as web pages.
py::object DocumentRetrieval::loader_class_for(py::handle path_or_url) {
    py::object lowered = zv::call_method(path_or_url, ZV_TEXT("lower"));
    for (const LoaderKind& kind : loaders_) {
        if (zv::truthy(lowered.attr("endswith")(kind.ending))) return kind.loader_class;
    }
    return py::none();
}

py::object DocumentRetrieval::_loader_for(py::handle path_or_url) {
    py::object loader_class = loader_class_for(path_or_url);
    return loader_class.is_none() ? loader_class : loader_class(path_or_url);
}

// A file of a documents folder is read only through a descriptor whose file
// the kernel says lies inside that folder: a link (or a folder swapped for
// one after the walk) that leads out of it is never read. The loader reads
// the very file that was checked, through the descriptor's own path. None
// when the file was skipped.
py::object DocumentRetrieval::load_file_inside(py::handle file_path, py::handle folder_real_path,
                                               py::handle loader_class) {
    py::object path = os_.attr("path");
    // Non-blocking: a pipe placed in the folder cannot hold the open.
    py::object flags = os_.attr("O_RDONLY") | os_.attr("O_CLOEXEC") | os_.attr("O_NONBLOCK");
    // The open follows links, so the checks below judge the file actually opened rather than the
    // name.
    py::object fd = os_.attr("open")(file_path, flags);
    auto load = [&]() -> py::object {
        // On Linux this path resolves to the opened file's real path, and the loader later opens
        // this same path, so it reads the file that was checked.
        py::str opened_path = py::str("/proc/self/fd/") + py::str(fd);
        py::object real_path = os_.attr("readlink")(opened_path);
        bool regular = zv::truthy(zv::lib::stat_is_regular()(os_.attr("fstat")(fd).attr("st_mode")));
        // Joining with "" appends a separator, so "/data/docs2/x" does not count as inside
        // "/data/docs".
        bool inside = zv::truthy(real_path.attr("startswith")(path.attr("join")(folder_real_path, "")));
        if (!regular || !inside) {
            logging_.attr("warning")(py::str("Skipping a document that is not a file inside its folder: ") +
                                     py::str(file_path));
            return py::none();
        }
        py::list documents = py::list(loader_class(opened_path).attr("load")());
        // Sources name the file as the folder lists it, not the descriptor.
        for (py::handle document : documents) {
            py::object metadata = document.attr("metadata");
            for (py::handle key : py::list(metadata)) {
                // Any metadata value equal to the descriptor path is rewritten, whatever its key,
                // so source filters can match folder paths.
                if (zv::eq(py::object(metadata[key]), opened_path)) metadata[key] = file_path;
            }
        }
        return documents;
    };
    return zv::finally(load, [&] { os_.attr("close")(fd); });
}

// Works in two phases: the walk first collects every supported file, then each one is read. A file
// that fails with an ordinary error is logged and skipped, so one bad file does not stop the rest.
py::list DocumentRetrieval::load_documents(py::handle directories) {
    py::list documents;
    // (file path, its folder's real path, loader class) in walk order.
    std::vector<std::tuple<py::object, py::object, py::object>> files;
    py::object path = os_.attr("path");
    for (py::handle folder : directories) {
        // Empty entries and paths that are not directories are skipped without a log line.
        if (!zv::truthy(folder) || !zv::truthy(path.attr("isdir")(folder))) continue;
        // Resolved once per folder; every file found under it is checked against this path.
        py::object folder_real_path = path.attr("realpath")(folder);
        // The walk does not follow links to folders; links to files are
        // listed and checked when they are read.
        for (py::handle walked : os_.attr("walk")(folder)) {
            py::object root = walked[py::int_(0)];
            for (py::handle file_name : walked[py::int_(2)]) {
                py::object file_path = path.attr("join")(root, file_name);
                py::object loader_class = loader_class_for(file_path);
                if (loader_class.is_none()) {
                    logging_.attr("warning")(py::str("Skipping unsupported file type: ") + py::str(file_path));
                } else {
                    files.emplace_back(file_path, folder_real_path, loader_class);
                }
            }
        }
    }
    for (const auto& [file_path, folder_real_path, loader_class] : files) {
        py::object class_name = loader_class.attr("__name__");
        try {
            py::object loaded = load_file_inside(file_path, folder_real_path, loader_class);
            if (loaded.is_none()) continue;
            for (py::handle document : loaded) documents.append(document);
            // Logs how many documents the loader gave (pages for PDFs), together with the loader's
            // class name.
            logging_.attr("info")(py::str("Loaded {} pages from {}").format(py::len(loaded), class_name));
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            logging_.attr("error")(py::str("Error loading document with {}: {}").format(class_name, py::str(e.value())));
        }
    }
    return documents;
}

// URLs with a known file ending get their own loader. All others are batched into one
// UnstructuredURLLoader call, and if that call fails the whole batch is dropped with a single log
// line.
py::list DocumentRetrieval::load_documents_from_urls(py::handle urls) {
    py::list documents;
    py::list web_pages;
    for (py::handle url : urls) {
        try {
            py::object loader = _loader_for(url);
            if (loader.is_none()) {
                web_pages.append(url);
                continue;
            }
            py::list loaded = py::list(loader.attr("load")());
            for (py::handle document : loaded) documents.append(document);
            logging_.attr("info")(py::str("Loaded {} docs from URL {}").format(py::len(loaded), url));
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            logging_.attr("error")(py::str("Error loading document from URL {}: {}").format(url, py::str(e.value())));
        }
    }
    if (!web_pages.empty()) {
        try {
            py::object loader = zv::lib::document_loaders().attr("UnstructuredURLLoader")("urls"_a = web_pages);
            py::list loaded = py::list(loader.attr("load")());
            for (py::handle document : loaded) documents.append(document);
            logging_.attr("info")(
                py::str("Loaded {} docs from {} web page URL(s)").format(py::len(loaded), py::len(web_pages)));
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            logging_.attr("error")(
                py::str("Error loading web-page URLs {}: {}").format(py::str(web_pages), py::str(e.value())));
        }
    }
    return documents;
}

// Relies on run having called import_libraries and set vq_config_ first.
py::object DocumentRetrieval::build_store(py::handle persist_dir, py::handle embeddings) {
    log(1, "Chroma DB does not exist. Creating a new one...");
    py::object path = os_.attr("path");

    py::object configured_urls = _config_get(ZV_TEXT("documents"), ZV_TEXT("document_source_urls"), ZV_TEXT(""));
    py::list urls;
    // Commas and newlines both separate entries, and blanks are dropped: "a.pdf,\n b.csv, ," gives
    // ["a.pdf", "b.csv"].
    for (py::handle piece : configured_urls.attr("replace")("\n", ",").attr("split")(",")) {
        py::object trimmed = zv::call_method(piece, ZV_TEXT("strip"));
        if (zv::truthy(trimmed)) urls.append(trimmed);
    }
    py::list folders;
    py::object documents_dir =
        zv::call_method(_config_get(ZV_TEXT("documents"), ZV_TEXT("documents_dir"), ZV_TEXT("assets/documents/")),
                        ZV_TEXT("strip"));
    if (zv::truthy(documents_dir)) folders.append(documents_dir);
    py::object help_dir = path.attr("join")(package_dir(), "config", "help");
    if (zv::truthy(path.attr("isdir")(help_dir)) && !zv::contains(folders, help_dir)) folders.append(help_dir);

    py::list documents = load_documents(folders);
    for (py::handle document : load_documents_from_urls(urls)) documents.append(document);
    log(1, py::str("Number of loaded documents: ") + py::str(py::int_(py::len(documents))));
    log(1, py::str("Document sources \u2014 local dirs: ") + py::str(py::repr(folders)) + py::str("; URLs: ") +
               py::str(py::int_(py::len(urls))));

    // A chunk_size of 1000 with 100 overlapping between neighbouring chunks, both in the
    // splitter's own units.
    py::object splitter = splitter_class_("chunk_size"_a = 1000, "chunk_overlap"_a = 100);
    py::object chunks = splitter.attr("split_documents")(documents);
    logging_.attr("info")(py::str("Number of chunks: ") + py::str(py::int_(py::len(chunks))));
    // The persist folder is created first if it is missing, then Chroma writes the store into it.
    if (!zv::truthy(path.attr("exists")(persist_dir))) os_.attr("makedirs")(persist_dir);
    py::object store = chroma_.attr("from_documents")("documents"_a = chunks, "embedding"_a = embeddings,
                                                       "persist_directory"_a = persist_dir);
    log(1, py::str("Vector store created and documents loaded. Document count: ") + count_text(store));
    return store;
}

// k is passed to similarity_search as the number of chunks wanted. A None filter searches every
// source, while an empty one searches none.
py::object DocumentRetrieval::run(py::object source_urls_filter, py::object k) {
    std::string rule(67, '_');
    log(1, "");
    log(1, rule);
    log(1, "Answering the ask with LLM using documents:", llm_request_, "text_color"_a = "GREEN");
    log(1, rule);
    log(1, "");

    // An empty scope is a chat that was given no documents: it searches none.
    if (!source_urls_filter.is_none() && py::len(source_urls_filter) == 0) return py::str(kNoHit);

    import_libraries();
    vq_config_ = call("vq_obtain_config");
    py::object persist_dir =
        zv::call_method(_config_get(ZV_TEXT("documents"), ZV_TEXT("chroma_persist_dir"), ZV_TEXT("./chroma_db")),
                        ZV_TEXT("strip"));
    // A blank setting also falls back to ./chroma_db.
    if (!zv::truthy(persist_dir)) persist_dir = py::str("./chroma_db");
    // The host's configured endpoint, else the library's own defaults.
    py::object embeddings = call("obtain_embeddings");
    // With no host endpoint, OpenAIEmbeddings is built with no arguments.
    if (embeddings.is_none()) embeddings = global("OpenAIEmbeddings")();

    py::object loaded_db;
    auto open_existing = [&] {
        log(1, "Chroma DB already exists. Loading the existing vector store...");
        loaded_db = chroma_("persist_directory"_a = persist_dir, "embedding_function"_a = embeddings);
        log(1, py::str("Vector store loaded. Document count: ") + count_text(loaded_db));
    };
    // A non-empty persist folder is taken as an existing store without its contents being checked.
    if (folder_has_entries(os_, persist_dir)) {
        open_existing();
    } else {
        // Embedding the local documents sends their text to the embedding
        // service; that needs the user's say-so.
        bool allowed = zv::truthy(vq_config_.attr("getboolean")("documents", "allow_external_embeddings",
                                                                  "fallback"_a = false));
        // The setting defaults to false, so nothing is built until it is switched on; an existing
        // store is still opened without it.
        if (!allowed) {
            log(1, kNotAllowed);
            return py::str(kNotAllowed);
        }
        py::object lock = py::reinterpret_borrow<py::object>(build_lock());
        lock.attr("acquire")();
        zv::finally(
            [&] {
                // Checked again under the lock, so a build that finished while this call waited is
                // opened rather than built a second time.
                if (folder_has_entries(os_, persist_dir)) {
                    open_existing();
                } else {
                    loaded_db = build_store(persist_dir, embeddings);
                }
            },
            [&] { lock.attr("release")(); });
    }
    if (!zv::truthy(loaded_db)) return py::str(kStoreNotLoaded);

    py::dict search_kwargs;
    search_kwargs["k"] = k;
    // A non-empty filter limits hits to chunks whose source metadata is one of the given values,
    // e.g. {"source": {"$in": ["a.pdf"]}}.
    if (!source_urls_filter.is_none() && zv::truthy(source_urls_filter)) {
        py::dict in;
        in["$in"] = py::list(source_urls_filter);
        py::dict filter;
        filter["source"] = in;
        search_kwargs["filter"] = filter;
    }
    py::list results = py::list(loaded_db.attr("similarity_search")(llm_request_, **search_kwargs));
    log(1, py::str("Number of search results: ") + py::str(py::int_(py::len(results))));
    if (results.empty()) return py::str(kNoHit);
    py::list texts;
    for (py::handle result : results) texts.append(result.attr("page_content"));
    // The chunk texts are joined with single spaces, in the order the search returned them.
    return py::str(" ").attr("join")(texts);
}

// Only an exact str match counts; a non-string value is never a failure text.
bool is_retrieval_failure_text(py::handle text) {
    if (!zv::is_str(text)) return false;
    for (const char* fixed : {kStoreNotLoaded, kNoHit, kNotAllowed}) {
        if (zv::eq(text, py::str(fixed))) return true;
    }
    return false;
}

py::object retrieve_document_chunks(py::object llm_request, py::object source_urls_filter, py::object k) {
    return DocumentRetrieval(std::move(llm_request)).run(std::move(source_urls_filter), std::move(k));
}

void bind_documents(py::module_& m) {
    py::object dict = m.attr("__dict__");
    py::object name = m.attr("__name__");
    py::object none = py::none();
    m.def("documents_capability_is_available", &documents_capability_is_available);
    // From Python, source_urls_filter defaults to None (all sources) and k to 5.
    m.def("_retrieve_document_chunks", &retrieve_document_chunks, py::arg("llm_request"),
          py::arg("source_urls_filter") = none, py::arg("k") = 5);
    // The tool object is built from this module's own namespace and name.
    m.attr("ask_asks_about_documents_to_llm") = make_ask_asks_about_documents_tool(dict, name);
}

}  // namespace ar
