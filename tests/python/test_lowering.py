"""Lowering of the domain text, checked against an independent reading of the Unicode 17.0 data.

With accept_unknown (the default) a one-label domain is its own public suffix whatever the list
says, so publicsuffix of a single character shows that character's lowering; for longer texts
the elements of privateparts (or the whole public suffix) joined with "." show the lowered text.
"""

from __future__ import annotations

import itertools
import os
import subprocess
import sys
from pathlib import Path

import pytest

from reference_lowering import CAPITAL_SIGMA, FINAL_SIGMA, SMALL_SIGMA, UCD_VERSION

HERE = Path(__file__).resolve().parent


def lowered_by_module(lookup, text: str, keep_case: bool = False) -> str:
    parts = lookup.privateparts(text, keep_case=keep_case)
    if parts is not None:
        return ".".join(parts)
    whole = lookup.publicsuffix(text, keep_case=keep_case)
    assert whole is not None, text
    return whole


def test_reference_data_is_the_pinned_version(unicode_case):
    assert UCD_VERSION == "17.0.0"
    # Characters new in 17.0 must be present, or the reference is reading older files.
    assert unicode_case.lower_char("\ua7d2") == "\ua7d3"
    assert unicode_case.lower_char("\U00016ea0") == "\U00016ebb"


def test_every_code_point_lowers_alone(lookup, unicode_case):
    mismatches = []
    for code in range(0x110000):
        if 0xD800 <= code <= 0xDFFF or code == 0x2E:
            continue
        char = chr(code)
        answer = lookup.publicsuffix(char)
        if answer != unicode_case.lower_char(char):
            mismatches.append(f"U+{code:04X}: {answer!r} != {unicode_case.lower_char(char)!r}")
            if len(mismatches) >= 20:
                break
    assert mismatches == []


def test_every_code_point_is_kept_by_keep_case(lookup):
    mismatches = [
        f"U+{code:04X}"
        for code in range(0x80, 0x110000, 7)
        if not (0xD800 <= code <= 0xDFFF)
        and lookup.publicsuffix(chr(code), keep_case=True) != chr(code)
    ]
    assert mismatches[:20] == []


def test_every_mapped_code_point_lowers_inside_a_domain(lookup, unicode_case):
    # Mapped characters between other text: exercises the decoding path after a leading run.
    mapped = sorted(unicode_case.lower_map)
    for start in range(0, len(mapped), 64):
        chunk = "".join(chr(code) for code in mapped[start : start + 64])
        text = "Ab" + chunk + ".Example.CO.UK"
        assert lowered_by_module(lookup, text) == unicode_case.lower(text), chunk


# Examples of the preparation of a domain: (text, lowered)
EXAMPLES = [
    ("Example.COM.", "example.com"),
    ("com", "com"),
    ("com.", "com"),
    ("exa mple.com", "exa mple.com"),
    ("_dmarc.example.com", "_dmarc.example.com"),
    ("*.com", "*.com"),
    ("\u00c9XAMPLE.COM", "\u00e9xample.com"),
    ("\u0130stanbul.com", "i\u0307stanbul.com"),
    ("I.COM", "i.com"),
    ("\u023a.com", "\u2c65.com"),
    ("\u212a.com", "k.com"),
    ("\u2126.com", "\u03c9.com"),
    ("\uff25\uff38\uff21\uff2d\uff30\uff2c\uff25.com",
     "\uff45\uff58\uff41\uff4d\uff50\uff4c\uff45.com"),
    ("example\u3002com", "example\u3002com"),
    ("example\uff0ecom.a\uff61b", "example\uff0ecom.a\uff61b"),
    ("\ua7d2.\ua7ce.\U00016ea0", "\ua7d3.\ua7cf.\U00016ebb"),
    # Final_Sigma looks at the whole text, across dots
    ("\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"),
    ("\u039f\u0394\u039f\u03a3.COM", "\u03bf\u03b4\u03bf\u03c3.com"),
    ("COM.\u039f\u0394\u039f\u03a3", "com.\u03bf\u03b4\u03bf\u03c2"),
    ("\u039f\u0394\u039f\u03a3.1", "\u03bf\u03b4\u03bf\u03c2.1"),
    ("\u039f\u0394\u039f\u03a3.", "\u03bf\u03b4\u03bf\u03c2"),
    ("\u03a3", "\u03c3"),
    ("1\u03a3", "1\u03c3"),
    ("\u03a3.COM", "\u03c3.com"),
    ("\u0391'\u03a3", "\u03b1'\u03c2"),
    ("\u02b0\u03a3", "\u02b0\u03c3"),
    ("\u0391\u03a3\u02b0", "\u03b1\u03c2\u02b0"),
]


