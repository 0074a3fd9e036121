"""The command line: public-suffix answers for domains from arguments, files or standard input."""

from __future__ import annotations

import os
import stat
import sys

from domainsuffix._lines import answer as answer_lines
from domainsuffix._lines import answer_file
from domainsuffix._cli_io import (
    PROG,
    Output,
    OutputError,
    Reader,
    hold_closed_standard_streams,
    read_bytes,
    warn,
)

# typing costs start-up time; type checkers take this as true. argparse is loaded only for
# --help, --info, a usage error or an option written in a form the quick reading leaves to it.
TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse
    from collections.abc import Sequence
    from typing import IO, Any

FIELDS = (
    "domain",
    "host",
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
EXIT_FAILED = 1  # a line skipped, a file unreadable, output cut short or not written
EXIT_INTERRUPTED = 130

# The largest depth the module takes; every greater one answers None just as it does.
MAX_DEPTH = 2**64 - 1

# The options that only shape answers, which --info would ignore: (destination, option).
ANSWER_OPTIONS = (
    ("fields", "--fields"),
    ("depth", "--depth"),
    ("header", "--header"),
    ("icann_only", "--icann-only"),
    ("accept_unknown", "--no-accept-unknown"),
    ("keep_case", "--keep-case"),
    ("url", "--url"),
    ("threads", "--threads"),
)

TERMINAL_HINT = (
    f"{PROG}: reading domains from the terminal, one per line; Ctrl-D ends (--help for more)"
)

DESCRIPTION = """\
Answer Public Suffix List questions for each domain: its public suffix, its private
(registrable) suffix and the rest, one output line per domain."""

EPILOG = """\
input:
  Domains are the DOMAIN arguments, before or after options, then the lines of each
  -f FILE in the order given; "-f -" reads standard input. With neither, standard input
  is read (from a terminal, after a hint on standard error). A line ends at LF
  or CRLF, and only that ending is removed: spaces and other characters stay part of the
  domain. An empty line, like any domain that cannot be read as a name, is answered with
  empty fields. A line that is not valid UTF-8 (encoded surrogates included) is
  reported on standard error as FILE:LINE, an argument as "argument N", and skipped.
  To give a domain that starts with "-", put "--" before it. With --url each line is a
  URL or host[:port][/path], and the answers are of its host; a line whose host is an IP
  address, or that has none, is answered with empty fields.

output:
  One line per domain. TSV by default: fields in --fields order, separated by a tab;
  no answer (None) is an empty field, true/false for the yes-or-no fields; a backslash,
  tab, LF and CR in a value are written \\\\, \\t, \\n and \\r, and other control
  characters as \\xNN (or \\uNNNN for U+2028 and U+2029). privateparts is its parts
  separated by one space, a space inside a part written \\x20. With --json, one JSON
  object per line, keys in --fields order, null for no answer and privateparts as an
  array of strings; U+2028, U+2029 and U+0085 are written \\u2028, \\u2029 and \\u0085.

fields:
  domain         the domain as read (with --url, the whole line)
  host           with --url, the host taken from the line; without, the domain as read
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
  0 every domain was answered; 1 a line was skipped, an input or the --list file could
  not be read (or holds no list), the output could not be written (each said on
  standard error) or was closed early (as by head); 2 usage error.

list:
  The built-in list, or with --list FILE the list in FILE, read as the build reads its
  own; --extra RULE adds rules to its private section. --info describes the list in
  use."""


class BadValue(Exception):
    """An option's value that cannot be taken; the message says why."""


def parse_fields(text: str) -> tuple[str, ...]:
    names = tuple(name.strip() for name in text.split(","))
    for name in names:
        if name not in FIELDS:
            raise BadValue(f"unknown field {name!r} (choose from {', '.join(FIELDS)})")
    repeated = sorted({name for name in names if names.count(name) > 1})
    if repeated:
        raise BadValue(f"field {repeated[0]!r} given twice")
    return names


def whole_number(text: str) -> int:
    try:
        return int(text, 10)
    except ValueError:
        raise BadValue(f"not a whole number: {text!r}") from None


def parse_threads(text: str) -> int:
    threads = whole_number(text)
    if threads < 1:
        raise BadValue(f"must be at least 1: {text!r}")
    return threads


def parse_depth(text: str) -> int:
    depth = whole_number(text)
    if depth < 0:
        raise BadValue(f"must not be negative: {text!r}")
    return min(depth, MAX_DEPTH)


def argparse_type(parse: Any) -> Any:
    """`parse` as argparse takes a type: a bad value raises its ArgumentTypeError."""
    import argparse

    def convert(text: str) -> Any:
        try:
            return parse(text)
        except BadValue as problem:
            raise argparse.ArgumentTypeError(str(problem)) from None

    convert.__name__ = parse.__name__
    return convert


def build_parser(closed: frozenset[int] = frozenset()) -> argparse.ArgumentParser:
    import argparse

    class Parser(argparse.ArgumentParser):
        """Writes --help as the answers are written, so that a fault in writing it is
        reported."""

        def print_help(self, file: IO[str] | None = None) -> None:
            if file is not None:
                super().print_help(file)
                return
            Output(closed=1 in closed).write(self.format_help().encode("utf-8"))

    parser = Parser(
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
        type=argparse_type(parse_fields),
        default=None,
        metavar="LIST",
        help=f"comma-separated fields to write (default: {','.join(DEFAULT_FIELDS)})",
    )
    parser.add_argument(
        "--depth",
        type=argparse_type(parse_depth),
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
        "--url",
        action="store_true",
        help="read each input as a URL (or host[:port][/path]) and answer for its host",
    )
    parser.add_argument(
        "--threads",
        type=argparse_type(parse_threads),
        default=None,
        metavar="N",
        help="answer on N threads, output in input order (default: every CPU this process may "
        "use; 1 when writing to a terminal)",
    )
    parser.add_argument(
        "--no-progress",
        dest="progress",
        action="store_false",
        help="never draw a progress bar (one is drawn on standard error for a file of 1 MiB or "
        "more when standard error is a terminal, standard output is not, and tqdm is installed)",
    )
    parser.add_argument(
        "--list",
        dest="list_file",
        metavar="FILE",
        help="answer from the suffix list in FILE instead of the built-in one",
    )
    parser.add_argument(
        "--extra",
        action="append",
        default=[],
        metavar="RULE",
        help="add RULE, in the list's syntax, to the private section of the list (repeatable)",
    )
    parser.add_argument(
        "--info",
        action="store_true",
        help="describe the list in use and the Unicode data of this build, then exit "
        "(with --json as one JSON object)",
    )
    return parser


# ---- the list ---------------------------------------------------------------------------------


class ListError(Exception):
    """The list of --list and --extra cannot be made; the message says why."""


def load_list(arguments: argparse.Namespace | Arguments) -> Any:
    """The SuffixList of --list and --extra, or None for the built-in list."""
    if arguments.list_file is None and not arguments.extra:
        return None
    from domainsuffix import BUILTIN, SuffixList

    try:
        if arguments.list_file is None:
            return BUILTIN.extended(arguments.extra)
        return SuffixList.from_file(arguments.list_file, extra=arguments.extra)
    except OSError as error:
        raise ListError(f"cannot read {arguments.list_file}: {error.strerror}") from None
    except ValueError as error:
        message = str(error)
        if message.startswith("extra["):
            # "extra[N]: why" names the rule as it was given.
            index, _, why = message[len("extra[") :].partition("]: ")
            raise ListError(f"--extra {arguments.extra[int(index)]!r}: {why}") from None
        raise ListError(message) from None


# ---- build information ----------------------------------------------------------------------


def build_info(suffixes: Any = None, list_file: str | None = None) -> dict[str, Any]:
    """The figures of the list in use: the built-in one (suffixes None), or `suffixes`, read
    from `list_file` (None: the built-in list's rules with extra ones)."""
    from domainsuffix import _build_info as info

    built_in = {
        "list_file": info.LIST_FILE,
        # The list's own version line, else the upstream date the build states.
        "list_version": info.LIST_VERSION or info.LIST_DATE,
        "list_commit": info.LIST_COMMIT,
        "list_checksum": info.LIST_CHECKSUM,
        "extra_rules": [],
        "rules": info.RULES,
        "nodes": info.NODES,
        "edges": info.EDGES,
        "label_bytes": info.LABEL_BYTES,
        "table_bytes": info.TABLE_BYTES,
    }
    if suffixes is None:
        figures = built_in
    else:
        figures = {
            "list_file": list_file if list_file is not None else f"{info.LIST_FILE} (built in)",
            "list_version": suffixes.version,
            "list_commit": suffixes.commit,
            "list_checksum": suffixes.checksum,
            "extra_rules": list(suffixes.extra),
            "rules": suffixes.rules,
            "nodes": suffixes.nodes,
            "edges": suffixes.edges,
            "label_bytes": suffixes.label_bytes,
            "table_bytes": suffixes.table_bytes,
        }
    from domainsuffix._extras import _cpu_path

    return {**figures, "unicode_version": info.UNICODE_VERSION, "cpu_path": _cpu_path()}


def info_text(info: dict[str, Any]) -> str:
    def rules(section: str) -> str:
        counts = info["rules"][section]
        return ", ".join(f"{counts[kind]:,} {kind}" for kind in ("plain", "wildcard", "exception"))

    lines = [
        ("list", info["list_file"]),
        ("list version", info["list_version"] or "(none in the list)"),
        ("list commit", info["list_commit"] or "(none in the list)"),
        ("list checksum", info["list_checksum"]),
        *([("extra rules", " ".join(info["extra_rules"]))] if info["extra_rules"] else []),
        ("ICANN rules", rules("icann")),
        ("private rules", rules("private")),
        ("table", f"{info['nodes']:,} nodes, {info['edges']:,} edges"),
        ("label bytes", f"{info['label_bytes']:,}"),
        ("table size", f"{info['table_bytes']:,} bytes"),
        ("Unicode", info["unicode_version"]),
        ("CPU path", info["cpu_path"]),
    ]
    return "".join(f"{name + ':':<15}{value}\n" for name, value in lines)


def show_info(as_json: bool, output: Output, suffixes: Any, list_file: str | None) -> int:
    try:
        info = build_info(suffixes, list_file)
        from domainsuffix import _build_info
    except ImportError:
        warn(f"{PROG}: this installation has no build information")
        return EXIT_FAILED
    from domainsuffix import LIST_CHECKSUM

    if _build_info.LIST_CHECKSUM != LIST_CHECKSUM:
        # A module from another build than the extension's would describe another list.
        warn(
            f"{PROG}: the build information is of list {_build_info.LIST_CHECKSUM}, "
            f"but the module holds list {LIST_CHECKSUM}"
        )
        return EXIT_FAILED
    import json

    text = json.dumps(info, ensure_ascii=False) + "\n" if as_json else info_text(info)
    output.write(text.encode("utf-8"))
    return EXIT_OK


# ---- the run ------------------------------------------------------------------------------


def default_threads() -> int:
    # The column functions' reading; where it fails, every CPU of the machine.
    from domainsuffix import _lines

    return _lines.cpu_count() or os.cpu_count() or 1


def run(arguments: argparse.Namespace | Arguments, closed: frozenset[int]) -> int:
    output = Output(closed=1 in closed)
    try:
        suffixes = load_list(arguments)
    except ListError as failure:
        warn(f"{PROG}: {failure}")
        return EXIT_FAILED
    if arguments.info:
        return show_info(arguments.json, output, suffixes, arguments.list_file)
    fields: tuple[str, ...] = arguments.fields or DEFAULT_FIELDS
    # Someone reading a terminal wants each answer as it comes; a pipe or file wants
    # throughput.
    by_line = output.interactive
    threads = arguments.threads or (1 if by_line else default_threads())
    settings = (
        tuple(FIELDS.index(name) for name in fields),
        arguments.json,
        0 if arguments.depth is None else arguments.depth,
        arguments.accept_unknown,
        arguments.icann_only,
        arguments.keep_case,
        arguments.url,
        threads,
        suffixes,
    )
    reader = Reader(
        arguments.domains,
        arguments.files,
        progress=arguments.progress,
        by_line=by_line,
        stdin_closed=0 in closed,
    )
    if not by_line:
        block_bytes = read_bytes(threads)

        def answer_stream(fd: int, name: str, progress: Any) -> None:
            # The whole input in the module: read, answered on the threads and written in
            # order, each bad line reported after the output before its block.
            def report(line: int, byte: int) -> None:
                reader.skip(f"{name}:{line + 1}", byte)

            # A file's next block can be read while one is answered; a pipe's writer may
            # wait for the answers before it sends more.
            read_ahead = stat.S_ISREG(os.fstat(fd).st_mode)
            _, read_error, write_error = answer_file(
                fd, read_ahead, 1, block_bytes, report, progress, *settings
            )
            if write_error:
                raise OutputError(OSError(write_error, os.strerror(write_error)))
            if read_error:
                raise OSError(read_error, os.strerror(read_error))

        reader.answer_stream = answer_stream
    if not arguments.domains and not arguments.files and 0 not in closed and os.isatty(0):
        warn(TERMINAL_HINT)
    if arguments.header:
        output.write(("\t".join(fields) + "\n").encode("utf-8"))
    # Arguments, and each line read from a terminal, come as blocks of one line.
    for block in reader:
        texts, block.lines, bad_lines = answer_lines(block.data, block.whole, *settings)
        for line, byte in bad_lines:
            reader.skip(f"{block.name}:{block.lines_before + line + 1}", byte)
        for text in texts:
            output.write(text)
    return EXIT_FAILED if reader.failures else EXIT_OK


# ---- the arguments -----------------------------------------------------------------------


class Arguments:
    """The arguments as the parser would give them, for the run: its destinations and
    defaults."""

    def __init__(self) -> None:
        self.domains: list[str] = []
        self.files: list[str] = []
        self.fields: tuple[str, ...] | None = None
        self.depth: int | None = None
        self.json = False
        self.header = False
        self.icann_only = False
        self.accept_unknown = True
        self.keep_case = False
        self.url = False
        self.threads: int | None = None
        self.progress = True
        self.list_file: str | None = None
        self.extra: list[str] = []
        self.info = False


# The options the quick reading takes: the switches as whole words, (destination, value
# stored); the options with a value from the next word or after "=", (destination, a parse of
# the value or None to keep its text, whether it is appended to a list).
QUICK_SWITCHES = {
    "--json": ("json", True),
    "--header": ("header", True),
    "--icann-only": ("icann_only", True),
    "--no-accept-unknown": ("accept_unknown", False),
    "--keep-case": ("keep_case", True),
    "--url": ("url", True),
    "--no-progress": ("progress", False),
}
QUICK_VALUES: dict[str, tuple[str, Any, bool]] = {
    "-f": ("files", None, True),
    "--file": ("files", None, True),
    "--fields": ("fields", parse_fields, False),
    "--depth": ("depth", parse_depth, False),
    "--threads": ("threads", parse_threads, False),
    "--list": ("list_file", None, False),
    "--extra": ("extra", None, True),
}


def quick_arguments(words: Sequence[str]) -> Arguments | None:
    """The arguments of a usual command line without argparse, whose import and set-up cost
    as long as answering a few hundred thousand lines; None for anything it leaves to
    argparse: --help, --info, a usage error, an abbreviated option, "-" as a domain, any word
    it is unsure of. What it takes, argparse would read alike."""
    arguments = Arguments()
    at = 0
    while at < len(words):
        word = words[at]
        at += 1
        if not word.startswith("-"):
            arguments.domains.append(word)
            continue
        if word in QUICK_SWITCHES:
            name, stored = QUICK_SWITCHES[word]
            setattr(arguments, name, stored)
            continue
        option, equals, text = word.partition("=")
        if not (equals and option.startswith("--")):
            if word not in QUICK_VALUES or at == len(words):
                return None
            option, text = word, words[at]
            at += 1
            # argparse takes "-" for a value, but a word like an option is not one.
            if text.startswith("-") and text != "-":
                return None
        if option not in QUICK_VALUES:
            return None
        name, parse, appended = QUICK_VALUES[option]
        try:
            value = text if parse is None else parse(text)
        except BadValue:
            return None
        if appended:
            getattr(arguments, name).append(value)
        else:
            setattr(arguments, name, value)
    if arguments.json and arguments.header:
        return None
    if arguments.depth is not None and "subdomain" not in (arguments.fields or DEFAULT_FIELDS):
        return None
    return arguments


def split_words(argv: Sequence[str] | None) -> tuple[list[str], list[str]]:
    """The words before the first "--", and the domains after it."""
    words = list(sys.argv[1:] if argv is None else argv)
    if "--" in words:
        at = words.index("--")
        return words[:at], words[at + 1 :]
    return words, []


def parse_arguments(parser: argparse.ArgumentParser, argv: Sequence[str] | None) -> Any:
    """The arguments, with domains allowed before and after options."""
    # Everything after the first "--" is a domain; split off here, since the intermixed parse
    # of Python 3.11 refuses a domain after "--" that starts with "-".
    words, rest = split_words(argv)
    arguments = parser.parse_intermixed_args(words)
    arguments.domains = [*arguments.domains, *rest]
    return arguments


def check_usage(parser: argparse.ArgumentParser, arguments: Any) -> None:
    if arguments.info:
        if arguments.domains or arguments.files:
            parser.error("--info takes no domains or files")
        for name, option in ANSWER_OPTIONS:
            if getattr(arguments, name) != parser.get_default(name):
                parser.error(f"--info takes no {option}")
    if arguments.depth is not None and "subdomain" not in (arguments.fields or DEFAULT_FIELDS):
        parser.error("--depth needs the subdomain field in --fields")


def main(argv: Sequence[str] | None = None) -> int:
    status = answer_command_line(argv)
    if argv is None and getattr(sys.modules.get("__main__"), "main", None) is main:
        exit_at_once(status)
    return status


def exit_at_once(status: int) -> None:
    """Ends the process now when this is its program (`domainsuffix`, `python -m domainsuffix`):
    every answer and message is written by file number already, so the interpreter's
    finalisation, which would free each object and module one by one, has nothing left to do
    for the run. Anything that the standard streams still buffer is flushed first; if that
    fails, the interpreter's own exit reports it as it always has."""
    try:
        for stream in (sys.stdout, sys.stderr):
            if stream is not None:
                stream.flush()
    except (OSError, ValueError):
        return
    os._exit(status)


def answer_command_line(argv: Sequence[str] | None) -> int:
    closed = hold_closed_standard_streams()
    words, rest = split_words(argv)
    quick = quick_arguments(words)
    try:
        if quick is not None:
            quick.domains += rest
            return run(quick, closed)
        parser = build_parser(closed)
        arguments = parse_arguments(parser, argv)
        check_usage(parser, arguments)
        return run(arguments, closed)
    except OutputError as failure:
        # A closed pipe means the reader has gone (`| head`): nothing to say.
        if not isinstance(failure.error, BrokenPipeError):
            warn(f"{PROG}: cannot write standard output: {failure.error.strerror}")
        return EXIT_FAILED
    except KeyboardInterrupt:
        return EXIT_INTERRUPTED
    except MemoryError:
        warn(f"{PROG}: out of memory")
        return EXIT_FAILED
