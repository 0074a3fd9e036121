"""Text answers of every length, ASCII or holding one non-ASCII character at any position:
the str made from the answer's bytes is the right text, whichever way it was built."""

from __future__ import annotations

import pytest

import domainsuffix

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
