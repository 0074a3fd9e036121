"""A slow, obviously correct model of the module: the list read as plain rules, a walk over a
dictionary of names, and the six answers computed from the two label counts.

It shares nothing with the compiled table; the tests compare the module with it on names derived
from every rule of the list.
"""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path
from typing import Callable

RULE = 1
WILDCARD = 2
EXCEPTION = 4
ICANN_SHIFT = 3

SECTION_MARKERS = {
    "===BEGIN ICANN DOMAINS===": "icann",
    "===END ICANN DOMAINS===": None,
    "===BEGIN PRIVATE DOMAINS===": "private",
    "===END PRIVATE DOMAINS===": None,
}

# Counts of the matcher's documented cases: (domain, accept_unknown, icann_only, labels).
KNOWN_COUNTS = [
    ("example.com", True, False, 1),
    ("www.example.co.uk", True, False, 2),
    # Wildcards and exceptions
    ("ck", True, False, 1),
    ("ck", False, False, 1),
    ("er", False, False, 1),
    ("a.ck", True, False, 2),
    ("www.ck", True, False, 1),
    ("b.www.ck", True, False, 1),
    ("kawasaki.jp", True, False, 2),
    ("x.kawasaki.jp", True, False, 3),
    ("city.kawasaki.jp", True, False, 2),
    ("a.city.kawasaki.jp", True, False, 2),
    ("sch.uk", True, False, 2),
    ("example.sch.uk", True, False, 3),
    ("www.example.sch.uk", True, False, 3),
    # Unlisted and intermediate names
    ("example.invalid", True, False, 1),
    ("example.invalid", False, False, 0),
    ("invalid", True, False, 1),
    ("invalid", False, False, 0),
    ("za", True, False, 1),
    ("za", False, False, 0),
    ("example.za", True, False, 1),
    ("example.za", False, False, 0),
    ("co.za", False, False, 2),
    ("co.za", False, True, 2),
    ("example.co.za", True, True, 2),
    # Private section
    ("example.eu.org", True, False, 2),
    ("example.eu.org", True, True, 1),
    ("example.fr.eu.org", True, False, 3),
    ("example.fr.eu.org", True, True, 1),
    ("forgot.her.name", True, False, 3),
    ("forgot.her.name", True, True, 1),
    ("her.name", True, False, 1),
    ("her.name", False, True, 1),
    ("x.stg.dev", True, False, 3),
    ("y.x.stg.dev", True, False, 3),
    ("stg.dev", True, False, 2),
    ("x.stg.dev", True, True, 1),
    ("y.x.stg.dev", True, True, 1),
    ("stg.dev", True, True, 1),
    # Internationalised names are compared as written
    ("example.рф", True, False, 1),
    ("example.xn--p1ai", True, False, 1),
    ("example.биз.рус", True, False, 2),
    ("example.xn--90amc.xn--p1acf", True, False, 2),
    ("example.биз.xn--p1acf", True, False, 1),
    ("EXAMPLE.РФ", True, False, 1),
]


@dataclass(frozen=True)
class Rule:
    name: str  # without the "*." or "!" prefix
    kind: int  # RULE, WILDCARD or EXCEPTION
    icann: bool
    line: int


def read_rules(path: Path) -> list[Rule]:
    rules = []
    section = None
    with path.open(encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            line = line.strip()
            if line.startswith("//"):
                marker = line[2:].strip()
                if marker in SECTION_MARKERS:
                    section = SECTION_MARKERS[marker]
                continue
            if not line:
                continue
            if section is None:
                raise ValueError(f"{path}:{number}: rule outside both sections")
            rule = line.split()[0]
            if rule.startswith("!"):
                rules.append(Rule(rule[1:], EXCEPTION, section == "icann", number))
            elif rule.startswith("*."):
                rules.append(Rule(rule[2:], WILDCARD, section == "icann", number))
            else:
                rules.append(Rule(rule, RULE, section == "icann", number))
    return rules


def ace_form(name: str) -> str:
    return ".".join(
        label if label.isascii() else "xn--" + label.encode("punycode").decode("ascii")
        for label in name.split(".")
    )


class SuffixList:
    """Every name of the trie (rules, their ACE twins and the names between) with its bits."""

    def __init__(self, rules: list[Rule]) -> None:
        self.rules = rules
        self.flags: dict[str, int] = {}
        for rule in rules:
            names = {rule.name, ace_form(rule.name)}
            bits = rule.kind | (rule.kind << ICANN_SHIFT if rule.icann else 0)
            for name in names:
                self._insert(name, bits)

    def _insert(self, name: str, bits: int) -> None:
        labels = name.split(".")
        for start in range(len(labels) - 1, 0, -1):
            self.flags.setdefault(".".join(labels[start:]), 0)
        self.flags[name] = self.flags.get(name, 0) | bits

    def match(self, labels: list[str], accept_unknown: bool, icann_only: bool) -> int:
        """The public suffix length of lowered labels, by the walk from the top-level label."""
        result = 0
        seen = False
        name = ""
        for position, label in enumerate(reversed(labels)):
            name = label if not name else label + "." + name
            flags = self.flags.get(name)
            if flags is None:
                break
            view = flags >> ICANN_SHIFT if icann_only else flags
            if view & EXCEPTION:
                result, seen = position, True
            elif view & WILDCARD:
                result = position + 2 if position + 1 < len(labels) else position + 1
                seen = True
            elif view & RULE:
                result, seen = position + 1, True
        if seen:
            return result
        return 1 if accept_unknown else 0


def expected_answers(
    suffixes: SuffixList,
    lower: Callable[[str], str],
    domain: str,
    *,
    accept_unknown: bool = True,
    icann_only: bool = False,
    keep_case: bool = False,
    depth: int = 0,
) -> dict[str, object]:
    """All six answers for one domain and one setting of the switches."""
    verbatim = domain[:-1] if domain.endswith(".") else domain
    lowered = lower(verbatim) if verbatim else ""
    labels = lowered.split(".")
    if not verbatim or "" in labels:
        return {
            "publicsuffix": None,
            "privatesuffix": None,
            "is_public": False,
            "is_private": False,
            "privateparts": None,
            "subdomain": None,
        }
    source = verbatim.split(".") if keep_case else labels
    n = len(labels)
    c = suffixes.match(labels, accept_unknown, icann_only)
    has_private = 1 <= c < n
    s = n - c - 1
    return {
        "publicsuffix": ".".join(source[n - c :]) if c else None,
        "privatesuffix": ".".join(source[s:]) if has_private else None,
        "is_public": c == n,
        "is_private": has_private,
        "privateparts": tuple(source[:s]) + (".".join(source[s:]),) if has_private else None,
        "subdomain": ".".join(source[s - depth :]) if has_private and depth <= s else None,
    }
