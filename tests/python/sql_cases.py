"""What the DuckDB and Spark SQL tests share: hosts that reach every kind of answer, the
switches as SQL writes them, and the answer each row must get, from the scalar and batch
functions."""

from __future__ import annotations

from typing import Any

import domainsuffix

HOSTS = [
    # ICANN and private rules, wildcards, exceptions, an unlisted top-level label.
    "www.example.co.uk", "WWW.Example.CO.UK", "blog.example.uk.com", "a.b.kawasaki.jp",
    "city.kawasaki.jp", "foo.bar.ck", "www.ck", "example.test", "a.b.c.example.com",
    # Names with no answer: bare suffixes and empty labels.
    "co.uk", "uk.com", "bad..name", "", ".",
    # URLs: answered for their host with url, read as names without.
    "https://www.BBC.co.uk/news", "http://192.0.2.1:8080/", "http://[2001:db8::1]/", "example.com:8080",
    "пример.рф", None,
]

# Each switch alone, against its default, and all of them at once.
SWITCH_SETS: list[dict[str, bool]] = [
    {},
    {"accept_unknown": False},
    {"icann_only": True},
    {"keep_case": True},
    {"url": True},
    {"accept_unknown": False, "icann_only": True, "keep_case": True, "url": True},
]
QUERIES = ["publicsuffix", "privatesuffix", "is_public", "is_private", "privateparts",
           "subdomain"]
TAKES_KEEP_CASE = {"publicsuffix", "privatesuffix", "privateparts", "subdomain"}


# Every query with every set of switches that it takes.
CALLS = [(query, switches) for query in QUERIES for switches in SWITCH_SETS
         if "keep_case" not in switches or query in TAKES_KEEP_CASE]


# The built-in rules and one private rule more: below corp.example.com every answer from this
# list differs from the built-in list's, so a function that ignores the list it was given shows.
CUSTOM = domainsuffix.BUILTIN.extended(["corp.example.com"])
CUSTOM_HOSTS = ["www.team.corp.example.com", "Team.Corp.Example.com", "corp.example.com",
                "https://a.b.corp.example.com/x", "www.example.com", None]


def expected(query: str, host: str | None, switches: dict[str, bool], depth: int = 1,
             suffixes: Any = None) -> Any:
    """The answer of one row by *suffixes* (None: the built-in list); None for a null host."""
    if host is None:
        return None
    if query == "hostname":
        return domainsuffix.hostname(host)
    if query == "is_ip":
        return domainsuffix.is_ip(host)
    many = getattr(domainsuffix, f"{query}_many")
    if query == "subdomain":
        answer = many([host], depth, **switches, suffixes=suffixes)
    else:
        answer = many([host], **switches, suffixes=suffixes)
    answer = answer[0]
    return list(answer) if isinstance(answer, tuple) else answer


def sql_call(query: str, column: str, switches: dict[str, bool], named: str, depth: int = 1) -> str:
    """A call as a user writes it: the switches by name, with the engine's *named* operator."""
    arguments = [column] + ([str(depth)] if query == "subdomain" else [])
    arguments += [f"{name} {named} {str(value).lower()}" for name, value in switches.items()]
    return f"{query}({', '.join(arguments)})"
