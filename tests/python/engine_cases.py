"""What the Spark and Dask tests share: a few thousand host names, and the recipes of
docs/engines.md."""

from __future__ import annotations

import re
from pathlib import Path
from typing import Any

import domainsuffix

RECIPES = Path(__file__).resolve().parents[2] / "docs" / "engines.md"

NAMES = [
    # ICANN suffixes of one and two labels, and a private one.
    "example.com", "Example.COM", "example.co.uk", "uk.com", "foo.github.io",
    # Wildcard and exception rules.
    "x.ck", "www.ck", "city.kawasaki.jp", "a.b.kawasaki.jp",
    # Bare suffixes, unknown top-level labels.
    "com", "co.uk", "example.notatld",
    # Internationalised names in both forms.
    "пример.рф", "xn--e1afmkfd.xn--p1ai", "shop.公司.cn",
    # A trailing dot is kept; empty labels make no name.
    "example.com.", "", ".", "a..b", ".example.com", "example.com..",
    # Nulls.
    None,
]
PREFIXES = ("", "www.", "A.b.")
# Repeated so that every partition and every Arrow batch holds a mix of the above.
HOSTS = [
    None if name is None else prefix + name for name in NAMES for prefix in PREFIXES
] * 40


def scalar_rows(hosts: list[str | None]) -> list[tuple[str | None, str | None, str | None]]:
    """(host, publicsuffix, privatesuffix) of every host, as the scalar functions answer."""
    return [
        (h, None, None) if h is None
        else (h, domainsuffix.publicsuffix(h), domainsuffix.privatesuffix(h))
        for h in hosts
    ]


def missing_as_none(value: Any) -> Any:
    # pandas writes a missing answer as None, NaN or NA by dtype.
    import pandas

    return None if pandas.isna(value) else value


def readme_code(heading: str, marker: str, page: Path = RECIPES) -> str:
    """The indented code block under the heading *heading* (of any level) of *page*,
    docs/engines.md unless another, that contains *marker*."""
    text = page.read_text(encoding="utf-8")
    found_heading = re.search(rf"^#+ {re.escape(heading)}\n", text, re.MULTILINE)
    assert found_heading, f"no heading {heading!r} in {page.name}"
    section = text[found_heading.end():]
    following = re.search(r"^#", section, re.MULTILINE)
    blocks: list[list[str]] = [[]]
    for line in section[: following.start() if following else None].splitlines():
        if line.startswith("    ") or (not line.strip() and blocks[-1]):
            blocks[-1].append(line[4:])
        elif blocks[-1]:
            blocks.append([])
    found = ["\n".join(block).strip("\n") + "\n" for block in blocks if marker in "\n".join(block)]
    assert len(found) == 1, f"{len(found)} code blocks under {heading!r} contain {marker!r}"
    return found[0]


def run_readme_code(heading: str, marker: str, page: Path = RECIPES, **names: Any) -> dict[str, Any]:
    """Runs the block with *names* bound, as a module that workers cannot import (so its
    functions travel by value, as a user's script's do)."""
    namespace: dict[str, Any] = {"__name__": "readme_recipe", **names}
    code = readme_code(heading, marker, page)
    exec(compile(code, f"{page.name} ({heading})", "exec"), namespace)
    return namespace
