"""The command line: public-suffix answers for domains from arguments, files or standard input."""

from __future__ import annotations

import argparse
import importlib
import json
import os
import stat
import sys
from collections.abc import Callable, Iterable, Iterator, Sequence
from functools import partial
from typing import IO, Any

import domainsuffix

PROG = "domainsuffix"

FIELDS = (
    "domain",
    "publicsuffix",
    "privatesuffix",
    "is_public",
    "is_private",
    "subdomain",
    "privateparts",
    "section",
    "rule",
)
DEFAULT_FIELDS = ("domain", "publicsuffix", "privatesuffix")

EXIT_OK = 0
EXIT_FAILED = 1  # a line skipped, a file unreadable, output cut short
EXIT_INTERRUPTED = 130

# The largest depth the module takes; every greater one answers None just as it does.
MAX_DEPTH = 2**64 - 1

OUTPUT_BUFFER_BYTES = 1 << 16

# A progress bar is worth drawing only for a file that takes a while to answer.
LONG_INPUT_BYTES = 1 << 20
# Bytes read are handed to the bar in batches; tqdm redraws at most ten times a second anyway.
PROGRESS_EVERY_LINES = 4096

DESCRIPTION = """\
Answer Public Suffix List questions for each domain: its public suffix, its private
(registrable) suffix and the rest, one output line per domain."""

EPILOG = """\
input:
  Domains are the DOMAIN arguments, then the lines of each -f FILE in the order given;
  "-f -" reads standard input. With neither, standard input is read. A line ends at LF
  or CRLF, and only that ending is removed: spaces and other characters stay part of the
  domain. An empty line, like any domain that cannot be read as a name, is answered with
  empty fields. A line that is not valid UTF-8 (encoded surrogates included) is
  reported on standard error as FILE:LINE, an argument as "argument N", and skipped.
  To give a domain that starts with "-", put "--" before it.

output:
  One line per domain. TSV by default: fields in --fields order, separated by a tab;
  no answer (None) is an empty field, true/false for the yes-or-no fields; a backslash,
  tab, LF and CR in a value are written \\\\, \\t, \\n and \\r, and other control
  characters as \\xNN (or \\uNNNN for U+2028 and U+2029). privateparts is its parts
  separated by one space, a space inside a part written \\x20. With --json, one JSON
  object per line, keys in --fields order, null for no answer and privateparts as an
  array of strings.

fields:
  domain         the domain as read
  publicsuffix   its public suffix
  privatesuffix  its private suffix: the public suffix and one label more
  is_public      whether the whole domain is a public suffix
  is_private     whether the domain is or lies below a private suffix
  subdomain      the private suffix and --depth labels more
  privateparts   the labels before the private suffix, then the private suffix
  section        the list section of the deciding rule: icann or private
  rule           the kind of the deciding rule: rule, wildcard, exception, or default
                 for an unlisted top-level label taken as public

  --keep-case applies to the text fields publicsuffix, privatesuffix, subdomain and
  privateparts; the other fields do not depend on it.

exit status:
  0 every domain was answered; 1 a line was skipped, a file could not be read or the
  output was closed early (as by head); 2 usage error."""


def parse_fields(text: str) -> tuple[str, ...]:
    names = tuple(name.strip() for name in text.split(","))
    for name in names:
        if name not in FIELDS:
            raise argparse.ArgumentTypeError(
                f"unknown field {name!r} (choose from {', '.join(FIELDS)})"
            )
    repeated = sorted({name for name in names if names.count(name) > 1})
    if repeated:
        raise argparse.ArgumentTypeError(f"field {repeated[0]!r} given twice")
    return names


