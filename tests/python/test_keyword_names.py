"""Keyword names that are not the interpreter's interned strings (built at run time, or str
subclasses) bind exactly as the names written in the call do."""

from __future__ import annotations

import pytest

import domainsuffix

TEXT_SWITCHES = ("accept_unknown", "icann_only", "keep_case")
MATCH_SWITCHES = ("accept_unknown", "icann_only")

# (function, positional arguments, switch, value): one call per switch of every function.
CALLS = [
    (function, args, switch, value)
    for function, args, switches in [
        (domainsuffix.publicsuffix, ("WWW.Example.CO.UK",), TEXT_SWITCHES),
        (domainsuffix.privatesuffix, ("WWW.Example.uk.com",), TEXT_SWITCHES),
        (domainsuffix.privateparts, ("a.b.Example.uk.com",), TEXT_SWITCHES),
        (domainsuffix.subdomain, ("a.b.Example.uk.com", 1), TEXT_SWITCHES),
        (domainsuffix.is_public, ("uk.com",), MATCH_SWITCHES),
        (domainsuffix.is_private, ("example.test",), MATCH_SWITCHES),
    ]
    for switch in switches
    for value in (False, True)
]


class Name(str):
    pass


def built(name: str) -> str:
    text = "".join(list(name))
    assert text == name and text is not name
    return text


@pytest.mark.parametrize("make_name", [built, Name], ids=["built", "subclass"])
@pytest.mark.parametrize(("function", "args", "switch", "value"), CALLS)
def test_switch_binds_by_its_bytes(make_name, function, args, switch, value) -> None:
    assert function(*args, **{make_name(switch): value}) == function(*args, **{switch: value})


@pytest.mark.parametrize("make_name", [built, Name], ids=["built", "subclass"])
def test_two_switches_and_the_domain_by_keyword(make_name) -> None:
    keywords = {make_name("keep_case"): True, "icann_only": False, make_name("domain"): "A.E.UK.co"}
    assert domainsuffix.privatesuffix(**keywords) == "UK.co"
    with pytest.raises(TypeError, match="got multiple values for argument 'domain'"):
        domainsuffix.privatesuffix("x.uk.com", **{make_name("domain"): "A.uk.com"})
    with pytest.raises(TypeError, match="unexpected keyword argument 'keep_case'"):
        domainsuffix.is_public("uk.com", **{make_name("keep_case"): True})
