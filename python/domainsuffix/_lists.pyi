from collections.abc import Iterable
from os import PathLike
from typing import Final, Literal, SupportsIndex, final

from domainsuffix._explain import Explanation

__all__ = ["SuffixList", "BUILTIN"]

@final
class SuffixList:
    @classmethod
    def from_text(
        cls,
        text: str | bytes,
        /,
        *,
        extra: Iterable[str] | None = (),
        section: Literal["private", "icann"] = "private",
    ) -> SuffixList: ...
    @classmethod
    def from_file(
        cls,
        path: str | bytes | PathLike[str] | PathLike[bytes],
        /,
        *,
        extra: Iterable[str] | None = (),
        section: Literal["private", "icann"] = "private",
    ) -> SuffixList: ...
    def extended(
        self, extra: Iterable[str], /, *, section: Literal["private", "icann"] = "private"
    ) -> SuffixList: ...
    @property
    def checksum(self) -> str: ...
    @property
    def version(self) -> str | None: ...
    @property
    def commit(self) -> str | None: ...
    @property
    def rules(self) -> dict[str, dict[str, int]] | None: ...
    @property
    def extra(self) -> tuple[str, ...]: ...
    @property
    def section(self) -> str: ...
    @property
    def nodes(self) -> int: ...
    @property
    def edges(self) -> int: ...
    @property
    def label_bytes(self) -> int: ...
    @property
    def table_bytes(self) -> int: ...
    @property
    def is_builtin(self) -> bool: ...
    def publicsuffix(
        self, /, domain: str, *, accept_unknown: bool = True, icann_only: bool = False, keep_case: bool = False
    ) -> str | None: ...
    def privatesuffix(
        self, /, domain: str, *, accept_unknown: bool = True, icann_only: bool = False, keep_case: bool = False
    ) -> str | None: ...
    def is_public(self, /, domain: str, *, accept_unknown: bool = True, icann_only: bool = False) -> bool: ...
    def is_private(self, /, domain: str, *, accept_unknown: bool = True, icann_only: bool = False) -> bool: ...
    def privateparts(
        self, /, domain: str, *, accept_unknown: bool = True, icann_only: bool = False, keep_case: bool = False
    ) -> tuple[str, ...] | None: ...
    def subdomain(
        self,
        /,
        domain: str,
        depth: SupportsIndex,
        *,
        accept_unknown: bool = True,
        icann_only: bool = False,
        keep_case: bool = False,
    ) -> str | None: ...
    def explain(
        self, /, domain: str, *, accept_unknown: bool = True, icann_only: bool = False, url: bool = False
    ) -> Explanation: ...
    def publicsuffix_many(
        self,
        /,
        domains: Iterable[str],
        *,
        accept_unknown: bool = True,
        icann_only: bool = False,
        keep_case: bool = False,
        url: bool = False,
    ) -> list[str | None]: ...
    def privatesuffix_many(
        self,
        /,
        domains: Iterable[str],
        *,
        accept_unknown: bool = True,
        icann_only: bool = False,
        keep_case: bool = False,
        url: bool = False,
    ) -> list[str | None]: ...
    def is_public_many(
        self, /, domains: Iterable[str], *, accept_unknown: bool = True, icann_only: bool = False, url: bool = False
    ) -> list[bool]: ...
    def is_private_many(
        self, /, domains: Iterable[str], *, accept_unknown: bool = True, icann_only: bool = False, url: bool = False
    ) -> list[bool]: ...
    def privateparts_many(
        self,
        /,
        domains: Iterable[str],
        *,
        accept_unknown: bool = True,
        icann_only: bool = False,
        keep_case: bool = False,
        url: bool = False,
    ) -> list[tuple[str, ...] | None]: ...
    def subdomain_many(
        self,
        /,
        domains: Iterable[str],
        depth: SupportsIndex,
        *,
        accept_unknown: bool = True,
        icann_only: bool = False,
        keep_case: bool = False,
        url: bool = False,
    ) -> list[str | None]: ...
    def __reduce__(self) -> str | tuple[object, ...]: ...

BUILTIN: Final[SuffixList]

def _suffix_list(text: str | bytes, extra: Iterable[str], section: str, /) -> SuffixList: ...
