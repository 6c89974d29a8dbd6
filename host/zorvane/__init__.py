"""Stand-in for the host application that embeds the answering core.

Only what the core imports and relies on is provided here; every service is
small, deterministic and backed by a real database (SQLite by default).
"""