def parse_depth(text: str) -> int:
    try:
        depth = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if depth < 0:
        raise argparse.ArgumentTypeError(f"must not be negative: {text!r}")
    return min(depth, MAX_DEPTH)


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG,
        description=DESCRIPTION,
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("domains", nargs="*", metavar="DOMAIN", help="a domain to answer")
    parser.add_argument(
        "-f",
        "--file",
        action="append",
        default=[],
        dest="files",
        metavar="FILE",
        help="read domains from FILE, one per line; - is standard input (repeatable)",
    )
    parser.add_argument(
        "--fields",
        type=parse_fields,
        default=DEFAULT_FIELDS,
        metavar="LIST",
        help=f"comma-separated fields to write (default: {','.join(DEFAULT_FIELDS)})",
    )
    parser.add_argument(
        "--depth",
        type=parse_depth,
        default=None,
        metavar="N",
        help="labels beyond the private suffix for the subdomain field (default: 0)",
    )
    layout = parser.add_mutually_exclusive_group()
    layout.add_argument("--json", action="store_true", help="write JSON Lines instead of TSV")
    layout.add_argument(
        "--header", action="store_true", help="start TSV output with the field names"
    )
    parser.add_argument(
        "--icann-only", action="store_true", help="ignore the private section of the list"
    )
    parser.add_argument(
        "--no-accept-unknown",
        dest="accept_unknown",
        action="store_false",
        help="give no answer for an unlisted top-level label instead of taking it as public",
    )
    parser.add_argument(
        "--keep-case",
        action="store_true",
        help="cut text answers from the domain as written instead of lowered",
    )
    parser.add_argument(
        "--no-progress",
        dest="progress",
        action="store_false",
        help="never draw a progress bar (one is drawn on standard error for a file of 1 MiB or "
        "more when standard error is a terminal, standard output is not, and tqdm is installed)",
    )
    parser.add_argument(
        "--info",
        action="store_true",
        help="describe the list and Unicode data compiled into this build, then exit "
        "(with --json as one JSON object)",
    )
    return parser


# ---- answers ------------------------------------------------------------------------------


def bound(function: Callable[..., Any], **switches: bool) -> Callable[..., Any]:
    """`function` with the switches that differ from its defaults; a call without keywords is
    the cheaper one."""
    defaults = {"accept_unknown": True, "icann_only": False, "keep_case": False}
    changed = {name: value for name, value in switches.items() if value != defaults[name]}
    return partial(function, **changed) if changed else function


def answerer(
    fields: Sequence[str], *, depth: int, accept_unknown: bool, icann_only: bool, keep_case: bool
) -> Callable[[str], list[Any]]:
    """A function from a domain to its values for `fields`, in order."""
    switches = {"accept_unknown": accept_unknown, "icann_only": icann_only}
    text_switches = {**switches, "keep_case": keep_case}
    subdomain = bound(domainsuffix.subdomain, **text_switches)
    by_name: dict[str, Callable[[str], Any]] = {
        "publicsuffix": bound(domainsuffix.publicsuffix, **text_switches),
        "privatesuffix": bound(domainsuffix.privatesuffix, **text_switches),
        "is_public": bound(domainsuffix.is_public, **switches),
        "is_private": bound(domainsuffix.is_private, **switches),
        "subdomain": lambda domain: subdomain(domain, depth),
        "privateparts": bound(domainsuffix.privateparts, **text_switches),
    }
    calls = [by_name.get(name) for name in fields]
    if "section" not in fields and "rule" not in fields:

        def answer(domain: str) -> list[Any]:
            return [domain if call is None else call(domain) for call in calls]

        return answer

    explain = bound(domainsuffix.explain, **switches)
    # Values of a domain: the domain itself (0), then the explanation's fields.
    explained = domainsuffix.Explanation._fields
    position = {"section": 1 + explained.index("section"), "rule": 1 + explained.index("kind")}
    plan = [(call, position.get(name, 0)) for name, call in zip(fields, calls)]

    def answer_explained(domain: str) -> list[Any]:
        # One explanation serves both fields.
        values = (domain, *explain(domain))
        return [values[at] if call is None else call(domain) for call, at in plan]

    return answer_explained


# ---- output -------------------------------------------------------------------------------


def tsv_escapes() -> dict[int, str]:
    table = {code: f"\\x{code:02x}" for code in [*range(0x20), 0x7F, *range(0x80, 0xA0)]}
    table.update({ord("\\"): "\\\\", ord("\t"): "\\t", ord("\n"): "\\n", ord("\r"): "\\r"})
    # Line separators to str.splitlines and many editors.
    table.update({0x2028: "\\u2028", 0x2029: "\\u2029"})
    return table


TSV_ESCAPES = tsv_escapes()
# The parts are separated by spaces, so a space inside a part is escaped too.
TSV_PART_ESCAPES = {**TSV_ESCAPES, ord(" "): "\\x20"}


