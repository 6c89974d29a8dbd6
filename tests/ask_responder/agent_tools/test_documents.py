"""Document retrieval over a persistent Chroma store built from files the tests write."""
import http.server
import logging
import subprocess
import sys
import textwrap
import threading
import uuid

import pytest
from langchain_core.embeddings import DeterministicFakeEmbedding

NO_HIT = "Sorry, I couldn't find a relevant answer in the documents."
REFUND = "Refunds are paid within thirty days"


def pdf_bytes(text):
    """A one-page PDF showing `text`, small enough to write by hand."""
    stream = f"BT /F1 24 Tf 72 700 Td ({text}) Tj ET".encode()
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
               b"/Resources << /Font << /F1 5 0 R >> >> >>",
               b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


@pytest.fixture
def pdf_server():
    """A PDF served on 127.0.0.1; yields its URL."""
    body = pdf_bytes("Shipping takes two days")

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "application/pdf")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}/guide.pdf"
    server.shutdown()


@pytest.fixture
def documents(ar, monkeypatch, tmp_path, config_file):
    """A documents folder with a CSV, a PDF (upper-case ending) and a text file; the store under the host's home."""
    from zorvane.modules.nlp.platform import data_mgmt_utils

    folder = tmp_path / "docs"
    (folder / "sub").mkdir(parents=True)
    (folder / "faq.csv").write_text("question,answer\nrefunds,Refunds are paid within thirty days\n"
                                    "hours,We open at nine\n")
    (folder / "sub" / "POLICY.PDF").write_bytes(pdf_bytes("Returns need a receipt"))
    (folder / "notes.txt").write_text("never read")
    store = data_mgmt_utils.zorvane_home() / f"chroma-{uuid.uuid4().hex}"
    monkeypatch.setattr(ar, "OpenAIEmbeddings", lambda: DeterministicFakeEmbedding(size=64))

    def configure(urls="", allowed=True, documents_dir=None):
        config_file({"documents": {"documents_dir": str(folder) if documents_dir is None else documents_dir,
                                   "chroma_persist_dir": f"  {store}  ", "document_source_urls": urls,
                                   "allow_external_embeddings": str(allowed)}})
        return folder, store

    return configure


def test_the_store_is_built_then_searched(ar, documents, log, caplog, pdf_server):
    folder, store = documents(urls=f"{pdf_server} ,\n  https://example.invalid/page  ")
    caplog.set_level(logging.INFO)
    answer = ar._retrieve_document_chunks(REFUND, k=1)
    assert REFUND in answer
    texts = log.texts(1)
    assert texts[:5] == ["", "_" * 67, f"Answering the ask with LLM using documents: {REFUND}", "_" * 67, ""]
    assert "Chroma DB does not exist. Creating a new one..." in texts
    assert "Number of loaded documents: 4" in texts
    assert f"Document sources \u2014 local dirs: {[str(folder)]!r}; URLs: 2" in texts
    assert "Vector store created and documents loaded. Document count: 4" in texts
    messages = [r.getMessage() for r in caplog.records]
    assert f"Skipping unsupported file type: {folder / 'notes.txt'}" in messages
    assert f"Loaded 1 docs from URL {pdf_server}" in messages
    assert any(m.startswith("Error loading web-page URLs ['https://example.invalid/page']: ") for m in messages)
    assert "Number of chunks: 4" in messages
    assert "Returns need a receipt" in ar._retrieve_document_chunks("Returns need a receipt", k=4)


def test_scopes(ar, documents, pdf_server):
    folder, _ = documents(urls=pdf_server)
    everything = ar._retrieve_document_chunks("anything", None, 10)
    assert all(text in everything for text in ["Returns need a receipt", "Shipping takes two days", "nine"])
    assert ar._retrieve_document_chunks("anything", {pdf_server}, 10).strip() == "Shipping takes two days"
    assert ar._retrieve_document_chunks("anything", ["https://elsewhere/doc.pdf"], 10) == NO_HIT


def test_an_empty_scope_searches_no_documents(ar, documents, log):
    _, store = documents()
    assert ar._retrieve_document_chunks("refunds", set()) == NO_HIT
    assert not store.exists()


def test_the_tool_reads_the_chat_scope(ar, documents, pdf_server):
    documents(urls=pdf_server)
    token = ar._document_scope_urls_var.set([pdf_server])
    try:
        assert ar.ask_asks_about_documents_to_llm.invoke({"llm_request": "x"}).strip() == "Shipping takes two days"
    finally:
        ar._document_scope_urls_var.reset(token)


def test_a_built_store_is_reused_and_not_refreshed(ar, documents, log):
    folder, store = documents()
    ar._retrieve_document_chunks(REFUND)
    (folder / "late.csv").write_text("a\nadded later\n")
    log.lines.clear()
    assert "added later" not in ar._retrieve_document_chunks("added later", k=10)
    assert "Chroma DB already exists. Loading the existing vector store..." in log.texts(1)
    assert "Vector store loaded. Document count: 3" in log.texts(1)


def test_an_empty_store_folder_is_built_into(ar, documents):
    _, store = documents()
    store.mkdir(parents=True)
    assert REFUND in ar._retrieve_document_chunks(REFUND, k=1)


