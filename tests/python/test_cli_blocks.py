"""The command line's block path against answers made a line at a time from the scalar functions."""

from __future__ import annotations

import json
import os
import pty
import random
import subprocess
import sys

import pytest

import domainsuffix
from domainsuffix import _cli_format, _cli_io, cli
from test_cli import ALL_FIELDS, KELVIN, drain, run_cli

# ---- the reference: one line at a time, as the help text describes it -----------------------

TSV_ESCAPES = {code: f"\\x{code:02x}" for code in [*range(0x20), 0x7F, *range(0x80, 0xA0)]}
TSV_ESCAPES.update({ord("\\"): "\\\\", ord("\t"): "\\t", ord("\n"): "\\n", ord("\r"): "\\r"})
TSV_ESCAPES.update({0x2028: "\\u2028", 0x2029: "\\u2029"})
TSV_PART_ESCAPES = {**TSV_ESCAPES, ord(" "): "\\x20"}
JSON_LINE_BREAKS = {0x2028: "\\u2028", 0x2029: "\\u2029", 0x85: "\\u0085"}


def reference_values(domain: str, fields: list[str], depth: int, switches: dict[str, bool]):
    predicate = {name: switches[name] for name in ("accept_unknown", "icann_only")}
    explanation = domainsuffix.explain(domain, **predicate)
    values = {
        "domain": domain,
        "publicsuffix": domainsuffix.publicsuffix(domain, **switches),
        "privatesuffix": domainsuffix.privatesuffix(domain, **switches),
        "is_public": domainsuffix.is_public(domain, **predicate),
        "is_private": domainsuffix.is_private(domain, **predicate),
        "subdomain": domainsuffix.subdomain(domain, depth, **switches),
        "privateparts": domainsuffix.privateparts(domain, **switches),
        "section": explanation.section,
        "rule": explanation.kind,
    }
    return [values[name] for name in fields]


def reference_tsv(value) -> str:
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, tuple):
        return " ".join(part.translate(TSV_PART_ESCAPES) for part in value)
    return value.translate(TSV_ESCAPES)


def reference_output(data: bytes, name: str, fields, depth, switches, as_json):
    """(standard output, standard error) for `data` read as the file `name`."""
    out, err = [], []
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()  # what follows the last LF is no line
    for number, raw in enumerate(lines, 1):
        if number <= len(lines) - 1 or data.endswith(b"\n"):
            raw = raw.removesuffix(b"\r")  # CR before an LF is part of the ending
        try:
            domain = raw.decode("utf-8")
        except UnicodeDecodeError as error:
            err.append(f"{name}:{number}: not valid UTF-8 at byte {error.start + 1}; skipped\n")
            continue
        values = reference_values(domain, fields, depth, switches)
        if as_json:
            row = {
                field: list(value) if isinstance(value, tuple) else value
                for field, value in zip(fields, values)
            }
            out.append(json.dumps(row, ensure_ascii=False).translate(JSON_LINE_BREAKS) + "\n")
        else:
            out.append("\t".join(reference_tsv(value) for value in values) + "\n")
    return "".join(out).encode("utf-8"), "".join(err).encode("utf-8")


# ---- the input: every kind of line -------------------------------------------------------------

