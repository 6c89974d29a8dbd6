"""Host natural-language modules (stand-in)."""
