"""The host's web framework (stand-in): only what the answering core imports."""
