"""The record that explain() answers with."""

from typing import NamedTuple


class Explanation(NamedTuple):
    """How the public suffix of a domain was decided.

    length: the public suffix length in labels; 0 when the domain has none or is invalid.
    publicsuffix, privatesuffix: the answers of publicsuffix() and privatesuffix(), lowered.
    section: "icann" or "private", the list section of the deciding rule; None when the default
        rule or no rule applied.
    kind: "rule", "wildcard" or "exception" for a rule of the list, "default" for an unlisted
        top-level label taken as public (accept_unknown), None when nothing applied or the
        domain is invalid.
    """

    length: int
    publicsuffix: str | None
    privatesuffix: str | None
    section: str | None
    kind: str | None
