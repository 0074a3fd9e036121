"""The command line's start: the quick reading of usual arguments, which must read them as
argparse does or leave them to it, and a run that loads no module it does not use."""

from __future__ import annotations

import subprocess
import sys

import pytest

from domainsuffix import cli

# Each is read by the quick reading; argparse must read it alike.
TAKEN = [
    [],
    ["example.com"],
    ["", "a.b"],
    ["-f", "in.txt"],
    ["-f", "-"],
    ["--file", "a", "-f", "b", "x.com"],
    ["--file=a", "--list=", "--list=l.dat"],
    ["x", "--fields", "privatesuffix", "y"],
    ["--fields=domain, rule,host"],
    ["--fields", "domain", "--fields", "rule"],  # the last one given wins
    ["--fields", "subdomain", "--depth", "3"],
    ["--fields=subdomain,domain", "--depth=99999999999999999999999"],
    ["--threads", "4", "--threads=+2"],
    ["--threads", " 7 "],
    ["--json", "--json", "--icann-only", "--no-accept-unknown", "--keep-case", "--url"],
    ["--header", "--no-progress", "--extra", "x.example", "--extra=*.y.example"],
    ["--list", "my list.dat", "a.b", "c.d"],
]

# Each is left to argparse: its help, a usage error, or a form the quick reading does not take.
LEFT = [
    ["-h"],
    ["--help"],
    ["--info"],
    ["--info", "--json"],
    ["-"],
    ["-5"],
    ["--thr", "4"],  # abbreviated
    ["-fin.txt"],
    ["-f=in.txt"],
    ["-f"],
    ["--fields"],
    ["-f", "--json"],
    ["--extra", "-x y"],
    ["--threads", "-1"],
    ["--threads", "0"],
    ["--threads", "four"],
    ["--depth", "-2", "--fields", "subdomain"],
    ["--depth", "2"],  # no subdomain field
    ["--fields", "domain,nope"],
    ["--fields", "domain,domain"],
    ["--fields="],
    ["--fields", "a,b", "--fields", "rule"],  # refused, though a good one follows
    ["--json", "--header"],
    ["--json=yes"],
    ["--unknown"],
    ["--=x"],
]


def argparse_reading(words: list[str]) -> dict[str, object] | None:
    """What argparse makes of the words, or None where it refuses them."""
    parser = cli.build_parser()
    try:
        arguments = cli.parse_arguments(parser, words)
        cli.check_usage(parser, arguments)
    except SystemExit:
        return None
    return vars(arguments)


@pytest.mark.parametrize("words", TAKEN, ids=" ".join)
@pytest.mark.parametrize("rest", [[], ["-a.example", "--json"]], ids=["", "after --"])
def test_the_quick_reading_reads_as_argparse_does(words, rest):
    quick = cli.quick_arguments(words)
    assert quick is not None
    quick.domains += rest
    assert vars(quick) == argparse_reading([*words, *(["--", *rest] if rest else [])])


@pytest.mark.parametrize("words", LEFT, ids=" ".join)
def test_the_quick_reading_leaves_the_rest_to_argparse(words, capsys):
    assert cli.quick_arguments(words) is None


def test_usage_errors_are_said_as_before():
    result = subprocess.run(
        [sys.executable, "-m", "domainsuffix", "--threads", "0", "x"], capture_output=True
    )
    assert result.returncode == 2
    assert result.stdout == b""
    assert result.stderr.endswith(b"domainsuffix: error: argument --threads: must be at least 1: '0'\n")


# A run of usual arguments loads neither argparse nor the modules of other uses.
NOT_LOADED = ["argparse", "domainsuffix._columns", "domainsuffix._lists", "json", "threading"]


@pytest.mark.parametrize(
    ("arguments", "expected"),
    [
        (["example.com"], b"example.com\tcom\texample.com\n"),
        (["--json", "--fields", "privatesuffix", "-f", "-"], b'{"privatesuffix": "example.co.uk"}\n'),
        (["--threads", "3", "-f", "-"], b"a.example.co.uk\tco.uk\texample.co.uk\n"),
    ],
    ids=lambda case: " ".join(case) if isinstance(case, list) else "",
)
def test_a_usual_run_loads_only_what_it_uses(arguments, expected):
    # Against what the interpreter loads here by itself (a sanitizer run's start-up loads
    # threading, for one).
    script = (
        "import sys\n"
        f"before = [name for name in {NOT_LOADED!r} if name in sys.modules]\n"
        "from domainsuffix import cli\n"
        f"status = cli.main({arguments!r})\n"
        f"loaded = [name for name in {NOT_LOADED!r} if name in sys.modules and name not in before]\n"
        "print(status, loaded, file=sys.stderr)\n"
    )
    result = subprocess.run(
        [sys.executable, "-c", script], input=b"a.example.co.uk\n", capture_output=True
    )
    assert result.stderr == b"0 []\n"
    assert result.stdout == expected


# ---- the early exit ----------------------------------------------------------------------------

# The program's exit skips the interpreter's finalisation, after everything is written: what a
# run writes through the standard streams' buffers must still come out, and a status too.
EXIT_CASES = [
    (["example.com"], b"", 0),
    (["-f", "-"], b"a.b.example.com\nbad\xff\n", 1),
    (["--json", "x.co.uk"], b"", 0),
]


@pytest.mark.parametrize(("arguments", "stdin", "status"), EXIT_CASES, ids=lambda c: repr(c))
def test_the_program_exits_with_everything_written(arguments, stdin, status):
    # A handler of the interpreter's exit runs only where finalisation does: it must not here,
    # and a text left in sys.stdout's buffer must still be written.
    script = (
        "import atexit, sys\n"
        "from domainsuffix.cli import main\n"
        "atexit.register(lambda: sys.stderr.write('finalised\\n'))\n"
        "sys.stdout.write('buffered ')\n"
        "sys.exit(main())\n"
    )
    result = subprocess.run([sys.executable, "-c", script, *arguments], input=stdin,
                            capture_output=True)
    direct = subprocess.run([sys.executable, "-m", "domainsuffix", *arguments], input=stdin,
                            capture_output=True)
    assert result.returncode == direct.returncode == status
    assert result.stdout.startswith(b"buffered ") or result.stdout.endswith(b"buffered ")
    assert result.stdout.replace(b"buffered ", b"") == direct.stdout
    assert b"finalised" not in result.stderr
    assert result.stderr == direct.stderr


def test_a_call_from_a_program_of_its_own_returns():
    # Called with arguments, or from another program, main returns and the interpreter ends
    # as usual.
    script = (
        "import atexit, sys\n"
        "from domainsuffix import cli\n"
        "atexit.register(lambda: print('finalised', file=sys.stderr))\n"
        "sys.argv[1:] = ['example.com']\n"
        "print('status', cli.main(), cli.main(['x.co.uk']))\n"
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True)
    assert result.returncode == 0
    assert result.stdout.endswith(b"status 0 0\n")
    assert result.stderr == b"finalised\n"
