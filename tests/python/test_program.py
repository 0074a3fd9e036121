"""The installed `domainsuffix` program: the command lines it answers itself give what
`python -m domainsuffix` gives, byte for byte, with the same messages and statuses; the rest it
hands to Python unchanged, through the interpreter it finds."""

from __future__ import annotations

import importlib.metadata
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from domainsuffix import cli
from test_cli_blocks import generated_input
from test_cli_native import URL_LINES, installed_program
from test_cli_start import LEFT, TAKEN

PYTHON_NAME = f"python{sys.version_info.major}.{sys.version_info.minor}"


PROGRAM = str(installed_program())
MODULE = [sys.executable, "-m", "domainsuffix"]
# What the program hands over runs on the interpreter under test.
ENV = {**os.environ, "DOMAINSUFFIX_PYTHON": sys.executable}
ALL_FIELDS = ",".join(cli.FIELDS)


def test_the_command_is_a_native_program():
    with open(PROGRAM, "rb") as program:
        assert program.read(4) == b"\x7fELF"
    assert os.access(PROGRAM, os.X_OK)
    distribution = importlib.metadata.distribution("domainsuffix")
    assert not distribution.entry_points.select(group="console_scripts", name="domainsuffix")


@pytest.mark.skipif(
    not (sys.platform == "linux" and os.uname().machine == "x86_64" and shutil.which("readelf")),
    reason="the program's own entry point is for x86-64 Linux",
)
def test_the_program_has_no_constructors():
    # Its own entry point asks glibc for no initialiser, so before glibc 2.34 none would run.
    # (Builds with the C library's usual start, the sanitizers' say, may have them.)
    symbols = subprocess.run(
        ["readelf", "-W", "--dyn-syms", PROGRAM], capture_output=True, text=True, check=True
    ).stdout
    if "__libc_start_main@GLIBC_2.2.5" not in symbols:
        pytest.skip("built with the C library's usual start")
    sections = subprocess.run(
        ["readelf", "-SW", PROGRAM], capture_output=True, text=True, check=True
    ).stdout
    found = re.findall(r"\s(\.(?:preinit_array|init_array|ctors|init))\s", sections)
    assert found == []


@pytest.fixture(scope="module")
def inputs(tmp_path_factory) -> Path:
    folder = tmp_path_factory.mktemp("inputs")
    # Several blocks on four threads, bad lines among them, CRLF, a line longer than a block
    # and a last line without an ending.
    (folder / "hosts.txt").write_bytes(generated_input(seed=31, lines=40_000, escaped_share=0.05))
    (folder / "small.txt").write_bytes(
        b"www.example.co.uk\r\nbad\xff.com\nshop.example.com\n\nWWW.Example.CK\nlast.uk.com"
    )
    (folder / "urls.txt").write_bytes(b"\n".join(URL_LINES) + b"\r\n")
    (folder / "empty.txt").write_bytes(b"")
    clean = b"".join(b"host%d.example.co.uk\n" % i for i in range(200_000))
    (folder / "clean.txt").write_bytes(clean)
    return folder


def run(command, arguments, folder, stdin=b"", redirection=None, env=None, **options):
    """(stdout, stderr, status) of a run in `folder`. `stdin` is bytes for a pipe, or the name
    of a file there to read as a regular file."""
    words = [*command, *arguments]
    if redirection is not None:
        words = ["sh", "-c", f'exec "$@" {redirection}', "sh", *words]
    source = open(folder / stdin, "rb") if isinstance(stdin, str) else None
    try:
        result = subprocess.run(
            words,
            input=None if source else stdin,
            stdin=source,
            capture_output=True,
            cwd=folder,
            env=env or ENV,
            timeout=120,
            **options,
        )
    finally:
        if source:
            source.close()
    return result.stdout, result.stderr, result.returncode


