"""The command line, run as a user runs it: `python -m domainsuffix` and the console script."""

from __future__ import annotations

import fcntl
import importlib.metadata
import itertools
import json
import os
import pty
import select
import struct
import subprocess
import sys
import termios
import threading
from pathlib import Path
from typing import Any

import pytest

import domainsuffix
import domainsuffix._extras
from conftest import LIST_PATH, REPO_ROOT, UCD_DIR

ALL_FIELDS = (
    "domain,publicsuffix,privatesuffix,is_public,is_private,subdomain,privateparts,section,rule"
)
KELVIN = "\u212a"
# The list in the tree, and its figures.
KNOWN_LIST_CHECKSUM = "1ae4c88429aa03f9502c12806125df7e5006d42541e060bf27f46426fbe1b569"
KNOWN_FIGURES = {
    "nodes": 11103,
    "edges": 11102,
    "label_bytes": 53051,
    "table_bytes": 275099,
    "rules": {
        "icann": {"plain": 6925, "wildcard": 16, "exception": 8},
        "private": {"plain": 3025, "wildcard": 265, "exception": 0},
    },
}


def run_cli(
    *args: str | bytes,
    stdin: bytes = b"",
    cwd: Path | None = None,
    env: dict[str, str] | None = None,
) -> subprocess.CompletedProcess[bytes]:
    return subprocess.run(
        [sys.executable, "-m", "domainsuffix", *args],
        input=stdin,
        capture_output=True,
        cwd=cwd,
        env=env,
        timeout=120,
    )


def tsv(*rows: str) -> bytes:
    return "".join(row + "\n" for row in rows).encode("utf-8")


def answered(result: subprocess.CompletedProcess[bytes]) -> bytes:
    """Standard output of a run that answered every line without a word on standard error."""
    assert result.stderr == b""
    assert result.returncode == 0
    return result.stdout


# ---- fields and switches ---------------------------------------------------------------------

# (arguments, expected TSV rows)
ANSWERS = [
    # The default fields: domain, publicsuffix, privatesuffix
    (["www.example.co.uk"], ["www.example.co.uk\tco.uk\texample.co.uk"]),
    (["co.uk", "uk"], ["co.uk\tco.uk\t", "uk\tuk\t"]),
    (["www.example.co.uk."], ["www.example.co.uk.\tco.uk\texample.co.uk"]),
    # The predicates, written true/false
    (
        ["--fields", "is_public,is_private", "co.uk", "example.co.uk"],
        ["true\tfalse", "false\ttrue"],
    ),
    # subdomain at depth 0 by default, or --depth N
    (["--fields", "subdomain", "a.b.example.co.uk"], ["example.co.uk"]),
    (["--fields", "subdomain", "--depth", "1", "a.b.example.co.uk"], ["b.example.co.uk"]),
    (["--fields", "subdomain", "--depth", "2", "a.b.example.co.uk"], ["a.b.example.co.uk"]),
    (["--fields", "subdomain", "--depth", "3", "a.b.example.co.uk"], [""]),
    # Beyond the module's largest depth the answer stays None
    (["--fields", "subdomain", "--depth", str(2**70), "a.b.example.co.uk"], [""]),
    # privateparts: the parts separated by a space
    (
        ["--fields", "privateparts", "a.b.example.co.uk", "example.co.uk"],
        ["a b example.co.uk", "example.co.uk"],
    ),
    (["--fields", "privateparts", "co.uk"], [""]),
    # --fields in the order given
    (
        ["--fields", "privatesuffix,domain", "www.example.co.uk"],
        ["example.co.uk\twww.example.co.uk"],
    ),
    # --icann-only ignores the private section
    (["--fields", "publicsuffix,privatesuffix", "www.example.uk.com"], ["uk.com\texample.uk.com"]),
    (
        ["--icann-only", "--fields", "publicsuffix,privatesuffix", "www.example.uk.com"],
        ["com\tuk.com"],
    ),
    # --no-accept-unknown: an unlisted top-level label is no public suffix
    (["example.test"], ["example.test\ttest\texample.test"]),
    (
        ["--no-accept-unknown", "--fields", "domain,publicsuffix,is_private", "example.test"],
        ["example.test\t\tfalse"],
    ),
    # --keep-case cuts text answers from the domain as written; the predicates ignore it
    (["--fields", "publicsuffix,privateparts", "WWW.Example.CO.UK"], ["co.uk\twww example.co.uk"]),
    (
        ["--keep-case", "--fields", "publicsuffix,privateparts", "WWW.Example.CO.UK"],
        ["CO.UK\tWWW Example.CO.UK"],
    ),
    (
        ["--keep-case", "--fields", "subdomain", "--depth", "1", "WWW.Example.CO.UK"],
        ["WWW.Example.CO.UK"],
    ),
    (["--keep-case", "--fields", "is_public,is_private", "CO.UK"], ["true\tfalse"]),
    (
        ["--keep-case", f"www.example.co.u{KELVIN}"],
        [f"www.example.co.u{KELVIN}\tco.u{KELVIN}\texample.co.u{KELVIN}"],
    ),
    ([f"www.example.co.u{KELVIN}"], [f"www.example.co.u{KELVIN}\tco.uk\texample.co.uk"]),
    # section and rule: the deciding rule of the list, or the default rule
    (["--fields", "section,rule", "www.example.co.uk"], ["icann\trule"]),
    (["--fields", "section,rule", "a.b.example.ck"], ["icann\twildcard"]),
    (["--fields", "section,rule", "www.ck"], ["icann\texception"]),
    (["--fields", "section,rule", "www.example.uk.com"], ["private\trule"]),
    (["--icann-only", "--fields", "section,rule", "www.example.uk.com"], ["icann\trule"]),
    (
        ["--fields", "domain,section,rule,publicsuffix", "example.test"],
        ["example.test\t\tdefault\ttest"],
    ),
    (["--no-accept-unknown", "--fields", "section,rule", "example.test"], ["\t"]),
    # Invalid domains: no answer, and false from the predicates
    (
        ["--fields", ALL_FIELDS, "a..b", "."],
        ["a..b\t\t\tfalse\tfalse\t\t\t\t", ".\t\t\tfalse\tfalse\t\t\t\t"],
    ),
    # An argument that starts with "-" after "--"
    (["--", "-x.example.com"], ["-x.example.com\tcom\texample.com"]),
]


