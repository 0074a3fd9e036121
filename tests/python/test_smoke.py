"""The package imports and answers the common questions end to end."""

import re

import pytest

import domainsuffix
from domainsuffix import _lookup


def test_package_exports_the_module_names():
    # The six functions are _extras' twins of _lookup's (test_module.py); the checksum is its own.
    assert domainsuffix.__all__[: len(_lookup.__all__)] == _lookup.__all__
    assert domainsuffix.LIST_CHECKSUM is _lookup.LIST_CHECKSUM
    for name in _lookup.__all__[:-1]:
        assert getattr(domainsuffix, name) is getattr(domainsuffix._extras, name)


def test_list_checksum_is_64_hex_digits():
    assert re.fullmatch("[0-9a-f]{64}", domainsuffix.LIST_CHECKSUM)


# "test" is no rule of the list: an unlisted top-level label, public only
# while accept_unknown is true.
@pytest.mark.parametrize(
    ("call", "answer"),
    [
        (lambda: domainsuffix.publicsuffix("www.example.test"), "test"),
        (lambda: domainsuffix.privatesuffix("www.example.test"), "example.test"),
        (lambda: domainsuffix.privatesuffix("www.example.test", accept_unknown=False), None),
        (lambda: domainsuffix.is_public("test"), True),
        (lambda: domainsuffix.is_private("www.example.test"), True),
        (lambda: domainsuffix.privateparts("a.b.example.test"), ("a", "b", "example.test")),
        (lambda: domainsuffix.subdomain("a.b.example.test", 1), "b.example.test"),
        (lambda: domainsuffix.subdomain("a.b.example.test", 3), None),
        (lambda: domainsuffix.privatesuffix("WWW.Example.TEST."), "example.test"),
        (lambda: domainsuffix.privatesuffix("WWW.Example.TEST.", keep_case=True), "Example.TEST"),
        (lambda: domainsuffix.publicsuffix("example..test"), None),
    ],
)
def test_answers(call, answer):
    assert call() == answer


def test_bad_argument_raises_with_note_and_next_call_answers():
    with pytest.raises(TypeError, match="'None' is not an instance of 'str'") as raised:
        domainsuffix.publicsuffix(None)
    assert raised.value.__notes__ == ["while processing 'domain'"]
    assert domainsuffix.publicsuffix("example.test") == "test"
