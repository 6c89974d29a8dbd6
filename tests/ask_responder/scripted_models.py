"""Chat models that answer from a script: langchain-core fakes that accept tools and report token usage."""
import itertools
import json

from langchain_core.language_models.fake_chat_models import GenericFakeChatModel
from langchain_core.messages import AIMessage, AIMessageChunk
from langchain_core.outputs import ChatGenerationChunk

_ids = itertools.count(1)


class ScriptedChatModel(GenericFakeChatModel):
    """Answers with the scripted messages in turn and keeps the messages it was sent."""

    seen: list = []

    def bind_tools(self, tools, **kwargs):
        return self

    def _generate(self, messages, stop=None, run_manager=None, **kwargs):
        self.seen.append(list(messages))
        return super()._generate(messages, stop=stop, run_manager=run_manager, **kwargs)

    def _stream(self, messages, stop=None, run_manager=None, **kwargs):
        # One chunk holding the whole scripted message, tool calls included.
        message = self._generate(messages, stop=stop, run_manager=run_manager, **kwargs).generations[0].message
        chunks = [{"name": c["name"], "args": json.dumps(c["args"]), "id": c["id"], "index": i}
                  for i, c in enumerate(message.tool_calls)]
        yield ChatGenerationChunk(message=AIMessageChunk(content=message.content, tool_call_chunks=chunks,
                                                         usage_metadata=message.usage_metadata))


def usage(input_tokens, output_tokens):
    return {"input_tokens": input_tokens, "output_tokens": output_tokens,
            "total_tokens": input_tokens + output_tokens}


def tool_call(name, args, tokens=(10, 2)):
    return AIMessage(content="", tool_calls=[{"name": name, "args": args, "id": f"call_{next(_ids)}"}],
                     usage_metadata=usage(*tokens))


def final_answer(answer, has_answer=True, tokens=(10, 2), **fields):
    return tool_call("submit_final_answer", {"answer": answer, "has_answer": has_answer, **fields}, tokens)


def text(content, tokens=(5, 1)):
    return AIMessage(content=content, usage_metadata=usage(*tokens))


def scripted(*messages):
    return ScriptedChatModel(messages=iter(messages), seen=[])
