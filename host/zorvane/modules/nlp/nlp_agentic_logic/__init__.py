"""Host answering-method accounting and agent logic (stand-in)."""
