"""Request language of the host framework (stand-in)."""
import contextvars

# The language of the web request being served; outside a request, English.
_request_locale = contextvars.ContextVar("tessaline_request_locale", default="en")


def get_request_locale():
    return _request_locale.get()


def set_request_locale(locale):
    """Returns the token that ``_request_locale.reset`` takes."""
    return _request_locale.set(locale)