# (arguments, standard input: bytes through a pipe, or a file's name as a regular file)
SAME_RUNS = [
    (["www.example.co.uk", "co.uk", "", "-", "a.b.example.test"], b""),
    (["--fields", ALL_FIELDS, "a.b.example.co.uk", "www.ck", "x.foo.bar.ck"], b""),
    (["--fields=privatesuffix,domain", "--fields", " rule , section", "blog.example.uk.com"], b""),
    (["--fields", "subdomain,domain", "--depth", "1", "a.b.example.co.uk"], b""),
    (["--fields", "subdomain", "--depth=99999999999999999999999", "a.b.example.co.uk"], b""),
    (["--fields", "subdomain", "--depth", "+0", "a.b.example.co.uk"], b""),
    (["--json", "-f", "small.txt"], b""),
    (["--json", "--fields", ALL_FIELDS, "-f", "hosts.txt"], b""),
    (["--header", "-f", "small.txt", "x.com"], b""),
    (["--header", "--fields", "rule,host", "-f", "empty.txt"], b""),
    (["--icann-only", "--no-accept-unknown", "--keep-case", "-f", "hosts.txt"], b""),
    (["--fields", ALL_FIELDS, "--keep-case", "-f", "hosts.txt"], b""),
    (["--url", "--fields", "domain,host,privatesuffix,privateparts", "-f", "urls.txt"], b""),
    (["--url", "--json", "--fields", ALL_FIELDS, "-f", "urls.txt"], b""),
    (["--threads", "1", "-f", "hosts.txt"], b""),
    (["--threads", "2", "--fields", ALL_FIELDS, "-f", "hosts.txt"], b""),
    (["--threads=4", "--json", "-f", "hosts.txt"], b""),
    (["--threads", " 3 ", "--no-progress", "-f", "hosts.txt"], b""),
    (["-f", "small.txt", "--file", "hosts.txt", "--file=small.txt", "a.com"], b""),
    (["-f", "-", "-f", "small.txt", "-f", "-"], b"x.example.co.uk\nbad\xfe\r\ny.ck"),
    ([], b"www.example.co.uk\r\nbad\xff\n\nlast"),
    ([], "hosts.txt"),
    (["--fields", "privatesuffix", "-f", "-"], "small.txt"),
    (["-f", "missing.txt", "-f", ".", "a.com", "-f", "small.txt"], b""),
    (["--threads", "100000", "-f", "small.txt"], b""),  # blocks of 100,000 threads' bytes
    (["-f", "x" * 10_000, "-f", "small.txt"], b""),  # a message longer than a page
    (["--", "-x.example.com", "--json"], b""),
    (["a.com", "--", "--", "b.com"], b""),
    (["--json", "--json", "b\u00fccher.example", "\u2028.example.com"], b""),
]


@pytest.mark.parametrize(("arguments", "stdin"), SAME_RUNS, ids=lambda case: repr(case)[:60])
def test_the_program_answers_as_python_does(inputs, arguments, stdin):
    mine = run([PROGRAM], arguments, inputs, stdin)
    assert mine == run(MODULE, arguments, inputs, stdin)
    assert mine[0] or arguments[:1] == ["--header"]


# (shell redirection, arguments, standard input)
FAULTS = [
    (">/dev/full", ["example.com"], b""),
    (">/dev/full", ["--header", "-f", "hosts.txt"], b""),
    (">/dev/full", [], b"example.org\n"),
    (">&-", ["example.com"], b""),
    (">&-", [], b"example.org\n"),
    ("<&-", [], b""),
    ("<&-", ["--fields", "domain", "a.com", "-f", "-", "-f", "small.txt"], b""),
    ("2>&-", ["-f", "hosts.txt"], b""),
    (">&- 2>&-", ["example.com"], b""),
    ("<>/dev/null", ["-f", "-"], b""),
    ("</", ["a.com"], b""),  # the interpreter refuses a folder before any command runs
    # Handed over with the stream as it is.
    (">&-", ["--info"], b""),
    (">/dev/full", ["--help"], b""),
    ("<&-", ["--list", "missing.dat", "a.com"], b""),
]