def test_documents_are_not_embedded_without_the_users_consent(ar, documents, log):
    _, store = documents(allowed=False)
    answer = ar._retrieve_document_chunks(REFUND)
    assert answer.startswith("Sorry, the document database has not been built")
    assert not store.exists()


def test_no_documents_at_all(ar, documents, tmp_path):
    documents(documents_dir="   ")
    with pytest.raises(ValueError):
        ar._retrieve_document_chunks("x")


SECRET = "launch code is 0000"


@pytest.fixture
def outside(tmp_path):
    """A folder beside the documents folder, holding a CSV that must never be read."""
    folder = tmp_path / "outside"
    folder.mkdir()
    (folder / "secret.csv").write_text(f"note\n{SECRET}\n")
    return folder


@pytest.mark.parametrize("link, target", [
    ("leak.csv", "outside/secret.csv"),
    ("passwd.csv", "/etc/passwd"),
    ("linked", "outside"),
    ("sub/deeper.csv", "outside/secret.csv"),
])
def test_links_that_lead_out_of_the_documents_folder_are_not_read(ar, documents, outside, caplog, link, target):
    folder, _ = documents()
    (folder / link).symlink_to(outside.parent / target)
    (folder / "inner.csv").symlink_to(folder / "faq.csv")
    caplog.set_level(logging.INFO)
    everything = ar._retrieve_document_chunks("anything", None, 50)
    assert SECRET not in everything and "root:" not in everything
    # A link that stays inside the folder is read like its target.
    assert everything.count(REFUND) == 2


def test_a_folder_swapped_for_a_link_after_the_walk_is_not_read(ar, documents, outside, caplog, monkeypatch):
    import os

    folder, _ = documents()
    (folder / "swapped").symlink_to(outside)
    walk = os.walk

    def walk_then_swap(top, *args, **kwargs):
        # The walk listed a real folder "swapped" holding secret.csv; it is a link by the time it is read.
        yield from walk(top, *args, **kwargs)
        yield str(folder / "swapped"), [], ["secret.csv"]

    monkeypatch.setattr(os, "walk", walk_then_swap)
    caplog.set_level(logging.INFO)
    assert SECRET not in ar._retrieve_document_chunks("anything", None, 50)
    messages = [r.getMessage() for r in caplog.records]
    assert ("Skipping a document that is not a file inside its folder: " + str(folder / "swapped" / "secret.csv")
            in messages)


def test_documents_keep_their_own_path_as_source(ar, documents, monkeypatch):
    from langchain_community.vectorstores import Chroma

    folder, _ = documents()
    chunks = []
    build = Chroma.from_documents.__func__

    def keep(cls, documents, **kwargs):
        chunks.extend(documents)
        return build(cls, documents, **kwargs)

    monkeypatch.setattr(Chroma, "from_documents", classmethod(keep))
    ar._retrieve_document_chunks(REFUND, k=1)
    assert {c.metadata["source"] for c in chunks} == {str(folder / "faq.csv"), str(folder / "sub" / "POLICY.PDF")}


def test_capability_without_the_document_libraries():
    code = """
        import sys
        sys.modules["langchain_community.vectorstores"] = None
        import zorvane.modules.nlp.nlp_chat_logic.ask_responder as ar
        print(ar.documents_capability_is_available())
    """
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True)
    assert result.stdout.split() == ["False"], result.stderr


def test_the_stand_in_keeps_documents_and_store_under_its_home(config_file):
    from zorvane.modules.nlp.platform import data_mgmt_utils

    home = data_mgmt_utils.zorvane_home()
    config_file({"nlp": {}})
    config = data_mgmt_utils.vq_obtain_config()
    assert config.get("documents", "chroma_persist_dir") == str(home / "chroma_db")
    assert config.get("documents", "documents_dir") == str(home / "documents")
    config_file({"documents": {"chroma_persist_dir": "", "documents_dir": "/srv/docs"}})
    config = data_mgmt_utils.vq_obtain_config()
    assert (config.get("documents", "chroma_persist_dir"), config.get("documents", "documents_dir")) == ("", "/srv/docs")


def test_the_store_is_embedded_through_the_configured_endpoint(ar, tmp_path, config_file):
    from tests.e2e.scripted_endpoint import ScriptedEndpoint, text

    folder = tmp_path / "docs"
    folder.mkdir()
    (folder / "faq.csv").write_text("question,answer\nrefunds,Refunds are paid within thirty days\n")
    with ScriptedEndpoint(lambda body: text("")) as endpoint:
        config_file({"documents": {"documents_dir": str(folder), "chroma_persist_dir": str(tmp_path / "store"),
                                   "allow_external_embeddings": "true"},
                     "LLM": {"openai_compatible_base_url": endpoint.base_url, "embedding_model": "tiny-embed"}})
        assert REFUND in ar._retrieve_document_chunks(REFUND, k=1)
    embedded = [body for path, body in endpoint.requests if path == "/v1/embeddings"]
    assert embedded and {body["model"] for body in embedded} == {"tiny-embed"}
    assert any(REFUND in str(body["input"]) for body in embedded)