def tsv_text(text: str, escapes: dict[int, str]) -> str:
    # Every character that is escaped is either a backslash or not printable, and most
    # values hold neither: those skip the slower translate.
    if text.isprintable() and "\\" not in text and (escapes is TSV_ESCAPES or " " not in text):
        return text
    return text.translate(escapes)


def tsv_value(value: Any) -> str:
    if value.__class__ is str:
        return tsv_text(value, TSV_ESCAPES)
    if value is None:
        return ""
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, tuple):
        return " ".join([tsv_text(part, TSV_PART_ESCAPES) for part in value])
    return tsv_text(str(value), TSV_ESCAPES)


def tsv_line(row: list[Any]) -> str:
    return "\t".join([tsv_value(value) for value in row]) + "\n"


def json_line_writer(fields: Sequence[str]) -> Callable[[list[Any]], str]:
    def json_line(row: list[Any]) -> str:
        return json.dumps(dict(zip(fields, row)), ensure_ascii=False) + "\n"

    return json_line


# ---- input --------------------------------------------------------------------------------


def progress_bar(stream: IO[bytes], name: str, enabled: bool) -> Any:
    """A tqdm bar over the bytes of `stream`, or None when there is to be no bar."""
    if not enabled or not sys.stderr.isatty() or sys.stdout.isatty():
        return None
    try:
        status = os.fstat(stream.fileno())
    except (OSError, ValueError):
        return None
    if not stat.S_ISREG(status.st_mode) or status.st_size < LONG_INPUT_BYTES:
        return None
    try:
        tqdm = importlib.import_module("tqdm").tqdm
    except ImportError:
        return None
    return tqdm(
        total=status.st_size,
        desc=os.path.basename(name),
        unit="B",
        unit_scale=True,
        unit_divisor=1024,
        leave=False,
        file=sys.stderr,
        dynamic_ncols=True,
    )


class Reader:
    """The domains of every source in order, as text; reports and counts what it skips."""

    def __init__(self, domains: Sequence[str], files: Sequence[str], progress: bool) -> None:
        self.domains = domains
        self.files = files if files or domains else ["-"]
        self.progress = progress
        self.failures = 0
        self.bar: Any = None

    def report(self, message: str) -> None:
        self.failures += 1
        # A message goes on a line of its own, not into the bar's.
        if self.bar is not None:
            self.bar.clear()
        sys.stderr.write(message + "\n")
        sys.stderr.flush()
        if self.bar is not None:
            self.bar.refresh()

    def skip(self, where: str, bad_byte: int) -> None:
        self.report(f"{where}: not valid UTF-8 at byte {bad_byte + 1}; skipped")

    def __iter__(self) -> Iterator[str]:
        for number, argument in enumerate(self.domains, 1):
            # The interpreter hands over undecodable bytes of argv as lone surrogates.
            try:
                argument.encode("utf-8")
            except UnicodeEncodeError as error:
                self.skip(f"argument {number}", len(argument[: error.start].encode("utf-8")))
                continue
            yield argument
        for path in self.files:
            if path == "-":
                yield from self.lines(sys.stdin.buffer, "<stdin>")
                continue
            try:
                stream = open(path, "rb")
            except OSError as error:
                self.report(f"{PROG}: cannot open {path}: {error.strerror}")
                continue
            with stream:
                try:
                    yield from self.lines(stream, path)
                except OSError as error:
                    self.report(f"{PROG}: cannot read {path}: {error.strerror}")

    def lines(self, stream: IO[bytes], name: str) -> Iterator[str]:
        bar = self.bar = progress_bar(stream, name, self.progress)
        try:
            for number, raw in enumerate(stream, 1):
                # The line ending goes, LF or CRLF, and nothing else.
                if raw[-1:] == b"\n":
                    raw = raw[:-2] if raw[-2:-1] == b"\r" else raw[:-1]
                try:
                    text = raw.decode("utf-8")
                except UnicodeDecodeError as error:
                    self.skip(f"{name}:{number}", error.start)
                    continue
                yield text
                if bar is not None and number % PROGRESS_EVERY_LINES == 0:
                    bar.update(stream.tell() - bar.n)
        finally:
            if bar is not None:
                bar.close()
                self.bar = None


# ---- build information ----------------------------------------------------------------------


