"""The command line's native lines against the Python path they replaced; their pieces and
threads; and memory running out."""

from __future__ import annotations

import importlib.metadata
import random
import resource
import signal
import subprocess
import time
import sys

from pathlib import Path

import pytest

from cli_python_path import reference_run
from conftest import UNDER_SANITIZER
from domainsuffix import _cli_io, _lines, cli
from test_cli_blocks import generated_input

SKIP_UNDER_SANITIZER = pytest.mark.skipif(
    UNDER_SANITIZER, reason="a capped address space starves the sanitizer's allocator")

COMMAND = [sys.executable, "-m", "domainsuffix"]


def installed_program() -> Path:
    """The `domainsuffix` command as installed: the package's native program."""
    distribution = importlib.metadata.distribution("domainsuffix")
    (program,) = [
        Path(distribution.locate_file(file))
        for file in distribution.files or ()
        if file.name == "domainsuffix" and file.parent.name == "bin"
    ]
    return program


# The Python command line, and the program, which answers these lines itself.
COMMANDS = {"python -m": COMMAND, "program": [str(installed_program())]}

# Lines with and without a host, an address, a port, userinfo, and hosts to escape.
URL_LINES = [
    b"http://www.Example.co.uk:8080/path?x",
    b"https://user@[::1]:80/",
    b"192.168.0.1",
    b"//cdn.example.com/a b",
    b"http://exa mple.com/x.5",
    b"HTTPS://Shop.Example.CO.UK/",
    "http://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444/\u043f\u0443\u0442\u044c".encode(),
    b"ftp://a\tb.example.com/",
    b"mailto:x@example.com",
    b"example.com:99999",
    b"http://user@/x.1",
    b"http://[fe80::1]/",
    b"a.b.example.ck:80",
    b'http://say"hi".example.com\\x/',
]


def matrix_input(seed: int) -> bytes:
    """Every kind of line of test_cli_blocks, a line longer than a block, URLs, CRLF endings,
    bad lines, and a last line without an ending."""
    rng = random.Random(seed)
    urls = b"".join(rng.choice(URL_LINES) + rng.choice([b"\n", b"\r\n"]) for _ in range(300))
    return urls + generated_input(seed=seed, lines=3000, escaped_share=0.05)


@pytest.fixture(scope="module")
def matrix_file(tmp_path_factory) -> tuple[str, bytes]:
    data = matrix_input(seed=5)
    path = tmp_path_factory.mktemp("matrix") / "in.txt"
    path.write_bytes(data)
    return str(path), data


FIELD_LISTS = [
    *[(name,) for name in cli.FIELDS],
    None,  # the default fields
    cli.FIELDS,
    ("privateparts", "domain", "rule", "host", "is_private"),
]
SWITCHES = [
    ([], {}),
    (["--keep-case"], {"keep_case": True}),
    (["--icann-only", "--no-accept-unknown"], {"icann_only": True, "accept_unknown": False}),
    (["--url"], {"url": True}),
    (["--url", "--keep-case", "--icann-only"], {"url": True, "keep_case": True, "icann_only": True}),
]
FORMATS = [([], {}), (["--json"], {"as_json": True}), (["--header"], {"header": True})]


@pytest.mark.parametrize("form", FORMATS, ids=["tsv", "json", "header"])
@pytest.mark.parametrize("switches", SWITCHES, ids=["none", "keep", "icann,strict", "url", "url,keep,icann"])
@pytest.mark.parametrize("fields", FIELD_LISTS, ids=lambda f: "default" if f is None else ",".join(f))
def test_output_is_the_python_paths(matrix_file, capfdbinary, fields, switches, form):
    path, data = matrix_file
    arguments = [*switches[0], *form[0], "-f", path]
    depth = 0
    if fields is not None:
        arguments += ["--fields", ",".join(fields)]
        if "subdomain" in fields:
            depth = 2
            arguments += ["--depth", str(depth)]
    status = cli.main(arguments)
    out, err = capfdbinary.readouterr()
    expected_out, expected_err, expected_status = reference_run(
        data, path, fields, depth=depth, **switches[1], **form[1]
    )
    assert err == expected_err
    assert out == expected_out
    assert status == expected_status


