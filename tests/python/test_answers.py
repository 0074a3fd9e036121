"""The six answers as a caller sees them, for documented domains and every switch setting."""

from __future__ import annotations

import itertools

import pytest

from reference_list import KNOWN_COUNTS

KELVIN = "\u212a"

TEXT_FUNCTIONS = ["publicsuffix", "privatesuffix", "privateparts"]
PREDICATES = ["is_public", "is_private"]
SWITCHES = ["accept_unknown", "icann_only", "keep_case"]
PREDICATE_SWITCHES = ["accept_unknown", "icann_only"]


def predicate_switches(switches: dict[str, bool]) -> dict[str, bool]:
    return {name: value for name, value in switches.items() if name != "keep_case"}


# (domain, switches, publicsuffix, privatesuffix, is_public, is_private, privateparts)
ANSWERS = [
    # Plain rules, subdomains and one trailing dot
    ("example.co.uk", {}, "co.uk", "example.co.uk", False, True, ("example.co.uk",)),
    ("www.example.co.uk", {}, "co.uk", "example.co.uk", False, True, ("www", "example.co.uk")),
    ("a.b.example.co.uk", {}, "co.uk", "example.co.uk", False, True, ("a", "b", "example.co.uk")),
    ("co.uk", {}, "co.uk", None, True, False, None),
    ("uk", {}, "uk", None, True, False, None),
    ("co.uk.", {}, "co.uk", None, True, False, None),
    ("www.example.co.uk.", {}, "co.uk", "example.co.uk", False, True, ("www", "example.co.uk")),
    # Unlisted top-level labels and the intermediate name za
    ("example.test", {}, "test", "example.test", False, True, ("example.test",)),
    ("example.test", {"accept_unknown": False}, None, None, False, False, None),
    ("test", {}, "test", None, True, False, None),
    ("test", {"accept_unknown": False}, None, None, False, False, None),
    ("example.za", {}, "za", "example.za", False, True, ("example.za",)),
    ("example.za", {"accept_unknown": False}, None, None, False, False, None),
    ("example.co.za", {"accept_unknown": False}, "co.za", "example.co.za", False, True,
     ("example.co.za",)),
    # Wildcards with exceptions; a domain ending at the wildcard's name is public
    ("ck", {}, "ck", None, True, False, None),
    ("example.ck", {}, "example.ck", None, True, False, None),
    ("www.example.ck", {}, "example.ck", "www.example.ck", False, True, ("www.example.ck",)),
    ("www.ck", {}, "ck", "www.ck", False, True, ("www.ck",)),
    ("kawasaki.jp", {}, "kawasaki.jp", None, True, False, None),
    ("city.kawasaki.jp", {}, "kawasaki.jp", "city.kawasaki.jp", False, True,
     ("city.kawasaki.jp",)),
    ("www.city.kawasaki.jp", {}, "kawasaki.jp", "city.kawasaki.jp", False, True,
     ("www", "city.kawasaki.jp")),
    # A private-section rule, ignored with icann_only
    ("uk.com", {}, "uk.com", None, True, False, None),
    ("uk.com", {"icann_only": True}, "com", "uk.com", False, True, ("uk.com",)),
    ("www.example.uk.com", {}, "uk.com", "example.uk.com", False, True,
     ("www", "example.uk.com")),
    ("www.example.uk.com", {"icann_only": True}, "com", "uk.com", False, True,
     ("www", "example", "uk.com")),
    # Matching runs on the lowered text; keep_case only picks the text of the answer
    ("WWW.Example.CO.UK", {}, "co.uk", "example.co.uk", False, True, ("www", "example.co.uk")),
    ("WWW.Example.CO.UK", {"keep_case": True}, "CO.UK", "Example.CO.UK", False, True,
     ("WWW", "Example.CO.UK")),
    ("WWW.Example.CO.UK.", {"keep_case": True}, "CO.UK", "Example.CO.UK", False, True,
     ("WWW", "Example.CO.UK")),
]


@pytest.mark.parametrize(
    "domain, switches, publicsuffix, privatesuffix, is_public, is_private, privateparts", ANSWERS
)
def test_answers(
    lookup, domain, switches, publicsuffix, privatesuffix, is_public, is_private, privateparts
):
    assert lookup.publicsuffix(domain, **switches) == publicsuffix
    assert lookup.privatesuffix(domain, **switches) == privatesuffix
    assert lookup.privateparts(domain, **switches) == privateparts
    assert lookup.is_public(domain, **predicate_switches(switches)) is is_public
    assert lookup.is_private(domain, **predicate_switches(switches)) is is_private