@pytest.mark.parametrize(("arguments", "rows"), ANSWERS, ids=[" ".join(a) for a, _ in ANSWERS])
def test_fields_and_switches(arguments, rows):
    assert answered(run_cli(*arguments)) == tsv(*rows)


def test_empty_domain_argument_gets_empty_fields():
    assert answered(run_cli("--fields", "domain,publicsuffix,is_public", "")) == tsv("\t\tfalse")


DOMAINS = [
    "example.co.uk",
    "www.example.co.uk",
    "co.uk",
    "uk",
    "example.test",
    "test",
    "example.za",
    "example.co.za",
    "ck",
    "example.ck",
    "www.example.ck",
    "www.ck",
    "www.city.kawasaki.jp",
    "uk.com",
    "www.example.uk.com",
    "WWW.Example.CO.UK.",
    f"www.example.co.u{KELVIN}",
    "a.b.c.d.example.com",
    "",
    "a..b",
]


def expected_values(domain: str, depth: int, switches: dict[str, bool]) -> list[Any]:
    predicate = {name: switches[name] for name in ("accept_unknown", "icann_only")}
    explanation = domainsuffix.explain(domain, **predicate)
    return [
        domain,
        domainsuffix.publicsuffix(domain, **switches),
        domainsuffix.privatesuffix(domain, **switches),
        domainsuffix.is_public(domain, **predicate),
        domainsuffix.is_private(domain, **predicate),
        domainsuffix.subdomain(domain, depth, **switches),
        domainsuffix.privateparts(domain, **switches),
        explanation.section,
        explanation.kind,
    ]


SWITCH_SETTINGS = [
    dict(zip(("accept_unknown", "icann_only", "keep_case"), values))
    for values in itertools.product([True, False], repeat=3)
]


@pytest.mark.parametrize(
    "switches", SWITCH_SETTINGS, ids=lambda s: ",".join(k for k, v in s.items() if v) or "none"
)
def test_every_field_as_the_functions_answer(tmp_path, switches):
    # Each switch must reach exactly the functions it belongs to, with its own value.
    path = tmp_path / "domains.txt"
    path.write_bytes("".join(domain + "\n" for domain in DOMAINS).encode("utf-8"))
    options = []
    if not switches["accept_unknown"]:
        options.append("--no-accept-unknown")
    if switches["icann_only"]:
        options.append("--icann-only")
    if switches["keep_case"]:
        options.append("--keep-case")
    result = run_cli("--json", "--fields", ALL_FIELDS, "--depth", "1", *options, "-f", str(path))
    lines = answered(result).decode("utf-8").splitlines()
    assert len(lines) == len(DOMAINS)
    for domain, line in zip(DOMAINS, lines):
        row = json.loads(line)
        expected = expected_values(domain, 1, switches)
        assert list(row) == ALL_FIELDS.split(",")
        assert list(row.values()) == [
            list(v) if isinstance(v, tuple) else v for v in expected
        ], domain


# ---- output formats ----------------------------------------------------------------------------


