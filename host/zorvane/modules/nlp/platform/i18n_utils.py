"""Translation helper of the host (stand-in): texts are shown as written."""


def _(text):
    return text
