"""The methods of the Polars and pandas namespaces: each names a column function and the
keywords it passes on, and the library's class applies it to its expression or series."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Callable

from domainsuffix import _sql, arrow

if TYPE_CHECKING:
    from domainsuffix._lists import SuffixList


def _keywords(arguments: dict[str, Any]) -> dict[str, Any]:
    # A method's locals on entry are its arguments, each named as the column function's keyword.
    return {name: value for name, value in arguments.items() if name != "self"}


class Queries:
    """``publicsuffix``, ``privatesuffix``, ``is_public``, ``is_private``, ``privateparts``,
    ``subdomain(depth)``, ``hostname`` and ``is_ip`` of every row, with the keyword switches of
    the functions of the same name in ``domainsuffix.arrow``, ``suffixes=`` among them; missing
    values answer missing."""

    def _apply(self, function: Callable[..., Any], result: str, keywords: dict[str, Any]) -> Any:
        raise NotImplementedError

    def _apply_by_rows(self, function: _sql.Function) -> Any:
        raise NotImplementedError

    def publicsuffix(
        self,
        *,
        accept_unknown: bool = True,
        icann_only: bool = False,
        keep_case: bool = False,
        url: bool = False,
        suffixes: SuffixList | None = None,
    ) -> Any:
        """The public suffix of every row."""
        return self._apply(arrow.publicsuffix, _sql.TEXT, _keywords(locals()))

    def privatesuffix(
        self,
        *,
        accept_unknown: bool = True,
        icann_only: bool = False,
        keep_case: bool = False,
        url: bool = False,
        suffixes: SuffixList | None = None,
    ) -> Any:
        """The private suffix (registrable domain) of every row."""
        return self._apply(arrow.privatesuffix, _sql.TEXT, _keywords(locals()))

    def is_public(
        self,
        *,
        accept_unknown: bool = True,
        icann_only: bool = False,
        url: bool = False,
        suffixes: SuffixList | None = None,
    ) -> Any:
        """Whether each row is a public suffix."""
        return self._apply(arrow.is_public, _sql.BOOLEAN, _keywords(locals()))

    def is_private(
        self,
        *,
        accept_unknown: bool = True,
        icann_only: bool = False,
        url: bool = False,
        suffixes: SuffixList | None = None,
    ) -> Any:
        """Whether each row is a private suffix or lies below one."""
        return self._apply(arrow.is_private, _sql.BOOLEAN, _keywords(locals()))

    def privateparts(
        self,
        *,
        accept_unknown: bool = True,
        icann_only: bool = False,
        keep_case: bool = False,
        url: bool = False,
        suffixes: SuffixList | None = None,
    ) -> Any:
        """The labels in front of the private suffix, then the private suffix: a list a row."""
        return self._apply(arrow.privateparts, _sql.PARTS, _keywords(locals()))

    def subdomain(
        self,
        depth: int,
        *,
        accept_unknown: bool = True,
        icann_only: bool = False,
        keep_case: bool = False,
        url: bool = False,
        suffixes: SuffixList | None = None,
    ) -> Any:
        """The private suffix and *depth* labels more of every row."""
        return self._apply(arrow.subdomain, _sql.TEXT, _keywords(locals()))

    def hostname(self) -> Any:
        """The host of every row read as a URL or ``host[:port][/path]``, as written."""
        return self._apply_by_rows(_sql.URL_FUNCTIONS[0])

    def is_ip(self) -> Any:
        """Whether the host of each row is an IP address."""
        return self._apply_by_rows(_sql.URL_FUNCTIONS[1])
