"""Marks host services that the stand-in host does not provide."""


class NotProvidedByStandIn(NotImplementedError):
    pass


def not_provided(name):
    def placeholder(*args, **kwargs):
        raise NotProvidedByStandIn(f"{name}: not provided by the stand-in host")

    placeholder.__name__ = name
    return placeholder