# ---- pieces and threads ---------------------------------------------------------------------


def answer(data: bytes, threads: int, *, fields=(0, 2, 3), as_json=False, whole=False):
    texts, lines, bad = _lines.answer(data, whole, fields, as_json, 0, True, False, False, False, threads,
                                      None)
    return b"".join(bytes(memoryview(text)) for text in texts), lines, bad


def piece_edges_input() -> bytes:
    """Lines laid so that a CRLF, a bad line and a character of several bytes fall on and next
    to the places where the data is cut into pieces, and an unended last line with a CR."""
    lines = []
    size = 0
    rng = random.Random(7)
    while size < 9 * _lines_piece_bytes():
        kind = rng.random()
        if kind < 0.02:
            line = b"bad\xff" + b"x" * rng.randrange(40) + b".com"
        elif kind < 0.1:
            line = "\u00e9t\u00e9.\U0001f600.example.com".encode()
        elif kind < 0.12:
            line = b"a\tb.example.co.uk"
        else:
            line = b"w%d.example.co.uk" % rng.randrange(10**rng.randrange(1, 12))
        ending = b"\r\n" if rng.random() < 0.3 else b"\n"
        lines.append(line + ending)
        size += len(line) + len(ending)
    return b"".join(lines) + b"last.example.com\r"


def _lines_piece_bytes() -> int:
    return 1 << 16


@pytest.mark.parametrize("threads", [2, 3, 8, 64])
@pytest.mark.parametrize("as_json", [False, True], ids=["tsv", "json"])
def test_pieces_on_threads_answer_as_one_thread(threads, as_json):
    data = piece_edges_input()
    one = answer(data, 1, as_json=as_json)
    assert answer(data, threads, as_json=as_json) == one
    # Every line is answered or reported, the bad ones by their number in the whole block.
    text, lines, bad = one
    assert lines == data.count(b"\n") + 1
    split = data.split(b"\n")
    assert [(number, byte) for number, byte in bad] == [
        (number, line.index(b"\xff")) for number, line in enumerate(split) if b"\xff" in line
    ]
    assert text.count(b"\n") == lines - len(bad)
    # The CR of the unended last line is part of its domain.
    last = (
        b'{"domain": "last.example.com\\r", "publicsuffix": "com\\r", "privatesuffix": '
        if as_json
        else b"last.example.com\\r\tcom\\r\t"
    )
    assert text.splitlines()[-1].startswith(last)


def line_lengths_input() -> bytes:
    """Lines of every length around the 16 bytes read at a time, each ending, and a byte that
    needs escaping, a bad byte or a character past ASCII at each place in them."""
    lines = []
    for length in range(0, 40):
        base = (b"abcdefghij.example.com." * 3)[:length]
        lines += [base + b"\n", base + b"\r\n"]
        for at in range(length):
            for odd in (b"\t", b"\\", b"\r", b"\xff", "\u00e9".encode(), "\u2028".encode()):
                lines.append(base[:at] + odd + base[at + 1 :] + (b"\r\n" if at % 3 == 0 else b"\n"))
    return b"".join(lines)


@pytest.mark.parametrize("as_json", [False, True], ids=["tsv", "json"])
@pytest.mark.parametrize("last", [b"", b"tail.example.com", b"tail\t.example.com\r"])
def test_lines_of_every_length_are_split_and_checked(tmp_path, capfdbinary, as_json, last):
    data = line_lengths_input() + last
    path = tmp_path / "in.txt"
    path.write_bytes(data)
    arguments = ["--fields", "domain,privatesuffix", "-f", str(path)]
    status = cli.main([*arguments, "--json"] if as_json else arguments)
    out, err = capfdbinary.readouterr()
    expected = reference_run(data, str(path), ("domain", "privatesuffix"), as_json=as_json)
    assert (out, err, status) == expected


