"""The consent record's tests use the usage tally's store fixtures."""
from ..usage_tally.conftest import engine, onboarding, session  # noqa: F401 - fixtures