PLAIN_LINES = [
    b"www.example.co.uk",
    b"WWW.Example.CO.UK.",
    b"example.co.uk",
    b"co.uk",
    b"a.b.c.d.example.com",
    b"foo.bar.ck",
    b"www.ck",
    b"blog.example.uk.com",
    b"example.test",
    b"xn--e1afmkfd.xn--p1ai",
    "пример.рф".encode(),
    "shop.公司.cn".encode(),
    f"www.example.co.u{KELVIN}".encode(),
    "\U0001f600.example.com".encode(),  # outside the Basic Multilingual Plane
    b"",
    b".",
    b"a..b",
    b"-x.example.com",
]
# Lines with a character one format or the other escapes, or that no format escapes but that
# is not printable either.
ESCAPED_LINES = [
    b"a\tb.example.com",
    b"a\\b.example.com",
    b'say"hi".example.com',
    b"x y.example.com",
    b"a\x1bb.example.com",
    b"a\x7fb.example.com",
    "a\x85b.example.com".encode(),
    "a\u2028b.example.com".encode(),
    "a\u2029b.example.com".encode(),
    "a\u00a0b.example.com".encode(),
    "a\u200bb.example.com".encode(),
    "a\u00e2b.example.com".encode(),  # starts with 0xC3: clean
    "a\u00a9b.example.com".encode(),  # starts with 0xC2 like U+0085, but printable
    "a\u2013b.example.com".encode(),  # starts with 0xE2 like U+2028, but printable
    b"x\ry.example.com",
    b"trailing.example.com\r",  # with CRLF, the CR left is part of the domain
]
BAD_LINES = [b"bad\xff.com", b"caf\xc3", b"\xc0\xae.com", b"x\xed\xa0\x80.com", b"\xf4\x90\x80\x80"]