def test_json_lines_keep_types_and_field_order():
    result = run_cli(
        "--json",
        "--fields",
        "rule,privateparts,is_public,domain,publicsuffix",
        "www.example.co.uk",
        "co.uk",
        "a..b",
        "test",
    )
    assert [json.loads(line) for line in answered(result).splitlines()] == [
        {
            "rule": "rule",
            "privateparts": ["www", "example.co.uk"],
            "is_public": False,
            "domain": "www.example.co.uk",
            "publicsuffix": "co.uk",
        },
        {
            "rule": "rule",
            "privateparts": None,
            "is_public": True,
            "domain": "co.uk",
            "publicsuffix": "co.uk",
        },
        {
            "rule": None,
            "privateparts": None,
            "is_public": False,
            "domain": "a..b",
            "publicsuffix": None,
        },
        {
            "rule": "default",
            "privateparts": None,
            "is_public": True,
            "domain": "test",
            "publicsuffix": "test",
        },
    ]
    assert list(json.loads(result.stdout.splitlines()[0])) == [
        "rule",
        "privateparts",
        "is_public",
        "domain",
        "publicsuffix",
    ]


def test_json_writes_text_unescaped_as_utf8():
    line = answered(run_cli("--json", "--fields", "domain", "b\u00fccher.de\t"))
    assert line == '{"domain": "b\u00fccher.de\\t"}\n'.encode("utf-8")


def test_json_escapes_what_would_break_a_line():
    # A reader splitting on line boundaries (str.splitlines, JavaScript) must not cut a record.
    domain = "a\u2028b\u2029c\x85d.example.com"
    result = run_cli("--json", "--fields", "domain,privateparts", domain)
    line = answered(result)
    assert line == (
        b'{"domain": "a\\u2028b\\u2029c\\u0085d.example.com", '
        b'"privateparts": ["a\\u2028b\\u2029c\\u0085d", "example.com"]}\n'
    )
    assert len(line.decode("utf-8").splitlines()) == 1
    assert json.loads(line)["domain"] == domain


@pytest.mark.parametrize(
    ("arguments", "first_line"),
    [
        ([], "domain\tpublicsuffix\tprivatesuffix"),
        (["--fields", "rule,is_private"], "rule\tis_private"),
    ],
)
def test_header_names_the_fields(arguments, first_line):
    lines = answered(run_cli("--header", *arguments, "example.com")).decode().splitlines()
    assert lines[0] == first_line
    assert len(lines) == 2


def test_header_on_empty_input_is_the_only_line():
    assert answered(run_cli("--header", stdin=b"")) == tsv("domain\tpublicsuffix\tprivatesuffix")


# (domain, expected TSV field for the domain, expected privateparts field)
TSV_ESCAPES = [
    ("a\tb.example.com", "a\\tb.example.com", "a\\tb example.com"),
    ("a\\b.example.com", "a\\\\b.example.com", "a\\\\b example.com"),
    ("a\nb.example.com", "a\\nb.example.com", "a\\nb example.com"),
    ("a\rb.example.com", "a\\rb.example.com", "a\\rb example.com"),
    ("a\x1bb.example.com", "a\\x1bb.example.com", "a\\x1bb example.com"),
    ("a\x7f\x85b.example.com", "a\\x7f\\x85b.example.com", "a\\x7f\\x85b example.com"),
    ("a\u2028b.example.com", "a\\u2028b.example.com", "a\\u2028b example.com"),
    # A space separates the parts, so inside one it is escaped
    ("x y.example.com", "x y.example.com", "x\\x20y example.com"),
    ("x.y z.com", "x.y z.com", "x y\\x20z.com"),
    ("b\u00fccher.de", "b\u00fccher.de", "b\u00fccher.de"),
]


@pytest.mark.parametrize(("domain", "field", "parts"), TSV_ESCAPES)
def test_tsv_escapes_what_would_break_a_line_or_a_field(domain, field, parts):
    result = run_cli("--fields", "domain,privateparts", domain)
    assert answered(result) == tsv(f"{field}\t{parts}")


# ---- input -------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("data", "domains"),
    [
        # LF and CRLF endings, no ending on the last line
        (b"a.com\nb.co.uk\r\nc.org", ["a.com", "b.co.uk", "c.org"]),
        # Only the line ending goes: a CR elsewhere, spaces and an extra CR stay
        (b" a.com\na.com \nx\ry.com\na.com\r\r\n", [" a.com", "a.com ", "x\ry.com", "a.com\r"]),
        # Empty lines are answered, as invalid domains, so rows match lines
        (b"\na.com\n\r\n\n", ["", "a.com", "", ""]),
    ],
)
def test_lines_of_a_file(tmp_path, data, domains):
    path = tmp_path / "in.txt"
    path.write_bytes(data)
    expected = answered(run_cli("--fields", "domain,privatesuffix", "--", *domains))
    assert answered(run_cli("--fields", "domain,privatesuffix", "-f", str(path))) == expected
    assert len(expected.splitlines()) == len(domains)


def test_empty_file_and_empty_stdin(tmp_path):
    path = tmp_path / "empty.txt"
    path.write_bytes(b"")
    assert answered(run_cli("-f", str(path))) == b""
    assert answered(run_cli(stdin=b"")) == b""


@pytest.mark.parametrize("arguments", [[], ["-f", "-"]], ids=["no_source", "dash"])
def test_stdin(arguments):
    result = run_cli(*arguments, stdin=b"www.example.co.uk\nco.uk\n")
    assert answered(result) == tsv("www.example.co.uk\tco.uk\texample.co.uk", "co.uk\tco.uk\t")


