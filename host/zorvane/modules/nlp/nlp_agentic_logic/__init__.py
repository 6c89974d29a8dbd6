"""Agentic answering services of the host (stand-in)."""