@pytest.mark.parametrize(
    ("data", "fields", "expected"),
    [
        # An argument is one line as it stands: its LF and CR are escaped, not endings.
        (b"a\nb.example.com", (0,), b"a\\nb.example.com\n"),
        (b"x.com\r", (0, 3), b"x.com\\r\tx.com\\r\n"),
        (b"", (0, 4), b"\tfalse\n"),
    ],
)
def test_an_argument_is_one_line(data, fields, expected):
    assert answer(data, 4, fields=fields, whole=True) == (expected, 1, [])


@pytest.mark.parametrize("threads", [1, 2, 5])
def test_threads_of_the_command_line_keep_input_order(tmp_path, capfdbinary, monkeypatch, threads):
    # Small blocks of many pieces, so that pieces, blocks and threads all meet.
    data = generated_input(seed=11, lines=30_000, escaped_share=0.01)
    path = tmp_path / "in.txt"
    path.write_bytes(data)
    monkeypatch.setattr(_cli_io, "BLOCK_BYTES", 100_000)
    status = cli.main(["--fields", ",".join(cli.FIELDS), "--threads", str(threads), "-f", str(path)])
    out, err = capfdbinary.readouterr()
    expected = reference_run(data, str(path), cli.FIELDS)
    assert (out, err, status) == expected


def test_threads_through_the_installed_command(tmp_path):
    data = generated_input(seed=12, lines=100_000, escaped_share=0.001)
    path = tmp_path / "in.txt"
    path.write_bytes(data)
    results = [
        subprocess.run([*COMMAND, "--json", "--threads", str(threads), "-f", str(path)],
                       capture_output=True, timeout=120)
        for threads in (1, 2, 7)
    ]
    expected = reference_run(data, str(path), as_json=True)
    for result in results:
        assert (result.stdout, result.stderr, result.returncode) == expected


