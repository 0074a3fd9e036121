"""Public Suffix List lookups, answered from a copy of the list compiled into the module."""

from domainsuffix._lookup import (
    LIST_CHECKSUM,
    is_private,
    is_public,
    privateparts,
    privatesuffix,
    publicsuffix,
    subdomain,
)

__all__ = [
    "publicsuffix",
    "privatesuffix",
    "is_public",
    "is_private",
    "privateparts",
    "subdomain",
    "LIST_CHECKSUM",
]
