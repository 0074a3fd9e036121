"""The command line meeting faults of its standard streams: one line said, exit 1, no traceback."""

from __future__ import annotations

import os
import pty
import resource
import select
import subprocess
import sys
from pathlib import Path

import pytest

from test_cli import read_until, run_cli, tsv

COMMAND = [sys.executable, "-m", "domainsuffix"]
WRITE_FULL = b"domainsuffix: cannot write standard output: No space left on device\n"
WRITE_CLOSED = b"domainsuffix: cannot write standard output: Bad file descriptor\n"
READ_CLOSED = b"domainsuffix: cannot read standard input: Bad file descriptor\n"


def run_redirected(redirection: str, *args: str, stdin: bytes = b"") -> subprocess.CompletedProcess:
    """The command line under a shell redirection such as `>&-`."""
    return subprocess.run(
        ["sh", "-c", f'exec "$@" {redirection}', "sh", *COMMAND, *args],
        input=stdin,
        capture_output=True,
        timeout=120,
    )


def many_domains(path: Path, lines: int = 20_000) -> Path:
    path.write_bytes(b"".join(b"host%d.example.co.uk\n" % i for i in range(lines)))
    return path


# (redirection, arguments, standard error)
OUTPUT_FAULTS = [
    (">/dev/full", ["example.com"], WRITE_FULL),
    (">/dev/full", ["--json", "example.com"], WRITE_FULL),
    (">/dev/full", ["--info"], WRITE_FULL),
    (">/dev/full", ["--info", "--json"], WRITE_FULL),
    (">/dev/full", ["--help"], WRITE_FULL),
    (">&-", ["example.com"], WRITE_CLOSED),
    (">&-", ["--info"], WRITE_CLOSED),
    (">&-", ["--info", "--json"], WRITE_CLOSED),
    (">&-", [], WRITE_CLOSED),  # said before standard input is read
]


@pytest.mark.parametrize(
    ("redirection", "arguments", "message"),
    OUTPUT_FAULTS,
    ids=[" ".join([redirection, *arguments]) for redirection, arguments, _ in OUTPUT_FAULTS],
)
def test_output_that_cannot_be_written(redirection, arguments, message):
    result = run_redirected(redirection, *arguments, stdin=b"example.org\n")
    assert result.stderr == message
    assert result.returncode == 1


def test_a_long_output_to_a_full_disk(tmp_path):
    # Many blocks: the first write fails, and nothing more is tried.
    result = run_redirected(">/dev/full", "-f", str(many_domains(tmp_path / "in.txt")))
    assert result.stderr == WRITE_FULL
    assert result.returncode == 1


@pytest.mark.parametrize(
    ("arguments", "limit"),
    [(["-f", "{file}"], 100_000), (["--json", "-f", "{file}"], 65_536), (["--info"], 50)],
    ids=["tsv", "json", "info"],
)
def test_output_past_a_file_size_limit_keeps_all_before_it(tmp_path, arguments, limit):
    source = many_domains(tmp_path / "in.txt")
    arguments = [word.format(file=source) for word in arguments]
    whole = subprocess.run([*COMMAND, *arguments], capture_output=True, check=True).stdout
    assert len(whole) > limit
    target = tmp_path / "out"
    with open(target, "wb") as out:
        # The interpreter ignores SIGXFSZ, so a write past the limit fails with EFBIG.
        result = subprocess.run(
            [*COMMAND, *arguments],
            stdout=out,
            stderr=subprocess.PIPE,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)),
            timeout=120,
        )
    assert result.stderr == b"domainsuffix: cannot write standard output: File too large\n"
    assert result.returncode == 1
    assert target.read_bytes() == whole[:limit]


@pytest.mark.parametrize(
    ("arguments", "stdout"),
    [
        ([], b""),
        (["-f", "-"], b""),
        # The other sources are still answered.
        (["--fields", "domain", "a.com", "-f", "-", "-f", "{file}"], tsv("a.com", "b.com")),
    ],
    ids=["implied", "dash", "with_others"],
)
def test_closed_standard_input(tmp_path, arguments, stdout):
    other = tmp_path / "b.txt"
    other.write_bytes(b"b.com\n")
    result = run_redirected("<&-", *[word.format(file=other) for word in arguments])
    assert result.stderr == READ_CLOSED
    assert result.stdout == stdout
    assert result.returncode == 1


def test_standard_input_that_cannot_be_read(tmp_path):
    # Open, but for writing only: each read fails. (A directory the interpreter refuses before
    # the command line runs.)
    write_only = os.open(tmp_path / "input", os.O_WRONLY | os.O_CREAT)
    try:
        result = subprocess.run(
            [*COMMAND, "--fields", "domain", "a.com", "-f", "-"],
            stdin=write_only,
            capture_output=True,
            timeout=120,
        )
    finally:
        os.close(write_only)
    assert result.stderr == b"domainsuffix: cannot read standard input: Bad file descriptor\n"
    assert result.stdout == tsv("a.com")
    assert result.returncode == 1


@pytest.mark.parametrize(
    ("extra_line", "status"),
    [(b"", 0), (b"bad\xff.com\n", 1)],
    ids=["nothing_to_say", "a_skipped_line"],
)
def test_closed_standard_error_loses_no_answer(tmp_path, extra_line, status):
    # A file long enough for a progress bar to be considered, and perhaps a line to report.
    source = many_domains(tmp_path / "in.txt", lines=60_000)
    source.write_bytes(source.read_bytes() + extra_line + b"last.example.com\n")
    expected = run_cli("-f", str(source)).stdout
    result = run_redirected("2>&-", "-f", str(source))
    assert result.stdout == expected
    assert expected.endswith(b"last.example.com\tcom\texample.com\n")
    assert result.returncode == status


def test_closed_standard_error_with_closed_standard_output():
    result = run_redirected(">&- 2>&-", "example.com")
    assert (result.stdout, result.stderr) == (b"", b"")
    assert result.returncode == 1


def test_terminal_input_gets_a_hint_before_it_is_read():
    primary, secondary = pty.openpty()
    try:
        with subprocess.Popen(
            [*COMMAND, "--fields", "privatesuffix"],
            stdin=secondary,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        ) as cli:
            os.close(secondary)
            secondary = -1
            assert cli.stdout is not None and cli.stderr is not None
            if not select.select([cli.stderr], [], [], 30)[0]:
                cli.kill()
                pytest.fail("no hint on standard error while the terminal's input is open")
            hint = cli.stderr.readline()
            assert hint.startswith(b"domainsuffix: reading domains from the terminal")
            # Ctrl-D at the start of a line ends the input.
            os.write(primary, b"www.example.co.uk\n\x04")
            seen = bytearray()
            read_until(primary, b"www.example.co.uk", seen)  # the terminal's echo
            assert cli.stdout.read() == b"example.co.uk\n"
            assert cli.stderr.read() == b""
            assert cli.wait(timeout=60) == 0
    finally:
        if secondary >= 0:
            os.close(secondary)
        os.close(primary)
