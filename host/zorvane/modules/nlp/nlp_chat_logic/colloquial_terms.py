"""Colloquial phrasing helpers of the host (stand-in)."""


def text_for_llm(text):
    return text