@pytest.mark.parametrize("threads", ["1", "3"])
def test_a_message_follows_the_output_of_the_blocks_before_it(tmp_path, threads):
    # Into one pipe: the writer thread has written every block before the one with the bad
    # line when the line is reported.
    lines = [b"host%d.example.com\n" % i for i in range(100_000)]
    lines.insert(90_000, b"bad\xff.com\n")
    path = tmp_path / "in.txt"
    path.write_bytes(b"".join(lines))
    result = subprocess.run([*COMMAND, "--fields", "domain", "--threads", threads, "-f", str(path)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    message = f"{path}:90001: not valid UTF-8 at byte 4; skipped\n".encode()
    at = result.stdout.index(message)
    # Reads are of read_bytes(threads), each block up to a read's last line end: the last
    # line that ends well before the bad line's read (a read may come short) is of an earlier
    # block.
    read_bytes = _cli_io.read_bytes(int(threads))
    bad_at = sum(map(len, lines[:90_000]))
    earlier_end = bad_at // read_bytes * read_bytes - 4096
    ends = 0
    for line in lines:
        if ends + len(line) > earlier_end:
            break
        ends += len(line)
        last_earlier = line
    assert b"\n" + last_earlier in result.stdout[:at]
    assert result.stdout.replace(message, b"") == b"".join(lines).replace(b"bad\xff.com\n", b"")
    assert result.returncode == 1


# ---- memory ---------------------------------------------------------------------------------


def limited_memory(limit: int):
    def apply() -> None:
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    return apply


@SKIP_UNDER_SANITIZER
@pytest.mark.parametrize(
    "arguments",
    [["-f", "/dev/zero"], ["--json", "--threads", "1", "-f", "/dev/zero"]],
    ids=["tsv", "json"],
)
def test_running_out_of_memory_is_one_line(arguments):
    # One line without end: it grows until memory runs out, which is said in one line.
    result = subprocess.run([*COMMAND, *arguments], capture_output=True, timeout=120,
                            preexec_fn=limited_memory(600 << 20))
    assert result.stderr == b"domainsuffix: out of memory\n"
    assert result.stdout == b""
    assert result.returncode == 1


@SKIP_UNDER_SANITIZER
def test_a_line_too_long_to_answer_is_one_line_too(tmp_path):
    # Read whole, but too long to lower and answer within the limit.
    path = tmp_path / "long.txt"
    path.write_bytes(b"a" * (150 << 20) + b"\n")
    result = subprocess.run([*COMMAND, "--fields", ",".join(cli.FIELDS), "-f", str(path)],
                            capture_output=True, timeout=120, preexec_fn=limited_memory(500 << 20))
    assert result.stderr == b"domainsuffix: out of memory\n"
    assert result.returncode == 1


@SKIP_UNDER_SANITIZER
def test_a_long_line_takes_a_small_multiple_of_its_length(tmp_path):
    # One line of 100 MB and no dot, so that its public suffix is all of it: the line, its
    # lowered copy and the output's two copies of it fit in 600 MB of address space with the
    # interpreter (the Python path needed more than 650 MB, and a long line once took
    # four times that).
    line = b"a" * (100 << 20)
    source = tmp_path / "long.txt"
    source.write_bytes(line + b"\n")
    target = tmp_path / "out.tsv"
    with open(target, "wb") as out:
        result = subprocess.run([*COMMAND, "--threads", "1", "-f", str(source)], stdout=out,
                                stderr=subprocess.PIPE, timeout=120,
                                preexec_fn=limited_memory(600 << 20))
    assert result.stderr == b""
    assert result.returncode == 0
    assert target.stat().st_size == 2 * len(line) + 3
    with open(target, "rb") as written:
        written.seek(len(line) - 2)
        assert written.read(5) == b"aa\taa"
        written.seek(-4, 2)
        assert written.read() == b"aa\t\n"


# ---- interrupts -----------------------------------------------------------------------------


@pytest.mark.parametrize("command", COMMANDS)
@pytest.mark.parametrize("threads", ["1", "4"])
def test_ctrl_c_keeps_the_answers_written(command, threads):
    # From a pipe each read is what has arrived, so the answer comes before the next line; an
    # interrupt then ends the run with status 130 and nothing said.
    with subprocess.Popen(
        [*COMMANDS[command], "--fields", "privatesuffix", "--threads", threads],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    ) as process:
        assert process.stdin is not None and process.stdout is not None
        assert process.stderr is not None
        process.stdin.write(b"www.example.co.uk\nshop.example.com\n")
        process.stdin.flush()
        assert process.stdout.readline() == b"example.co.uk\n"
        assert process.stdout.readline() == b"example.com\n"
        process.send_signal(signal.SIGINT)
        assert process.wait(timeout=60) == 130
        assert process.stdout.read() == b""
        assert process.stderr.read() == b""
        process.stdin.close()


@pytest.mark.parametrize("command", COMMANDS)
@pytest.mark.parametrize("threads", ["1", "4"])
def test_ctrl_c_while_the_output_is_not_read(tmp_path, command, threads):
    # Output into a pipe nobody reads: the writer waits on a full pipe and the blocks after it
    # wait for the writer; an interrupt still ends the run at once, with status 130 and
    # nothing said.
    path = tmp_path / "in.txt"
    path.write_bytes(b"".join(b"host%d.example.co.uk\n" % i for i in range(300_000)))
    with subprocess.Popen(
        [*COMMANDS[command], "--threads", threads, "-f", str(path)],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    ) as process:
        assert process.stdout is not None and process.stderr is not None
        # The first bytes show that the run is under way; then nothing more is read.
        assert process.stdout.read(10) == b"host0.exam"
        time.sleep(0.5)
        assert process.poll() is None
        process.send_signal(signal.SIGINT)
        assert process.wait(timeout=10) == 130
        assert process.stderr.read() == b""
