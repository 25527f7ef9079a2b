"""The host's print-like function (same as tavra.utils.functions.myprint)."""
from tavra.utils.functions import myprint  # noqa: F401