def generated_input(seed: int, lines: int, escaped_share: float) -> bytes:
    rng = random.Random(seed)
    parts = []
    for _ in range(lines):
        roll = rng.random()
        if roll < 0.01:
            line = rng.choice(BAD_LINES)
        elif roll < 0.01 + escaped_share:
            line = rng.choice(ESCAPED_LINES)
        else:
            line = rng.choice(PLAIN_LINES)
        parts.append(line + (b"\r\n" if rng.random() < 0.2 else b"\n"))
    # A line longer than any block, and a last line without an ending.
    parts.insert(lines // 2, b"long." * 30_000 + b"example.com\n")
    parts.append(b"last.example.co.uk")
    return b"".join(parts)


SWITCH_OPTIONS = [
    ([], dict(accept_unknown=True, icann_only=False, keep_case=False)),
    (["--keep-case"], dict(accept_unknown=True, icann_only=False, keep_case=True)),
    (
        ["--icann-only", "--no-accept-unknown"],
        dict(accept_unknown=False, icann_only=True, keep_case=False),
    ),
]
FIELD_LISTS = [ALL_FIELDS, "domain,publicsuffix,privatesuffix", "privatesuffix", "privateparts"]


@pytest.mark.parametrize("block_bytes", [7, 4096, _cli_io.BLOCK_BYTES])
@pytest.mark.parametrize("as_json", [False, True], ids=["tsv", "json"])
@pytest.mark.parametrize("options,switches", SWITCH_OPTIONS, ids=["none", "keep", "icann,strict"])
@pytest.mark.parametrize("fields", FIELD_LISTS)
def test_blocks_answer_as_the_lines_do(
    tmp_path, capfdbinary, monkeypatch, block_bytes, as_json, options, switches, fields
):
    # Mostly plain blocks, with a few lines that send theirs the slow way; blocks of 7 bytes
    # split nearly every line across reads.
    data = generated_input(seed=block_bytes, lines=3000, escaped_share=0.002)
    path = tmp_path / "in.txt"
    path.write_bytes(data)
    monkeypatch.setattr(_cli_io, "BLOCK_BYTES", block_bytes)
    arguments = ["--fields", fields, *options, "-f", str(path)]
    if "subdomain" in fields:
        arguments += ["--depth", "1"]
    if as_json:
        arguments.append("--json")
    status = cli.main(arguments)
    out, err = capfdbinary.readouterr()
    field_list = fields.split(",")
    expected_out, expected_err = reference_output(
        data, str(path), field_list, 1, switches, as_json
    )
    assert err == expected_err
    assert out == expected_out
    assert status == (1 if expected_err else 0)


@pytest.mark.parametrize("as_json", [False, True], ids=["tsv", "json"])
def test_blocks_through_the_installed_command(tmp_path, as_json):
    # The same comparison in a process of its own, with the real block size: a file of several
    # blocks, a few of them with a line to escape.
    data = generated_input(seed=1, lines=20_000, escaped_share=0.0003)
    path = tmp_path / "in.txt"
    path.write_bytes(data)
    result = run_cli("--fields", ALL_FIELDS, *(["--json"] if as_json else []), "-f", str(path))
    switches = SWITCH_OPTIONS[0][1]
    expected_out, expected_err = reference_output(
        data, str(path), ALL_FIELDS.split(","), 0, switches, as_json
    )
    assert result.stderr == expected_err
    assert result.stdout == expected_out
    assert result.returncode == 1


def test_a_terminal_gets_what_a_file_gets(tmp_path):
    # To a terminal each line is its own block; the text must not change.
    data = b"bad\xff.com\n" + generated_input(seed=2, lines=300, escaped_share=0.2)
    path = tmp_path / "in.txt"
    path.write_bytes(data)
    arguments = ["--fields", ALL_FIELDS, "-f", str(path)]
    expected = run_cli(*arguments)
    primary, secondary = pty.openpty()
    seen = bytearray()
    try:
        with subprocess.Popen(
            [sys.executable, "-m", "domainsuffix", *arguments],
            stdin=subprocess.DEVNULL,
            stdout=secondary,
            stderr=subprocess.PIPE,
        ) as cli_process:
            os.close(secondary)
            secondary = -1
            drain(primary, seen)
            errors = cli_process.stderr.read() if cli_process.stderr else b""
            status = cli_process.wait(timeout=60)
    finally:
        if secondary >= 0:
            os.close(secondary)
        os.close(primary)
    # The terminal writes LF as CRLF; any CR of a value is escaped, so this undoes just that.
    assert bytes(seen).replace(b"\r\n", b"\n") == expected.stdout
    assert errors == expected.stderr
    assert status == expected.returncode == 1


# ---- what lets a block skip the escaping --------------------------------------------------------


JSON_ESCAPED = {*map(chr, range(0x20)), '"', "\\", "\u2028", "\u2029", "\x85"}


@pytest.mark.parametrize(
    ("formatter", "escaped"),
    [
        (_cli_format.Formatter(["privateparts"], False), set(map(chr, TSV_PART_ESCAPES))),
        (_cli_format.Formatter(["domain"], True), JSON_ESCAPED),
    ],
    ids=["tsv_with_parts", "json"],
)
def test_lowering_makes_no_escaped_character_from_a_clean_one(formatter, escaped):
    # The fast path looks only at the domains' bytes: each answer is cut from its domain and
    # lowered, so no character of a clean block may lower to one that is escaped. Over every
    # code point.
    clean = []
    for code in range(0x110000):
        # An LF ends a line, so it is never inside a domain of a clean block.
        if 0xD800 <= code < 0xE000 or code in (ord("."), ord("\n")):
            continue
        character = chr(code)
        if not formatter.needs_escaping(character.encode("utf-8")):
            clean.append(character)
    assert len(clean) > 1_000_000
    private = domainsuffix.privatesuffix_many([f"a{c}b.com" for c in clean])
    public = domainsuffix.publicsuffix_many([f"x.a{c}b" for c in clean])
    answers = [answer for answer in (*private, *public) if answer is not None]
    assert len(answers) > len(clean)  # most domains were answered, so lowered
    assert not set("".join(answers)) & escaped


@pytest.mark.parametrize(
    ("fields", "as_json", "text", "escaped"),
    [
        # Each character either format escapes makes a block go the slow way.
        *[
            (["domain"], False, chr(code), True)
            for code in [*range(0x0A), *range(0x0B, 0x20), 0x7F, 0x85, 0x9F]
        ],
        (["domain"], False, "\n", False),  # ends lines: the reader took it out of domains
        (["domain"], False, "\\", True),
        (["domain"], False, "\u2028", True),
        (["domain"], False, "\u2029", True),
        (["domain"], False, '"', False),
        (["domain"], True, '"', True),
        (["domain"], False, " ", False),
        (["domain", "privateparts"], False, " ", True),
        (["domain"], True, " ", False),
        (["domain"], False, "a.b-c_d.\u00e9\u4e2d\U0001f600", False),
    ],
)
def test_bytes_that_send_a_block_the_slow_way(fields, as_json, text, escaped):
    formatter = _cli_format.Formatter(fields, as_json)
    assert formatter.needs_escaping(f"x{text}y.com".encode("utf-8")) is escaped
