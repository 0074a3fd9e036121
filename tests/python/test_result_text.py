"""Text answers of every length, ASCII or holding one non-ASCII character at any position:
the str made from the answer's bytes is the right text, whichever way it was built; and
answers past ASCII, decoded or taken from the argument's characters, are new strs of the
narrowest kind."""

from __future__ import annotations

import sys

import pytest

import domainsuffix
from domainsuffix import _extras

# Lengths around the eight-byte words in which answers are checked for ASCII and
# copied, up to past the longest copied without the C library.
LENGTHS = range(1, 41)


def labels(length: int) -> list[str]:
    ascii_label = "".join("abcdefghijklmnopqrstuvwxyz"[k % 26] for k in range(length))
    mixed = [ascii_label[:k] + "é" + ascii_label[k + 1 :] for k in range(length)]
    return [ascii_label, *mixed]


@pytest.mark.parametrize("length", LENGTHS)
def test_unlisted_top_level_label_comes_back_whole(length: int) -> None:
    for label in labels(length):
        for keep_case in (False, True):
            answer = domainsuffix.publicsuffix("host." + label.upper(), keep_case=keep_case)
            expected = label.upper() if keep_case else label
            assert answer == expected
            assert answer.isascii() == expected.isascii()
            assert hash(answer) == hash(expected)


@pytest.mark.parametrize("length", LENGTHS)
def test_every_element_of_privateparts(length: int) -> None:
    for label in labels(length):
        domain = f"{label}.{label}.example.co.uk"
        assert domainsuffix.privateparts(domain) == (label, label, "example.co.uk")
        assert domainsuffix.privatesuffix(label + ".co.uk") == label + ".co.uk"


def fresh(text: str) -> str:
    """An equal str built anew, of the narrowest kind, without a cached UTF-8 form."""
    return "".join(list(text))


# Names past ASCII whose answers are taken from the argument's characters when lowering left
# them as they were, and decoded when it did not: widths of one, two and four bytes, the answer
# the whole argument or a part of it, at the start, in the middle or after narrower characters.
ANSWER_CASES = [
    ("пример.рф", "пример.рф", "рф"),
    ("www.пример.рф", "пример.рф", "рф"),
    ("пример.рф.", "пример.рф", "рф"),
    ("WWW.Пример.РФ", "пример.рф", "рф"),
    ("ñandú-über.es", "ñandú-über.es", "es"),
    ("a.ñandú-über.es", "ñandú-über.es", "es"),
    ("x.日本語ドメイン.jp", "日本語ドメイン.jp", "jp"),
    ("ü.日本語ドメイン.jp", "日本語ドメイン.jp", "jp"),
    ("日本.b.𝔘𝔫𝔦𝔠𝔬𝔡𝔢-𝔫𝔞𝔪𝔢.com", "𝔘𝔫𝔦𝔠𝔬𝔡𝔢-𝔫𝔞𝔪𝔢.com", "com"),
    ("ÿ.ŝkribo-ĉi-tie.eu", "ŝkribo-ĉi-tie.eu", "eu"),
]


@pytest.mark.parametrize(("domain", "private", "public"), ANSWER_CASES)
def test_answers_past_ascii_are_new_strs_of_the_narrowest_kind(
    domain: str, private: str, public: str
) -> None:
    for answer, expected in (
        (domainsuffix.privatesuffix(domain), private),
        (domainsuffix.publicsuffix(domain), public),
        (domainsuffix.subdomain(domain, 0), private),
    ):
        assert answer == expected
        assert type(answer) is str
        assert answer is not domain
        assert sys.getsizeof(answer) == sys.getsizeof(fresh(expected))
        assert hash(answer) == hash(expected)


@pytest.mark.parametrize(("domain", "private", "public"), ANSWER_CASES)
def test_answers_past_ascii_keep_the_case_and_come_from_a_subclass_as_str(
    domain: str, private: str, public: str
) -> None:
    class Text(str):
        pass

    kept = domainsuffix.privatesuffix(domain, keep_case=True)
    assert kept.lower() == private
    assert domain.rstrip(".").endswith(kept)
    assert sys.getsizeof(kept) == sys.getsizeof(fresh(kept))
    whole = domainsuffix.privatesuffix(Text(private))
    assert whole == private
    assert type(whole) is str
    assert _extras.privatesuffix_many([domain, Text(domain)]) == [private, private]
    hosts = ["https://" + domain + "/path", "//user@" + domain + ":8080"]
    assert _extras.privatesuffix_many(hosts, url=True) == [private, private]