def test_sources_in_order_arguments_first(tmp_path):
    first = tmp_path / "first.txt"
    second = tmp_path / "second.txt"
    first.write_bytes(b"one.com\n")
    second.write_bytes(b"two.com\n")
    result = run_cli(
        "--fields",
        "domain",
        "-f",
        str(second),
        "-f",
        "-",
        "-f",
        str(first),
        "zero.com",
        stdin=b"stdin.com\n",
    )
    assert answered(result) == tsv("zero.com", "two.com", "stdin.com", "one.com")


@pytest.mark.parametrize(
    ("arguments", "domains"),
    [
        # Domains before, between and after options, answered in the order given
        (
            ["a.com", "--fields", "domain", "b.com", "--keep-case", "C.com"],
            ["a.com", "b.com", "C.com"],
        ),
        (["--fields", "domain", "a.com", "-f", "{file}", "b.com"], ["a.com", "b.com", "f.com"]),
        # After "--" every word is a domain, even one that looks like an option
        (
            ["--fields", "domain", "a.com", "--", "-x.com", "--json", "--"],
            ["a.com", "-x.com", "--json", "--"],
        ),
    ],
)
def test_domains_among_options(tmp_path, arguments, domains):
    path = tmp_path / "f.txt"
    path.write_bytes(b"f.com\n")
    result = run_cli(*[word.format(file=path) for word in arguments])
    assert answered(result) == tsv(*domains)


def test_domain_arguments_do_not_read_stdin():
    assert answered(run_cli("--fields", "domain", "a.com", stdin=b"b.com\n")) == tsv("a.com")


# (line bytes, 1-based offset of the first byte that is not UTF-8)
BAD_LINES = [
    (b"bad\xff.com", 4),
    (b"caf\xc3", 4),  # cut short at the line's end
    (b"\xc0\xae.com", 1),  # overlong
    (b"x\xed\xa0\x80.com", 2),  # a surrogate, U+D800, encoded in the bytes
    (b"\xed\xb2\x80", 1),  # the low surrogate U+DC80
    (b"\xf4\x90\x80\x80.com", 1),  # above U+10FFFF
]


@pytest.mark.parametrize(("line", "offset"), BAD_LINES)
def test_lines_that_are_not_utf8_are_reported_and_skipped(tmp_path, line, offset):
    path = tmp_path / "in.txt"
    path.write_bytes(b"example.com\n" + line + b"\r\nexample.co.uk\n")
    result = run_cli("--fields", "domain", "-f", str(path))
    assert result.returncode == 1
    assert result.stdout == tsv("example.com", "example.co.uk")
    assert result.stderr.decode() == f"{path}:2: not valid UTF-8 at byte {offset}; skipped\n"


def test_every_bad_line_is_reported_with_its_number():
    data = b"\xff\na.com\n\xfe\n\n\xed\xa0\x80\n"
    result = run_cli("--json", "--fields", "domain", stdin=data)
    assert result.returncode == 1
    assert result.stdout == b'{"domain": "a.com"}\n{"domain": ""}\n'
    assert result.stderr.decode().splitlines() == [
        "<stdin>:1: not valid UTF-8 at byte 1; skipped",
        "<stdin>:3: not valid UTF-8 at byte 1; skipped",
        "<stdin>:5: not valid UTF-8 at byte 1; skipped",
    ]


def test_argument_that_is_not_utf8():
    result = run_cli("--fields", "domain", "a.com", b"b\xffc.com", "d.com")
    assert result.returncode == 1
    assert result.stdout == tsv("a.com", "d.com")
    assert result.stderr.decode() == "argument 2: not valid UTF-8 at byte 2; skipped\n"


def test_unreadable_files_are_reported_and_the_rest_answered(tmp_path):
    good = tmp_path / "good.txt"
    good.write_bytes(b"a.com\n")
    missing = tmp_path / "missing.txt"
    result = run_cli("--fields", "domain", "-f", str(missing), "-f", str(tmp_path), "-f", str(good))
    assert result.returncode == 1
    assert result.stdout == tsv("a.com")
    assert result.stderr.decode().splitlines() == [
        f"domainsuffix: cannot open {missing}: No such file or directory",
        f"domainsuffix: cannot open {tmp_path}: Is a directory",
    ]


# ---- usage -------------------------------------------------------------------------------------

