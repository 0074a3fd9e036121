from collections.abc import Iterable
from typing import SupportsIndex

from domainsuffix._explain import Explanation
from domainsuffix._lists import SuffixList
from domainsuffix._lookup import is_private as is_private
from domainsuffix._lookup import is_public as is_public
from domainsuffix._lookup import privateparts as privateparts
from domainsuffix._lookup import privatesuffix as privatesuffix
from domainsuffix._lookup import publicsuffix as publicsuffix
from domainsuffix._lookup import subdomain as subdomain

__all__ = [
    "publicsuffix",
    "privatesuffix",
    "is_public",
    "is_private",
    "privateparts",
    "subdomain",
    "explain",
    "publicsuffix_many",
    "privatesuffix_many",
    "is_public_many",
    "is_private_many",
    "privateparts_many",
    "subdomain_many",
    "hostname",
    "is_ip",
]

def explain(
    domain: str,
    *,
    accept_unknown: bool = True,
    icann_only: bool = False,
    url: bool = False,
    suffixes: SuffixList | None = None,
) -> Explanation: ...
def hostname(text: str, /) -> str | None: ...
def is_ip(text: str, /) -> bool: ...
def _cpu_path() -> str: ...
def publicsuffix_many(
    domains: Iterable[str],
    *,
    accept_unknown: bool = True,
    icann_only: bool = False,
    keep_case: bool = False,
    url: bool = False,
    suffixes: SuffixList | None = None,
) -> list[str | None]: ...
def privatesuffix_many(
    domains: Iterable[str],
    *,
    accept_unknown: bool = True,
    icann_only: bool = False,
    keep_case: bool = False,
    url: bool = False,
    suffixes: SuffixList | None = None,
) -> list[str | None]: ...
def is_public_many(
    domains: Iterable[str],
    *,
    accept_unknown: bool = True,
    icann_only: bool = False,
    url: bool = False,
    suffixes: SuffixList | None = None,
) -> list[bool]: ...
def is_private_many(
    domains: Iterable[str],
    *,
    accept_unknown: bool = True,
    icann_only: bool = False,
    url: bool = False,
    suffixes: SuffixList | None = None,
) -> list[bool]: ...
def privateparts_many(
    domains: Iterable[str],
    *,
    accept_unknown: bool = True,
    icann_only: bool = False,
    keep_case: bool = False,
    url: bool = False,
    suffixes: SuffixList | None = None,
) -> list[tuple[str, ...] | None]: ...
def subdomain_many(
    domains: Iterable[str],
    depth: SupportsIndex,
    *,
    accept_unknown: bool = True,
    icann_only: bool = False,
    keep_case: bool = False,
    url: bool = False,
    suffixes: SuffixList | None = None,
) -> list[str | None]: ...
