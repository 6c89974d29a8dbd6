"""A scripted OpenAI-compatible HTTP endpoint on 127.0.0.1 for tests.

The test gives a function that reads each chat-completion request (its JSON
body) and returns the reply: ``text(...)``, ``tool_call(...)`` or
``structured(...)``.  Embedding requests get deterministic vectors (bags of
hashed words).  Every request is kept in ``requests`` as (path, body).
"""
from __future__ import annotations

import hashlib
import itertools
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

EMBEDDING_SIZE = 32
_ids = itertools.count(1)


def text(content):
    return {"content": content}


def tool_call(name, args):
    return {"tool_calls": [(name, args)]}


def structured(**fields):
    """The JSON object of a structured answer, however the client asked for it."""
    return {"structured": fields}


def messages_text(body):
    """All message texts of a request, joined (what the model was shown)."""
    parts = []
    for message in body.get("messages", []):
        content = message.get("content")
        if isinstance(content, list):
            content = " ".join(str(part.get("text", "")) for part in content if isinstance(part, dict))
        parts.append(str(content or ""))
    return "\n".join(parts)


def tool_names(body):
    return [tool.get("function", {}).get("name") for tool in body.get("tools") or []]


def _embedding(text_):
    vector = [0.0] * EMBEDDING_SIZE
    for word in str(text_).lower().split():
        vector[int(hashlib.sha256(word.encode()).hexdigest(), 16) % EMBEDDING_SIZE] += 1.0
    norm = sum(v * v for v in vector) ** 0.5 or 1.0
    return [v / norm for v in vector]


class ScriptedEndpoint:
    def __init__(self, reply):
        self.reply = reply
        self.requests = []
        endpoint = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length") or 0)) or b"{}")
                endpoint.requests.append((self.path, body))
                try:
                    if self.path.endswith("/embeddings"):
                        self._send_json(endpoint._embeddings(body))
                    elif self.path.endswith("/chat/completions"):
                        completion = endpoint._completion(body)
                        if body.get("stream"):
                            self._send_stream(completion)
                        else:
                            self._send_json(completion)
                    else:
                        self.send_error(404)
                except Exception as exc:  # the client sees a server error; the test sees the reason
                    endpoint.requests.append(("error", repr(exc)))
                    self.send_error(500, repr(exc))

            def _send_json(self, payload):
                data = json.dumps(payload).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def _send_stream(self, completion):
                choice = completion["choices"][0]
                delta = {"role": "assistant", "content": choice["message"].get("content") or ""}
                calls = choice["message"].get("tool_calls")
                if calls:
                    delta["tool_calls"] = [dict(call, index=i) for i, call in enumerate(calls)]
                chunks = [
                    {"id": completion["id"], "object": "chat.completion.chunk", "created": 0,
                     "model": completion["model"], "choices": [{"index": 0, "delta": delta, "finish_reason": None}]},
                    {"id": completion["id"], "object": "chat.completion.chunk", "created": 0,
                     "model": completion["model"],
                     "choices": [{"index": 0, "delta": {}, "finish_reason": choice["finish_reason"]}],
                     "usage": completion["usage"]},
                ]
                data = "".join(f"data: {json.dumps(c)}\n\n" for c in chunks) + "data: [DONE]\n\n"
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Content-Length", str(len(data.encode())))
                self.end_headers()
                self.wfile.write(data.encode())

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, name="scripted-endpoint", daemon=True)

    @property
    def base_url(self):
        host, port = self.server.server_address[:2]
        return f"http://{host}:{port}/v1"

    def chat_requests(self):
        return [body for path, body in self.requests if path.endswith("/chat/completions")]

    def errors(self):
        return [body for path, body in self.requests if path == "error"]

    def _completion(self, body):
        reply = self.reply(body)
        message = {"role": "assistant", "content": reply.get("content")}
        finish = "stop"
        calls = list(reply.get("tool_calls") or [])
        if "structured" in reply:
            forced = (body.get("tool_choice") or {}).get("function", {}).get("name") if isinstance(
                body.get("tool_choice"), dict) else None
            if forced:  # asked through a forced function call
                calls.append((forced, reply["structured"]))
            else:  # asked for a JSON object or schema
                message["content"] = json.dumps(reply["structured"])
        if calls:
            message["tool_calls"] = [{"id": f"call_{next(_ids)}", "type": "function",
                                      "function": {"name": name, "arguments": json.dumps(args)}}
                                     for name, args in calls]
            finish = "tool_calls"
        return {"id": f"chatcmpl-{next(_ids)}", "object": "chat.completion", "created": 0,
                "model": body.get("model", "scripted"),
                "choices": [{"index": 0, "message": message, "finish_reason": finish, "logprobs": None}],
                "usage": {"prompt_tokens": 20, "completion_tokens": 5, "total_tokens": 25}}

    def _embeddings(self, body):
        inputs = body.get("input")
        inputs = inputs if isinstance(inputs, list) else [inputs]
        return {"object": "list", "model": body.get("model", "scripted"),
                "data": [{"object": "embedding", "index": i, "embedding": _embedding(t)} for i, t in enumerate(inputs)],
                "usage": {"prompt_tokens": len(inputs), "total_tokens": len(inputs)}}

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=10)