USAGE_ERRORS = [
    (["--fields", "domain,owner"], "unknown field 'owner'"),
    (["--fields", ""], "unknown field ''"),
    (["--fields", "domain,rule,domain"], "field 'domain' given twice"),
    (["--depth", "-1", "--fields", "subdomain"], "must not be negative"),
    (["--depth", "two", "--fields", "subdomain"], "not a whole number"),
    (["--depth", "1"], "--depth needs the subdomain field"),
    (["--json", "--header"], "not allowed with argument"),
    (["--info", "example.com"], "--info takes no domains or files"),
    (["--info", "-f", "-"], "--info takes no domains or files"),
    # --info would ignore the options that shape answers
    (["--info", "--fields", "domain"], "--info takes no --fields"),
    (["--info", "--json", "--fields", "domain"], "--info takes no --fields"),
    (["--info", "--depth", "1"], "--info takes no --depth"),
    (["--info", "--header"], "--info takes no --header"),
    (["--info", "--icann-only"], "--info takes no --icann-only"),
    (["--info", "--no-accept-unknown"], "--info takes no --no-accept-unknown"),
    (["--info", "--keep-case"], "--info takes no --keep-case"),
    (["--info", "--threads", "2"], "--info takes no --threads"),
    (["--threads", "0"], "must be at least 1"),
    (["--threads", "-3"], "must be at least 1"),
    (["--threads", "all"], "not a whole number"),
    (["--no-such-option"], "unrecognized arguments"),
]


@pytest.mark.parametrize(("arguments", "message"), USAGE_ERRORS)
def test_usage_errors(arguments, message):
    result = run_cli(*arguments)
    assert result.returncode == 2
    assert result.stdout == b""
    assert result.stderr.startswith(b"usage: domainsuffix ")
    assert message in result.stderr.decode()


def test_help_documents_the_input_and_output_rules():
    result = run_cli("--help")
    text = answered(result).decode()
    for option in (
        "-f FILE",
        "--fields LIST",
        "--depth N",
        "--json",
        "--header",
        "--icann-only",
        "--no-accept-unknown",
        "--keep-case",
        "--info",
        "--no-progress",
    ):
        assert option in text
    for rule in ('"-f -" reads standard input', "LF\n  or CRLF", "\\x20", "exit status:"):
        assert rule in text


# ---- pipes and terminals -----------------------------------------------------------------------


@pytest.mark.parametrize("source", ["file", "stdin"])
def test_closed_pipe_ends_quietly(tmp_path, source):
    # 200,000 answers fill any pipe buffer long before the end, so the writer meets
    # the closed pipe.
    path = tmp_path / "many.txt"
    path.write_bytes(b"".join(b"host%d.example.co.uk\n" % i for i in range(200_000)))
    arguments = ["-f", str(path)] if source == "file" else []
    with (
        open(path, "rb") as data,
        subprocess.Popen(
            [sys.executable, "-m", "domainsuffix", *arguments],
            stdin=data if source == "stdin" else subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        ) as cli,
    ):
        assert cli.stdout is not None and cli.stderr is not None
        head = subprocess.run(
            ["head", "-n", "3"], stdin=cli.stdout, capture_output=True, timeout=120
        )
        # Only head holds the pipe's reading end now, and it has exited.
        cli.stdout.close()
        errors = cli.stderr.read()
        status = cli.wait(timeout=120)
    assert head.stdout.decode().splitlines() == [
        f"host{i}.example.co.uk\tco.uk\texample.co.uk" for i in range(3)
    ]
    assert errors == b""
    assert status == 1