@pytest.mark.parametrize(("redirection", "arguments", "stdin"), FAULTS,
                         ids=lambda case: repr(case)[:40])
def test_faults_of_the_standard_streams_as_python_says_them(inputs, redirection, arguments, stdin):
    def thread_unnamed(result):
        # The interpreter's fatal error names its thread.
        out, err, status = result
        return out, re.sub(rb"Current thread 0x[0-9a-f]+", b"Current thread", err), status

    mine = thread_unnamed(run([PROGRAM], arguments, inputs, stdin, redirection))
    assert mine == thread_unnamed(run(MODULE, arguments, inputs, stdin, redirection))
    assert mine[2] != 0 or redirection == "<>/dev/null"
    assert mine[1] or redirection == "<>/dev/null" or "2>&-" in redirection


def test_standard_input_that_cannot_be_read(inputs, tmp_path):
    write_only = os.open(tmp_path / "input", os.O_WRONLY | os.O_CREAT)
    try:
        runs = [
            subprocess.run([*command, "a.com", "-f", "-"], stdin=write_only, capture_output=True,
                           env=ENV, timeout=120)
            for command in ([PROGRAM], MODULE)
        ]
    finally:
        os.close(write_only)
    assert runs[0].stderr == b"domainsuffix: cannot read standard input: Bad file descriptor\n"
    assert (runs[0].stdout, runs[0].stderr, runs[0].returncode) == (
        runs[1].stdout, runs[1].stderr, runs[1].returncode)


@pytest.mark.parametrize("limit", [100_000, 65_536])
def test_output_past_a_file_size_limit_keeps_all_before_it(inputs, tmp_path, limit):
    whole = run([PROGRAM], ["-f", "clean.txt"], inputs)[0]
    target = tmp_path / "out"
    with open(target, "wb") as out:
        result = subprocess.run(
            [PROGRAM, "-f", "clean.txt"], cwd=inputs, stdout=out, stderr=subprocess.PIPE,
            preexec_fn=lambda: resource_limit(limit), timeout=120,
        )
    assert result.stderr == b"domainsuffix: cannot write standard output: File too large\n"
    assert result.returncode == 1
    assert target.read_bytes() == whole[:limit]


def resource_limit(limit: int) -> None:
    import resource

    # A write past the limit fails with EFBIG: the program ignores SIGXFSZ, as Python does.
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))


@pytest.mark.parametrize("source", ["file", "stdin"])
def test_a_closed_pipe_ends_quietly(inputs, source):
    arguments = ["-f", "clean.txt"] if source == "file" else []
    with (
        open(inputs / "clean.txt", "rb") as data,
        subprocess.Popen([PROGRAM, *arguments], cwd=inputs, env=ENV,
                         stdin=data if source == "stdin" else subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE) as program,
    ):
        assert program.stdout is not None and program.stderr is not None
        head = subprocess.run(["head", "-n", "2"], stdin=program.stdout, capture_output=True,
                              timeout=120)
        program.stdout.close()
        errors = program.stderr.read()
        status = program.wait(timeout=120)
    assert len(head.stdout.splitlines()) == 2
    assert (errors, status) == (b"", 1)


# ---- what goes to Python --------------------------------------------------------------------


@pytest.fixture
def fake_python(tmp_path) -> Path:
    """An interpreter that only says it was run, and with what."""
    path = tmp_path / "fake-python"
    path.write_text('#!/bin/sh\necho "handed over: $*"\nexit 7\n')
    path.chmod(0o755)
    return path


HANDED_OVER = [
    *LEFT,
    ["--info", "--json"],
    ["--list", "my.dat", "a.com"],
    ["--extra=x.example", "a.x.example"],
    ["--fields", "\u00a0domain"],  # a space Python's strip takes and this program does not
    ["--threads", "1_0"],
    ["--threads", str(2**41)],
    ["--depth", "\u0663", "--fields", "subdomain"],  # an Arabic-Indic digit
]