# (domain, switches, depth, subdomain)
SUBDOMAINS = [
    ("example.co.uk", {}, 0, "example.co.uk"),
    ("example.co.uk", {}, 1, None),
    ("www.example.co.uk", {}, 0, "example.co.uk"),
    ("www.example.co.uk", {}, 1, "www.example.co.uk"),
    ("www.example.co.uk", {}, 2, None),
    ("www.example.co.uk", {}, 2**64 - 1, None),
    ("a.b.example.co.uk", {}, 1, "b.example.co.uk"),
    ("a.b.example.co.uk", {}, 2, "a.b.example.co.uk"),
    ("co.uk", {}, 0, None),
    ("example.test", {}, 0, "example.test"),
    ("example.test", {"accept_unknown": False}, 0, None),
    ("www.example.uk.com", {}, 2, None),
    ("www.example.uk.com", {"icann_only": True}, 0, "uk.com"),
    ("www.example.uk.com", {"icann_only": True}, 1, "example.uk.com"),
    ("www.example.uk.com", {"icann_only": True}, 2, "www.example.uk.com"),
    ("WWW.Example.CO.UK", {"keep_case": True}, 0, "Example.CO.UK"),
    ("WWW.Example.CO.UK", {"keep_case": True}, 1, "WWW.Example.CO.UK"),
    ("www.city.kawasaki.jp", {}, 1, "www.city.kawasaki.jp"),
    ("www.example.ck", {}, 0, "www.example.ck"),
    # The unsigned comparison of depth with the labels in front does not wrap
    ("a.b.example.co.uk", {}, 2**63, None),
    ("a.b.example.co.uk", {}, 2**64 - 2, None),
]


@pytest.mark.parametrize("domain, switches, depth, expected", SUBDOMAINS)
def test_subdomain(lookup, domain, switches, depth, expected):
    assert lookup.subdomain(domain, depth, **switches) == expected


# The last letter written as the Kelvin sign: three bytes that lower to the one-byte k.
KELVIN_DOMAIN = "www.example.co.u" + KELVIN


def test_kelvin_sign_matches_as_k(lookup):
    plain = "www.example.co.uk"
    for name in TEXT_FUNCTIONS:
        assert getattr(lookup, name)(KELVIN_DOMAIN) == getattr(lookup, name)(plain), name
    for name in PREDICATES:
        assert getattr(lookup, name)(KELVIN_DOMAIN) is getattr(lookup, name)(plain), name
    for depth in range(3):
        assert lookup.subdomain(KELVIN_DOMAIN, depth) == lookup.subdomain(plain, depth)


def test_kelvin_sign_kept_by_keep_case(lookup):
    assert lookup.publicsuffix(KELVIN_DOMAIN, keep_case=True) == "co.u" + KELVIN
    assert lookup.privatesuffix(KELVIN_DOMAIN, keep_case=True) == "example.co.u" + KELVIN
    assert lookup.privateparts(KELVIN_DOMAIN, keep_case=True) == ("www", "example.co.u" + KELVIN)
    assert lookup.subdomain(KELVIN_DOMAIN, 0, keep_case=True) == "example.co.u" + KELVIN
    assert lookup.subdomain(KELVIN_DOMAIN, 1, keep_case=True) == KELVIN_DOMAIN


# Lowering that changes the byte length must not shift the cut of a keep_case answer.
# (domain, lowered privateparts, verbatim privateparts)
LENGTH_CHANGES = [
    ("\u0130.example.co.uk", ("i\u0307", "example.co.uk"), ("\u0130", "example.co.uk")),
    ("\u023a\u023a.example.co.uk", ("\u2c65\u2c65", "example.co.uk"),
     ("\u023a\u023a", "example.co.uk")),
    ("\u2126.x.example.co.uk", ("\u03c9", "x", "example.co.uk"),
     ("\u2126", "x", "example.co.uk")),
    ("A.\u212a\u212a\u212a.example.co.uk", ("a", "kkk", "example.co.uk"),
     ("A", KELVIN * 3, "example.co.uk")),
]


@pytest.mark.parametrize("domain, lowered, verbatim", LENGTH_CHANGES)
def test_keep_case_cuts_after_the_same_dots(lookup, domain, lowered, verbatim):
    assert lookup.privateparts(domain) == lowered
    assert lookup.privateparts(domain, keep_case=True) == verbatim