def build_info() -> dict[str, Any]:
    from domainsuffix import _build_info as info

    return {
        "list_file": info.LIST_FILE,
        "list_version": info.LIST_VERSION,
        "list_checksum": info.LIST_CHECKSUM,
        "rules": info.RULES,
        "nodes": info.NODES,
        "edges": info.EDGES,
        "label_bytes": info.LABEL_BYTES,
        "table_bytes": info.TABLE_BYTES,
        "unicode_version": info.UNICODE_VERSION,
    }


def info_text(info: dict[str, Any]) -> str:
    def rules(section: str) -> str:
        counts = info["rules"][section]
        return ", ".join(f"{counts[kind]:,} {kind}" for kind in ("plain", "wildcard", "exception"))

    lines = [
        ("list", info["list_file"]),
        ("list version", info["list_version"] or "(none in the list)"),
        ("list checksum", info["list_checksum"]),
        ("ICANN rules", rules("icann")),
        ("private rules", rules("private")),
        ("table", f"{info['nodes']:,} nodes, {info['edges']:,} edges"),
        ("label bytes", f"{info['label_bytes']:,}"),
        ("table size", f"{info['table_bytes']:,} bytes"),
        ("Unicode", info["unicode_version"]),
    ]
    return "".join(f"{name + ':':<15}{value}\n" for name, value in lines)


def show_info(as_json: bool) -> int:
    try:
        info = build_info()
    except ImportError:
        sys.stderr.write(f"{PROG}: this installation has no build information\n")
        return EXIT_FAILED
    if info["list_checksum"] != domainsuffix.LIST_CHECKSUM:
        # A module from another build than the extension's would describe another list.
        sys.stderr.write(
            f"{PROG}: the build information is of list {info['list_checksum']}, "
            f"but the module holds list {domainsuffix.LIST_CHECKSUM}\n"
        )
        return EXIT_FAILED
    text = json.dumps(info, ensure_ascii=False) + "\n" if as_json else info_text(info)
    sys.stdout.buffer.write(text.encode("utf-8"))
    sys.stdout.buffer.flush()
    return EXIT_OK


# ---- the run ------------------------------------------------------------------------------


def write_answers(
    header: str | None,
    domains: Iterable[str],
    answer: Callable[[str], list[Any]],
    line: Callable[[list[Any]], str],
) -> None:
    # A buffer of our own: sys.stdout.buffer has none under python -u or PYTHONUNBUFFERED.
    out = open(sys.stdout.fileno(), "wb", buffering=OUTPUT_BUFFER_BYTES, closefd=False)
    # Someone reading a terminal wants each answer as it comes; a pipe or file wants
    # throughput.
    interactive = out.isatty()
    if header is not None:
        out.write(header.encode("utf-8"))
    for domain in domains:
        out.write(line(answer(domain)).encode("utf-8"))
        if interactive:
            out.flush()
    out.flush()


def run(arguments: argparse.Namespace) -> int:
    if arguments.info:
        return show_info(arguments.json)
    fields: tuple[str, ...] = arguments.fields
    answer = answerer(
        fields,
        depth=0 if arguments.depth is None else arguments.depth,
        accept_unknown=arguments.accept_unknown,
        icann_only=arguments.icann_only,
        keep_case=arguments.keep_case,
    )
    line = json_line_writer(fields) if arguments.json else tsv_line
    reader = Reader(arguments.domains, arguments.files, arguments.progress)
    header = "\t".join(fields) + "\n" if arguments.header else None
    write_answers(header, reader, answer, line)
    return EXIT_FAILED if reader.failures else EXIT_OK


def check_usage(parser: argparse.ArgumentParser, arguments: argparse.Namespace) -> None:
    if arguments.info and (arguments.domains or arguments.files):
        parser.error("--info takes no domains or files")
    if arguments.depth is not None and "subdomain" not in arguments.fields:
        parser.error("--depth needs the subdomain field in --fields")


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    arguments = parser.parse_args(argv)
    check_usage(parser, arguments)
    try:
        return run(arguments)
    except BrokenPipeError:
        # The reader has gone (`| head`). Python would report the failed flush of the
        # buffered rest at exit; point standard output at /dev/null so that nothing is left
        # to fail.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return EXIT_FAILED
    except KeyboardInterrupt:
        return EXIT_INTERRUPTED