@pytest.mark.parametrize("arguments", HANDED_OVER, ids=" ".join)
def test_the_rest_goes_to_python_unchanged(inputs, fake_python, arguments):
    env = {**ENV, "DOMAINSUFFIX_PYTHON": str(fake_python)}
    stdout, stderr, status = run([PROGRAM], arguments, inputs, b"", env=env)
    assert (stdout, stderr, status) == (
        f"handed over: -P -m domainsuffix {' '.join(arguments)}\n".encode(), b"", 7)


# Arguments that do not decode as UTF-8, and one that the C locale makes Python read otherwise.
LOCALE_RUNS = [
    ([b"bad\xff.example.com", b"ok.example.com"], {}),
    ([b"-f", b"caf\xe9.txt"], {}),
    (["b\u00fccher.example.de".encode()], {"LC_ALL": "C"}),
    (["b\u00fccher.example.de".encode()], {"LC_ALL": "C.UTF-8"}),
    # Lowering is the module's own, whatever the locale says of case.
    (["WWW.\u0130STANBUL.example.com.tr".encode(), b"--fields=domain,privatesuffix",
      b"KIRMIZI.COM"], {"LC_ALL": "tr_TR.UTF-8"}),
]


@pytest.mark.parametrize(("arguments", "locale"), LOCALE_RUNS, ids=lambda case: repr(case)[:40])
def test_arguments_python_decodes_as_python_does(inputs, arguments, locale):
    env = {**ENV, **locale}
    mine = run([PROGRAM], arguments, inputs, env=env)
    assert mine == run(MODULE, arguments, inputs, env=env)


@pytest.mark.parametrize("arguments", [["--help"], ["--threads", "0", "x"], ["--info"]],
                         ids=" ".join)
def test_help_usage_errors_and_info_are_pythons(inputs, arguments):
    mine = run([PROGRAM], arguments, inputs)
    assert mine == run(MODULE, arguments, inputs)
    assert mine[0] or b"domainsuffix: error: " in mine[1]


# A sample value of each of cli.py's quick options that take one; None: left to Python.
VALUE_SAMPLES = {
    "-f": "small.txt",
    "--file": "small.txt",
    "--fields": "rule,domain",
    "--depth": None,  # tried with --fields subdomain below
    "--threads": "2",
    "--list": None,
    "--extra": None,
}


def test_the_program_takes_every_quick_option_of_cli(inputs, fake_python):
    # Kept in step with cli.py's table: a new quick option fails here until the program
    # reads it too, or leaves it to Python.
    assert set(VALUE_SAMPLES) == set(cli.QUICK_VALUES)
    env = {**ENV, "DOMAINSUFFIX_PYTHON": str(fake_python)}
    lines: list[list[str]] = [[switch, "a.example.co.uk"] for switch in cli.QUICK_SWITCHES]
    for option, value in VALUE_SAMPLES.items():
        if value is not None:
            lines.append([option, value, "a.example.co.uk"])
            if option.startswith("--"):
                lines.append([f"{option}={value}", "b.co.uk"])
    lines += [["--fields", "subdomain", "--depth", "1", "a.b.co.uk"],
              ["--fields=subdomain", "--depth=2", "a.b.co.uk"]]
    for arguments in lines:
        if arguments[0] in ("--header", "--json"):
            arguments = [*arguments, "--fields", "domain"]
        mine = run([PROGRAM], arguments, inputs, env=env)
        assert mine[0] and b"handed over" not in mine[0], arguments
        assert mine == run(MODULE, arguments, inputs), arguments


@pytest.mark.parametrize("words", TAKEN, ids=" ".join)
def test_the_quick_reading_s_lines_are_taken_but_for_lists(inputs, fake_python, words):
    env = {**ENV, "DOMAINSUFFIX_PYTHON": str(fake_python)}
    stdout = run([PROGRAM], words, inputs, b"example.com\n", env=env)[0]
    lists = any(word.startswith(("--list", "--extra")) for word in words)
    assert stdout.startswith(b"handed over: ") == lists


