"""Public Suffix List lookups, answered from a copy of the list compiled into the module."""

from domainsuffix._lookup import LIST_CHECKSUM

# The six queries come from _extras: the same entry code as _lookup's, in records without the
# METH_STATIC flag of _lookup's, which keeps CPython 3.11 from specialising a call.
from domainsuffix._extras import (
    explain,
    hostname,
    is_ip,
    is_private,
    is_private_many,
    is_public,
    is_public_many,
    privateparts,
    privateparts_many,
    privatesuffix,
    privatesuffix_many,
    publicsuffix,
    publicsuffix_many,
    subdomain,
    subdomain_many,
)

# Explanation is made with typing, which costs more to import than the rest of the package, so
# it is loaded on first use. Type checkers treat any TYPE_CHECKING as true.
# SuffixList and BUILTIN come from _lists, which holds the list builder and is loaded on first
# use, so that importing the package costs what it did before lists could be read at run time.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from domainsuffix._explain import Explanation
    from domainsuffix._build_info import LIST_COMMIT, LIST_DATE
    from domainsuffix._lists import BUILTIN, SuffixList
del TYPE_CHECKING

__all__ = [
    "publicsuffix",
    "privatesuffix",
    "is_public",
    "is_private",
    "privateparts",
    "subdomain",
    "LIST_CHECKSUM",
    "explain",
    "Explanation",
    "publicsuffix_many",
    "privatesuffix_many",
    "is_public_many",
    "is_private_many",
    "privateparts_many",
    "subdomain_many",
    "hostname",
    "is_ip",
    "SuffixList",
    "BUILTIN",
    "LIST_DATE",
    "LIST_COMMIT",
]

_FROM_LISTS = ("SuffixList", "BUILTIN")
# The built-in list's upstream date and commit, from the build's information.
_FROM_BUILD_INFO = ("LIST_DATE", "LIST_COMMIT")


def __getattr__(name: str) -> object:
    if name == "Explanation":
        # Importing it sets it here; so does each reload of _explain.
        from domainsuffix._explain import Explanation

        globals()[name] = Explanation
        return Explanation
    if name in _FROM_LISTS:
        from domainsuffix import _lists

        for loaded in _FROM_LISTS:
            globals()[loaded] = getattr(_lists, loaded)
        return globals()[name]
    if name in _FROM_BUILD_INFO:
        from domainsuffix import _build_info

        for loaded in _FROM_BUILD_INFO:
            globals()[loaded] = getattr(_build_info, loaded)
        return globals()[name]
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted({*globals(), *__all__})