@pytest.mark.parametrize("text, lowered", EXAMPLES)
def test_documented_lowerings(lookup, unicode_case, text, lowered):
    assert unicode_case.lower(text.removesuffix(".")) == lowered
    assert lowered_by_module(lookup, text) == lowered
    assert lowered_by_module(lookup, text, keep_case=True) == text.removesuffix(".")


# The 16-byte ASCII blocks and the switch to decoding, at every offset around the block size.
@pytest.mark.parametrize("lead", range(0, 36))
@pytest.mark.parametrize("tail", ["\u00c9", "\u03a3X", "\u0130", "\u212a", "\U00016ea0"])
def test_ascii_run_then_non_ascii(lookup, unicode_case, lead, tail):
    text = ("AbCdEfGhIjKlMnOpQrStUvWxYz0123456789"[:lead]) + tail + "WXYZ.CO.UK"
    assert lowered_by_module(lookup, text) == unicode_case.lower(text)


@pytest.mark.parametrize("length", [15, 16, 17, 31, 32, 33, 64, 1000])
def test_long_ascii_texts(lookup, length):
    label = ("ABCDEFGHIJKLMNOPQRSTUVWXYZ@[`{" * 40)[:length]
    assert lookup.privateparts(label + ".CO.UK") == (label.lower() + ".co.uk",)


# Contexts around a capital sigma: cased and uncased letters, case-ignorable marks (including the
# two characters that are both), the dot between labels, a trailing dot.
CONTEXT_CHARS = ["A", "a", "1", "'", ".", ":", "\u00ad", "\u0345", "\u02b0", "\u01c5", "\u0391",
                 "\u03c3", "\u2126", "\u00a8", " "]


def sigma_contexts():
    pieces = [""] + CONTEXT_CHARS + ["".join(p) for p in itertools.product(CONTEXT_CHARS, repeat=2)]
    for before in pieces:
        for after in pieces:
            yield before + CAPITAL_SIGMA + after


def test_final_sigma_contexts(lookup, unicode_case):
    checked = 0
    mismatches = []
    for text in sigma_contexts():
        verbatim = text.removesuffix(".")
        if not verbatim or "" in verbatim.split("."):
            continue
        checked += 1
        expected = unicode_case.lower(verbatim)
        if lowered_by_module(lookup, text) != expected:
            mismatches.append((text, expected))
    assert checked > 40000
    assert mismatches[:20] == []


def test_reference_final_sigma(unicode_case):
    # The reference itself on the definition's corner cases.
    assert unicode_case.is_cased("\u0345") and unicode_case.is_case_ignorable("\u0345")
    assert unicode_case.is_cased("\u02b0") and unicode_case.is_case_ignorable("\u02b0")
    assert [c for c in map(chr, range(0x80)) if unicode_case.is_case_ignorable(c)] == list("'.:^`")
    assert not any(unicode_case.is_case_ignorable(chr(c)) for c in range(0x80, 0xA8))
    assert not any(unicode_case.is_cased(chr(c)) for c in range(0x80, 0xAA))
    assert unicode_case.lower("\u0391\u0345\u03a3") == "\u03b1\u0345" + FINAL_SIGMA
    assert unicode_case.lower("\u0345\u03a3") == "\u0345" + SMALL_SIGMA


def tr_locale_available() -> bool:
    probe = "import locale; locale.setlocale(locale.LC_ALL, '')"
    env = dict(os.environ, LC_ALL="tr_TR.UTF-8")
    result = subprocess.run([sys.executable, "-c", probe], env=env, capture_output=True)
    return result.returncode == 0


@pytest.mark.skipif(not tr_locale_available(), reason="the tr_TR.UTF-8 locale is not installed")
def test_answers_under_a_turkish_locale():
    # The module's lowering must not depend on the C library's locale, set here for every category.
    script = (
        "import locale, sys, pytest\n"
        "locale.setlocale(locale.LC_ALL, '')\n"
        "assert locale.setlocale(locale.LC_CTYPE).lower().startswith('tr_tr')\n"
        "sys.exit(pytest.main(['-q', '-p', 'no:cacheprovider', sys.argv[1], sys.argv[2],"
        " '-k', 'not every_code_point and not turkish_locale']))\n"
    )
    env = dict(os.environ, LC_ALL="tr_TR.UTF-8")
    result = subprocess.run(
        [sys.executable, "-c", script, str(HERE / "test_answers.py"),
         str(HERE / "test_lowering.py")],
        env=env, cwd=HERE.parents[1], capture_output=True, text=True,
    )
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