def read_until(fd: int, wanted: bytes, seen: bytearray, timeout: float = 30.0) -> bool:
    """Reads the pseudo-terminal into `seen` until `wanted` is in it; False at EOF or timeout."""
    while wanted not in seen:
        ready, _, _ = select.select([fd], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # EIO: the other side is closed
            return False
        if not chunk:
            return False
        seen += chunk
    return True


def test_terminal_gets_each_answer_before_the_next_line_is_read():
    primary, secondary = pty.openpty()
    seen = bytearray()
    try:
        with subprocess.Popen(
            [sys.executable, "-m", "domainsuffix", "--fields", "privatesuffix"],
            stdin=subprocess.PIPE,
            stdout=secondary,
            stderr=subprocess.DEVNULL,
        ) as cli:
            os.close(secondary)
            secondary = -1
            assert cli.stdin is not None
            pairs = [(b"www.example.co.uk", b"example.co.uk"), (b"a.b.example.org", b"example.org")]
            for domain, answer in pairs:
                cli.stdin.write(domain + b"\n")
                cli.stdin.flush()
                # The terminal turns LF into CRLF.
                if not read_until(primary, answer + b"\r\n", seen):
                    cli.kill()
                    pytest.fail(
                        f"no answer for {domain!r} while its input stays open: {bytes(seen)!r}"
                    )
            cli.stdin.close()
            assert cli.wait(timeout=60) == 0
    finally:
        if secondary >= 0:
            os.close(secondary)
        os.close(primary)
    assert bytes(seen) == b"example.co.uk\r\nexample.org\r\n"


def hidden_tqdm(tmp_path: Path) -> dict[str, str]:
    """An environment in which `import tqdm` fails."""
    shim = tmp_path / "shim"
    shim.mkdir()
    (shim / "tqdm.py").write_text('raise ImportError("hidden for the test")\n')
    return {**os.environ, "PYTHONPATH": str(shim)}


def drain(fd: int, into: bytearray) -> None:
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            return
        if not chunk:
            return
        into += chunk


# (file size in lines, extra arguments, tqdm hidden, bar expected)
PROGRESS_CASES = [
    pytest.param(100_000, [], False, True, id="long_file"),
    pytest.param(100, [], False, False, id="short_file"),
    pytest.param(100_000, ["--no-progress"], False, False, id="no_progress"),
    pytest.param(100_000, [], True, False, id="without_tqdm"),
]


@pytest.mark.parametrize(("lines", "arguments", "hide_tqdm", "bar"), PROGRESS_CASES)
def test_progress_bar_on_a_terminal(tmp_path, lines, arguments, hide_tqdm, bar):
    if bar:
        pytest.importorskip("tqdm")
    path = tmp_path / "domains.txt"
    path.write_bytes(b"".join(b"host%d.example.com\n" % i for i in range(lines)))
    primary, secondary = pty.openpty()
    # A new pseudo-terminal is 0 columns wide, and tqdm draws nothing into that.
    fcntl.ioctl(secondary, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    seen = bytearray()
    reader = threading.Thread(target=drain, args=(primary, seen))
    reader.start()
    try:
        result = subprocess.run(
            [sys.executable, "-m", "domainsuffix", *arguments, "-f", str(path)],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=secondary,
            env=hidden_tqdm(tmp_path) if hide_tqdm else None,
            timeout=120,
        )
    finally:
        os.close(secondary)
        reader.join(timeout=30)
        os.close(primary)
    assert result.returncode == 0
    assert len(result.stdout.splitlines()) == lines
    if bar:
        assert b"\rdomains.txt: " in seen and b"%|" in seen, bytes(seen)
    else:
        assert bytes(seen) == b""


def test_no_progress_bar_on_a_pipe(tmp_path):
    pytest.importorskip("tqdm")
    path = tmp_path / "domains.txt"
    path.write_bytes(b"".join(b"host%d.example.com\n" % i for i in range(100_000)))
    result = run_cli("-f", str(path))
    assert result.stderr == b""


# ---- build information -------------------------------------------------------------------------


def info_json() -> dict[str, Any]:
    return json.loads(answered(run_cli("--info", "--json")))


SHT_NOTE = 7
NT_GNU_BUILD_ID = 3


def build_id(path: Path) -> bytes | None:
    """The GNU build ID note of a 64-bit little-endian ELF file, which stripping keeps."""
    data = path.read_bytes()
    if data[:4] != b"\x7fELF" or data[4:6] != b"\x02\x01":
        return None
    (section_offset,) = struct.unpack_from("<Q", data, 0x28)
    section_size, section_count = struct.unpack_from("<HH", data, 0x3A)
    for index in range(section_count):
        header = struct.unpack_from("<IIQQQQIIQQ", data, section_offset + index * section_size)
        kind, offset, size, align = header[1], header[4], header[5], max(header[8], 4)
        at = offset
        while kind == SHT_NOTE and at + 12 <= offset + size:
            name_size, desc_size, note = struct.unpack_from("<III", data, at)
            desc_at = at + 12 + -(-name_size // align) * align
            if note == NT_GNU_BUILD_ID and data[at + 12 : at + 12 + name_size] == b"GNU\0":
                return data[desc_at : desc_at + desc_size]
            at = desc_at + -(-desc_size // align) * align
    return None


def table_generator(builds: Path, module: Path) -> Path | None:
    """suffix_table_gen of the build that made `module`: $SUFFIX_TABLE_GEN, else the one beside
    the copy of the module in a build folder under `builds` that has its build ID. Another
    build's may be of another compiler or sanitizer, which this process cannot run."""
    named = os.environ.get("SUFFIX_TABLE_GEN")
    if named:
        return Path(named)
    wanted = build_id(module)
    if wanted is None:
        return None
    # A build folder itself, or one that a wheel build made inside another (build/release).
    for depth in range(1, 5):
        for built in sorted(builds.glob("*/" * depth + module.name)):
            generator = built.parent / "tools" / "table_gen" / "suffix_table_gen"
            if generator.is_file() and build_id(built) == wanted:
                return generator
    return None


def test_the_generator_is_the_one_of_the_build_under_test(tmp_path, extension_path, monkeypatch):
    monkeypatch.delenv("SUFFIX_TABLE_GEN", raising=False)
    builds = tmp_path / "build"
    other = builds / "fuzz"
    tested = builds / "release" / "tree" / "build" / "cp3-linux"
    for folder, module in [(tested, extension_path.read_bytes()), (other, b"\x7fELF other")]:
        (folder / "tools" / "table_gen").mkdir(parents=True)
        (folder / extension_path.name).write_bytes(module)
        (folder / "tools" / "table_gen" / "suffix_table_gen").write_bytes(b"")
    # The other build's is the newer, and the one nearer the top.
    os.utime(tested / "tools" / "table_gen" / "suffix_table_gen", (0, 0))
    assert build_id(extension_path) is not None
    assert table_generator(builds, extension_path) == tested / "tools/table_gen/suffix_table_gen"
    (tested / extension_path.name).write_bytes(b"\x7fELF rebuilt since")
    assert table_generator(builds, extension_path) is None
    monkeypatch.setenv("SUFFIX_TABLE_GEN", "/named/suffix_table_gen")
    assert table_generator(builds, extension_path) == Path("/named/suffix_table_gen")


def test_info_describes_the_compiled_list():
    info = info_json()
    assert list(info) == [
        "list_file",
        "list_version",
        "list_commit",
        "list_checksum",
        "extra_rules",
        "rules",
        "nodes",
        "edges",
        "label_bytes",
        "table_bytes",
        "unicode_version",
        "cpu_path",
    ]
    assert info["list_checksum"] == domainsuffix.LIST_CHECKSUM
    assert info["unicode_version"] == UCD_DIR.name.removeprefix("ucd-")
    assert info["extra_rules"] == []
    if info["list_checksum"] == KNOWN_LIST_CHECKSUM:
        assert info["list_file"] == LIST_PATH.name
        assert {key: info[key] for key in KNOWN_FIGURES} == KNOWN_FIGURES
        # The upstream list's date and commit, from the pinned source file beside the list.
        assert (info["list_version"], info["list_commit"]) == ("2026-08-15", "a77cfe06")
        assert (domainsuffix.LIST_DATE, domainsuffix.LIST_COMMIT) == ("2026-08-15", "a77cfe06")
        assert (domainsuffix.BUILTIN.version, domainsuffix.BUILTIN.commit) == ("2026-08-15", "a77cfe06")


def test_info_equals_the_generators_stats(extension_path):
    generator = table_generator(REPO_ROOT / "build", extension_path)
    if generator is None or not generator.exists():
        pytest.skip("no suffix_table_gen of the build under test in this tree")
    info = info_json()
    if info["list_checksum"] != domainsuffix.LIST_CHECKSUM or info["list_file"] != LIST_PATH.name:
        pytest.skip("this installation was built from another list")
    stats = json.loads(
        subprocess.run(
            [generator, "--stats", LIST_PATH], capture_output=True, check=True, timeout=120
        ).stdout
    )
    assert stats["checksum"] == info["list_checksum"]
    for key in ("nodes", "edges", "label_bytes", "table_bytes", "rules"):
        assert info[key] == stats[key], key


def test_info_as_text():
    if domainsuffix.LIST_CHECKSUM != KNOWN_LIST_CHECKSUM:
        pytest.skip("this installation was built from another list")
    assert answered(run_cli("--info")).decode() == (
        "list:          public_suffix_list.dat\n"
        "list version:  2026-08-15\n"
        "list commit:   a77cfe06\n"
        f"list checksum: {KNOWN_LIST_CHECKSUM}\n"
        "ICANN rules:   6,925 plain, 16 wildcard, 8 exception\n"
        "private rules: 3,025 plain, 265 wildcard, 0 exception\n"
        "table:         11,103 nodes, 11,102 edges\n"
        "label bytes:   53,051\n"
        "table size:    275,099 bytes\n"
        "Unicode:       17.0.0\n"
        f"CPU path:      {domainsuffix._extras._cpu_path()}\n"
    )


def test_info_refuses_build_information_of_another_list(tmp_path):
    # A stale _build_info.py before the installed one on the path.
    from domainsuffix import _build_info

    package = tmp_path / "domainsuffix"
    package.mkdir()
    installed = Path(domainsuffix.__file__).parent
    for entry in installed.iterdir():
        if entry.name != "_build_info.py" and entry.is_file():
            (package / entry.name).symlink_to(entry)
    stale = Path(_build_info.__file__).read_text().replace(domainsuffix.LIST_CHECKSUM, "0" * 64)
    (package / "_build_info.py").write_text(stale)
    result = run_cli("--info", env={**os.environ, "PYTHONPATH": str(tmp_path)})
    assert result.returncode == 1
    assert result.stdout == b""
    assert result.stderr.decode() == (
        f"domainsuffix: the build information is of list {'0' * 64}, "
        f"but the module holds list {domainsuffix.LIST_CHECKSUM}\n"
    )


def test_build_information_module_says_where_it_comes_from():
    from domainsuffix import _build_info

    header = Path(_build_info.__file__).read_text().splitlines()
    assert header[0].startswith("# generated by ") and header[0].endswith("do not edit.")
    assert any(line.startswith("# generated by suffix_table_gen from ") for line in header)
    assert any(line.startswith("# generated by case_gen from the Unicode ") for line in header)


# ---- entry points ------------------------------------------------------------------------------


def test_console_script(tmp_path):
    # The command is the native program of src/program, which hands to domainsuffix.cli what
    # it does not run itself (test_program.py).
    distribution = importlib.metadata.distribution("domainsuffix")
    assert not distribution.entry_points.select(group="console_scripts", name="domainsuffix")
    (script,) = [
        Path(distribution.locate_file(file))
        for file in distribution.files or ()
        if file.name == "domainsuffix" and file.parent.name == "bin"
    ]
    result = subprocess.run(
        [script, "www.example.co.uk"], capture_output=True, cwd=tmp_path, timeout=120
    )
    assert answered(result) == tsv("www.example.co.uk\tco.uk\texample.co.uk")
    assert answered(
        subprocess.run([script, "--info", "--json"], capture_output=True, timeout=120)
    ) == answered(run_cli("--info", "--json"))


def test_main_module_from_another_directory(tmp_path):
    assert answered(run_cli("example.co.uk", cwd=tmp_path)) == tsv(
        "example.co.uk\tco.uk\texample.co.uk"
    )


# ---- --list and --extra -----------------------------------------------------------------------

CUSTOM_LIST = (
    "// VERSION: 2027-01-01_00-00-00_UTC\n// COMMIT: 0123abcd\n"
    "// ===BEGIN ICANN DOMAINS===\ncom\n*.ck\n!www.ck\n// ===END ICANN DOMAINS===\n"
)


@pytest.fixture
def custom_list(tmp_path) -> Path:
    path = tmp_path / "custom.dat"
    path.write_text(CUSTOM_LIST)
    return path


def test_answers_from_a_list_file_and_extra_rules(custom_list):
    domains = ("a.b.example.com", "a.b.c.ck", "a.www.ck", "a.b.example.co.uk")
    assert answered(run_cli("--list", str(custom_list), *domains)) == tsv(
        "a.b.example.com\tcom\texample.com",
        "a.b.c.ck\tc.ck\tb.c.ck",
        "a.www.ck\tck\twww.ck",
        # No "uk" rule in the file: "uk" is public only as an unlisted top-level label.
        "a.b.example.co.uk\tuk\tco.uk",
    )
    assert answered(
        run_cli("--list", str(custom_list), "--extra", "example.com", "--extra", "*.dev.example.com",
                "--fields", "domain,privatesuffix,section,rule", "a.b.example.com", "a.b.x.dev.example.com")
    ) == tsv("a.b.example.com\tb.example.com\tprivate\trule",
             "a.b.x.dev.example.com\tb.x.dev.example.com\tprivate\twildcard")
    # Extra rules on the built-in list: its other answers stay.
    assert answered(run_cli("--extra", "corp.example.com", "a.b.corp.example.com", "a.b.example.co.uk")) == tsv(
        "a.b.corp.example.com\tcorp.example.com\tb.corp.example.com",
        "a.b.example.co.uk\tco.uk\texample.co.uk",
    )


def test_info_describes_the_list_in_use(custom_list):
    info = json.loads(answered(run_cli("--info", "--json", "--list", str(custom_list), "--extra", "x.com")))
    assert {key: info[key] for key in ("list_file", "list_version", "list_commit", "extra_rules",
                                       "rules", "nodes")} == {
        "list_file": str(custom_list),
        "list_version": "2027-01-01_00-00-00_UTC",
        "list_commit": "0123abcd",
        "extra_rules": ["x.com"],
        "rules": {"icann": {"plain": 1, "wildcard": 1, "exception": 1},
                  "private": {"plain": 1, "wildcard": 0, "exception": 0}},
        "nodes": 5,
    }
    assert info["list_checksum"] == domainsuffix.SuffixList.from_file(custom_list, extra=["x.com"]).checksum
    text = answered(run_cli("--info", "--list", str(custom_list))).decode()
    assert "list version:  2027-01-01_00-00-00_UTC\nlist commit:   0123abcd\n" in text
    assert "extra rules" not in text
    extended = answered(run_cli("--info", "--extra", "x.com", "--extra", "y.com")).decode()
    assert f"list:          {LIST_PATH.name} (built in)\n" in extended
    assert "extra rules:   x.com y.com\n" in extended


@pytest.mark.parametrize("args, message", [
    (("--list", "{missing}", "a.com"), "domainsuffix: cannot read {missing}: No such file or directory\n"),
    (("--list", "{bad}", "a.com"), "domainsuffix: {bad}:1: rule 'com' lies outside the ICANN and private sections\n"),
    (("--extra", "a..b", "a.com"), "domainsuffix: --extra 'a..b': rule 'a..b': empty label\n"),
    (("--list", "{bad}", "--info"), "domainsuffix: {bad}:1: rule 'com' lies outside the ICANN and private sections\n"),
], ids=["missing", "bad list", "bad extra", "bad list with info"])
def test_a_list_that_cannot_be_made(tmp_path, args, message):
    paths = {"missing": str(tmp_path / "missing.dat"), "bad": str(tmp_path / "bad.dat")}
    (tmp_path / "bad.dat").write_text("com\n")
    result = run_cli(*(arg.format(**paths) for arg in args))
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr.decode() == message.format(**paths)