# Invalid domains: no usable label sequence, whatever the switches.
INVALID_DOMAINS = ["", ".", "..", "example.co.uk..", ".example.com", "example..com", "co..uk."]


@pytest.mark.parametrize("domain", INVALID_DOMAINS)
@pytest.mark.parametrize("values", list(itertools.product([False, True], repeat=3)))
def test_invalid_domain_text_answers(lookup, domain, values):
    switches = dict(zip(SWITCHES, values))
    for name in TEXT_FUNCTIONS:
        assert getattr(lookup, name)(domain, **switches) is None, name
    for depth in (0, 1, 2**64 - 1):
        assert lookup.subdomain(domain, depth, **switches) is None


@pytest.mark.parametrize("domain", INVALID_DOMAINS)
@pytest.mark.parametrize("values", list(itertools.product([False, True], repeat=2)))
def test_invalid_domain_predicates(lookup, domain, values):
    switches = dict(zip(PREDICATE_SWITCHES, values))
    for name in PREDICATES:
        assert getattr(lookup, name)(domain, **switches) is False, name


# Label content is not judged: only U+002E separates labels, and nothing limits length.
# (domain, publicsuffix, privateparts)
LABEL_CONTENT = [
    ("exa mple.com", "com", ("exa mple.com",)),
    ("_dmarc.example.com", "com", ("_dmarc", "example.com")),
    ("*.example.com", "com", ("*", "example.com")),
    ("exa\x00mple.co.uk", "co.uk", ("exa\x00mple.co.uk",)),
    ("\x00.example.co.uk", "co.uk", ("\x00", "example.co.uk")),
    ("example\u3002com", "example\u3002com", None),
    ("example\uff0ecom.uk", "uk", ("example\uff0ecom.uk",)),
    ("\uff25\uff38.com", "com", ("\uff45\uff58.com",)),
    ("\u00c9XAMPLE.COM", "com", ("\u00e9xample.com",)),
    ("x" * 300 + ".co.uk", "co.uk", ("x" * 300 + ".co.uk",)),
    (".".join(["a"] * 200) + ".co.uk", "co.uk", tuple(["a"] * 199) + ("a.co.uk",)),
]


@pytest.mark.parametrize("domain, publicsuffix, privateparts", LABEL_CONTENT)
def test_label_content_passes_through(lookup, domain, publicsuffix, privateparts):
    assert lookup.publicsuffix(domain) == publicsuffix
    assert lookup.privateparts(domain) == privateparts


@pytest.mark.parametrize("domain, accept_unknown, icann_only, count", KNOWN_COUNTS)
def test_public_suffix_lengths(lookup, domain, accept_unknown, icann_only, count):
    answer = lookup.publicsuffix(
        domain, accept_unknown=accept_unknown, icann_only=icann_only, keep_case=True
    )
    assert answer == (".".join(domain.split(".")[-count:]) if count else None)


# Answers are new str objects, also when they equal the whole argument.
# (function, domain, extra positional arguments)
WHOLE_ANSWERS = [
    ("publicsuffix", "co.uk", ()),
    ("privatesuffix", "example.co.uk", ()),
    ("subdomain", "www.example.co.uk", (1,)),
    ("privateparts", "example.co.uk", ()),
]


@pytest.mark.parametrize("name, domain, extra", WHOLE_ANSWERS)
@pytest.mark.parametrize("keep_case", [False, True])
def test_whole_answer_is_a_new_str(lookup, name, domain, extra, keep_case):
    argument = "".join(list(domain))
    answer = getattr(lookup, name)(argument, *extra, keep_case=keep_case)
    if name == "privateparts":
        (answer,) = answer
    assert answer == argument
    assert answer is not argument


class DomainText(str):
    """A str subclass whose own conversions must not be consulted."""

    def __str__(self) -> str:
        return "evil.example"


@pytest.mark.parametrize("keep_case", [False, True])
def test_answers_to_a_str_subclass_are_plain_str(lookup, keep_case):
    domain = DomainText("www.example.co.uk")
    answers = [
        lookup.publicsuffix(domain, keep_case=keep_case),
        lookup.privatesuffix(domain, keep_case=keep_case),
        lookup.subdomain(domain, 1, keep_case=keep_case),
        *lookup.privateparts(domain, keep_case=keep_case),
    ]
    assert answers == ["co.uk", "example.co.uk", "www.example.co.uk", "www", "example.co.uk"]
    assert {type(answer) for answer in answers} == {str}
    assert type(lookup.privateparts(domain)) is tuple