# ---- terminals ------------------------------------------------------------------------------


# (standard streams on a terminal, arguments, handed over)
TERMINAL_CASES = [
    ((1,), ["example.com"], True),
    ((0,), [], True),
    ((0,), ["-f", "-"], True),
    ((0,), ["example.com"], False),  # standard input is not read
    ((2,), ["-f", "big.txt"], True),  # a progress bar
    ((2,), ["--no-progress", "-f", "big.txt"], False),
    ((2,), ["-f", "urls.txt"], False),
]


@pytest.mark.parametrize(("terminal", "arguments", "handed_over"), TERMINAL_CASES,
                         ids=lambda case: repr(case))
def test_terminals_go_to_python(inputs, fake_python, tmp_path, terminal, arguments, handed_over):
    (inputs / "big.txt").write_bytes(b"example.com\n" * 100_000)
    primary, secondary = pty.openpty()
    files = {fd: open(tmp_path / f"fd{fd}", "w+b") for fd in (1, 2) if fd not in terminal}
    try:
        with subprocess.Popen(
            [PROGRAM, *arguments], cwd=inputs,
            env={**ENV, "DOMAINSUFFIX_PYTHON": str(fake_python)},
            stdin=secondary if 0 in terminal else subprocess.DEVNULL,
            stdout=files.get(1, secondary), stderr=files.get(2, secondary),
        ) as program:
            os.close(secondary)
            secondary = -1
            seen = bytearray()
            deadline = time.monotonic() + 60
            while program.poll() is None and time.monotonic() < deadline:
                if select.select([primary], [], [], 0.1)[0]:
                    try:
                        seen += os.read(primary, 65536)
                    except OSError:
                        break
            status = program.wait(timeout=60)
            # What it wrote just before it ended is still in the terminal.
            while select.select([primary], [], [], 0.1)[0]:
                try:
                    chunk = os.read(primary, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
        for file in files.values():
            file.seek(0)
            seen += file.read()
    finally:
        for file in files.values():
            file.close()
        if secondary >= 0:
            os.close(secondary)
        os.close(primary)
    assert (b"handed over: -P -m domainsuffix" in seen) == handed_over
    assert status == (7 if handed_over else 0)


# ---- the interpreter it hands over to --------------------------------------------------------


def fake_interpreters(folder: Path, names: list[str]) -> None:
    folder.mkdir(exist_ok=True)
    for name in names:
        path = folder / name
        path.write_text('#!/bin/sh\necho "$0 $*"\n')
        path.chmod(0o755)


# (names beside the program, names on PATH, DOMAINSUFFIX_PYTHON, the one run or None)
SEARCHES = [
    ([PYTHON_NAME, "python3", "python"], [PYTHON_NAME], None, f"bin/{PYTHON_NAME}"),
    (["python3", "python"], [PYTHON_NAME], None, "bin/python3"),
    (["python"], [PYTHON_NAME, "python3"], None, "bin/python"),
    ([], ["python3", PYTHON_NAME], None, f"path/{PYTHON_NAME}"),
    ([], ["python3", "python"], None, "path/python3"),
    ([], ["python"], None, None),
    ([PYTHON_NAME], [], "{tmp}/chosen/python", "chosen/python"),
    ([PYTHON_NAME], ["my-python"], "my-python", "path/my-python"),
]


@pytest.mark.parametrize(("beside", "on_path", "override", "expected"), SEARCHES,
                         ids=lambda case: repr(case))
def test_the_interpreter_search(tmp_path, beside, on_path, override, expected):
    shutil.copy(PROGRAM, tmp_path / "bin-program")
    fake_interpreters(tmp_path / "bin", beside)
    shutil.move(tmp_path / "bin-program", tmp_path / "bin" / "domainsuffix")
    fake_interpreters(tmp_path / "path", on_path)
    fake_interpreters(tmp_path / "chosen", ["python"])
    env = {name: value for name, value in os.environ.items() if name != "DOMAINSUFFIX_PYTHON"}
    env["PATH"] = str(tmp_path / "path")
    if override is not None:
        env["DOMAINSUFFIX_PYTHON"] = override.format(tmp=tmp_path)
    result = subprocess.run([tmp_path / "bin" / "domainsuffix", "--help", "a b"],
                            capture_output=True, env=env, timeout=60)
    if expected is None:
        assert result.stdout == b""
        assert result.stderr == (
            f"domainsuffix: cannot find Python ({PYTHON_NAME}) beside this program or on PATH "
            "to run this command; set DOMAINSUFFIX_PYTHON to one\n").encode()
        assert result.returncode == 1
        return
    assert result.stdout == f"{tmp_path / expected} -P -m domainsuffix --help a b\n".encode()
    assert (result.stderr, result.returncode) == (b"", 0)


@pytest.mark.parametrize(("chosen", "why"), [
    ("{tmp}/none", "No such file or directory"),
    # Handing over to itself would never end.
    ("{program}", "that is this program, not Python"),
    ("{tmp}/link", "that is this program, not Python"),
])
def test_a_chosen_interpreter_that_cannot_run(tmp_path, chosen, why):
    (tmp_path / "link").symlink_to(PROGRAM)
    chosen = chosen.format(tmp=tmp_path, program=PROGRAM)
    result = subprocess.run([PROGRAM, "--help"], capture_output=True, timeout=60,
                            env={**os.environ, "DOMAINSUFFIX_PYTHON": chosen})
    said = f"domainsuffix: cannot run DOMAINSUFFIX_PYTHON={chosen}: {why}\n"
    assert result.stderr == said.encode()
    assert (result.stdout, result.returncode) == (b"", 1)


def test_a_python_on_path_that_is_this_program_is_passed_over(tmp_path):
    shutil.copy(PROGRAM, tmp_path / "domainsuffix")
    (tmp_path / "path").mkdir()
    (tmp_path / "path" / "python3").symlink_to(tmp_path / "domainsuffix")
    fake_interpreters(tmp_path / "later", ["python3"])
    env = {name: value for name, value in os.environ.items() if name != "DOMAINSUFFIX_PYTHON"}
    env["PATH"] = f"{tmp_path / 'path'}:{tmp_path / 'later'}"
    result = subprocess.run([tmp_path / "domainsuffix", "--help"], capture_output=True, env=env,
                            timeout=60)
    assert result.stdout == f"{tmp_path / 'later' / 'python3'} -P -m domainsuffix --help\n".encode()


def test_a_link_to_the_program_finds_the_interpreter_beside_the_program(tmp_path):
    # /proc/self/exe names the program's own file, wherever the link is.
    (tmp_path / "domainsuffix").symlink_to(PROGRAM)
    env = {name: value for name, value in os.environ.items() if name != "DOMAINSUFFIX_PYTHON"}
    env["PATH"] = str(tmp_path)
    result = subprocess.run([tmp_path / "domainsuffix", "--threads", "0", "x"],
                            capture_output=True, env=env, timeout=60)
    assert result.returncode == 2
    assert result.stderr.endswith(
        b"domainsuffix: error: argument --threads: must be at least 1: '0'\n")


# ---- interrupts -----------------------------------------------------------------------------


def test_an_interrupt_ignored_at_the_start_stays_ignored():
    # As a shell's background job starts: Python then leaves SIGINT ignored, and so does the
    # program.
    with subprocess.Popen(
        [PROGRAM, "--fields", "privatesuffix"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, env=ENV,
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN),
    ) as program:
        assert program.stdin is not None and program.stdout is not None
        program.stdin.write(b"www.example.co.uk\n")
        program.stdin.flush()
        assert program.stdout.readline() == b"example.co.uk\n"
        program.send_signal(signal.SIGINT)
        program.stdin.write(b"shop.example.com\n")
        program.stdin.close()
        assert program.stdout.read() == b"example.com\n"
        assert program.wait(timeout=60) == 0
