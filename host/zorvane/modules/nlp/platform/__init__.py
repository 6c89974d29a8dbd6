"""Host platform utilities (stand-in)."""
