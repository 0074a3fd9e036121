"""The command line's input and output: blocks of domains in, text out, and their faults."""

from __future__ import annotations

import errno
import os
import stat
import sys

# typing and collections (for collections.abc) cost start-up time, and only type checkers need
# them here (they take any TYPE_CHECKING as true).
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable, Iterator, Sequence
    from typing import IO, Any

PROG = "domainsuffix"

# Input is read in blocks of at most this many bytes a thread (see read_bytes), and memory
# stays a few times that; each thread answers a piece of the block, and one read call serves
# them all.
BLOCK_BYTES = 1 << 17

# A progress bar is worth drawing only for a file that takes a while to answer.
LONG_INPUT_BYTES = 1 << 20


def read_bytes(threads: int) -> int:
    """The most bytes a block reads. On many threads a smaller block a thread is faster: fewer
    blocks' texts wait in fresh memory, and the first and last blocks, which nothing overlaps,
    are short. On one or two, a block of two threads' bytes keeps the cost of a block small."""
    return BLOCK_BYTES * max(threads, 2)


def warn(message: str) -> None:
    """One line on standard error. Written by file number, unbuffered: nothing is left over to
    fail at exit, and a closed or full standard error loses the message, not the run."""
    try:
        os.write(2, (message + "\n").encode("utf-8", "backslashreplace"))
    except OSError:
        pass


def hold_closed_standard_streams() -> frozenset[int]:
    """The standard file numbers that were closed, each now held open on /dev/null so that no
    file opened later is taken for standard input or output."""
    closed = []
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            closed.append(fd)
    for fd in closed:
        held = os.open(os.devnull, os.O_RDWR)
        if held != fd:
            os.dup2(held, fd)
            os.close(held)
    return frozenset(closed)


class OutputError(Exception):
    """Standard output could not be written; `error` says why."""

    def __init__(self, error: OSError) -> None:
        super().__init__(error)
        self.error = error


class Output:
    """Standard output written by file number: each write goes out whole, or fails as an
    OutputError, and nothing is buffered to be lost or to fail again at exit."""

    def __init__(self, closed: bool) -> None:
        if closed:
            raise OutputError(OSError(errno.EBADF, os.strerror(errno.EBADF)))
        self.interactive = os.isatty(1)

    def write(self, data: bytes) -> None:
        view = memoryview(data)
        try:
            while view:
                view = view[os.write(1, view) :]
        except OSError as error:
            raise OutputError(error) from None


def progress_bar(stream: IO[bytes], name: str, enabled: bool) -> Any:
    """A tqdm bar over the bytes of `stream`, or None when there is to be no bar."""
    if not enabled or sys.stderr is None or not os.isatty(2) or os.isatty(1):
        return None
    try:
        status = os.fstat(stream.fileno())
    except (OSError, ValueError):
        return None
    if not stat.S_ISREG(status.st_mode) or status.st_size < LONG_INPUT_BYTES:
        return None
    try:
        from tqdm import tqdm  # type: ignore[import-untyped, unused-ignore]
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


class Block:
    """Whole lines of one source, undecoded: the native loop splits, checks and answers them."""

    __slots__ = ("data", "whole", "name", "lines_before", "lines")

    def __init__(
        self, data: bytes | memoryview, whole: bool, name: str, lines_before: int
    ) -> None:
        self.data = data
        # An argument: one line as it stands, LF and CR included.
        self.whole = whole
        self.name = name
        self.lines_before = lines_before
        # Set by whoever answers the block, which counts its lines anyway: the reader goes on
        # counting from there.
        self.lines = 0


class Reader:
    """The domains of every source in order; reports and counts what it skips.

    Arguments come as blocks of one line each, and so does each line of an input when `by_line`
    (someone at a terminal wants each answer before the next line is read). Otherwise an
    input's file number goes to `answer_stream(fd, name, progress)`, which reads, answers and
    writes all of it, and raises OSError for a read that failed."""

    def __init__(
        self,
        domains: Sequence[str],
        files: Sequence[str],
        *,
        progress: bool,
        by_line: bool,
        stdin_closed: bool,
    ) -> None:
        self.domains = domains
        self.files = files if files or domains else ["-"]
        self.progress = progress
        self.by_line = by_line
        self.stdin_closed = stdin_closed
        self.failures = 0
        self.bar: Any = None
        self.answer_stream: Callable[[int, str, Callable[[int], object] | None], None] | None = (
            None
        )

    def report(self, message: str) -> None:
        self.failures += 1
        # A message goes on a line of its own, not into the bar's.
        if self.bar is not None:
            self.bar.clear()
        warn(message)
        if self.bar is not None:
            self.bar.refresh()

    def skip(self, where: str, bad_byte: int) -> None:
        self.report(f"{where}: not valid UTF-8 at byte {bad_byte + 1}; skipped")

    def __iter__(self) -> Iterator[Block]:
        arguments = []
        for number, argument in enumerate(self.domains, 1):
            # The interpreter hands over undecodable bytes of argv as lone surrogates.
            try:
                argument.encode("utf-8")
            except UnicodeEncodeError as error:
                self.skip(f"argument {number}", len(argument[: error.start].encode("utf-8")))
                continue
            arguments.append(argument)
        for argument in arguments:
            yield Block(argument.encode("utf-8"), True, "", 0)
        for path in self.files:
            if path == "-":
                yield from self.standard_input()
                continue
            try:
                stream = open(path, "rb")
            except OSError as error:
                self.report(f"{PROG}: cannot open {path}: {error.strerror}")
                continue
            with stream:
                try:
                    yield from self.blocks(stream, path)
                except OSError as error:
                    self.report(f"{PROG}: cannot read {path}: {error.strerror}")

    def standard_input(self) -> Iterator[Block]:
        if self.stdin_closed or sys.stdin is None:
            self.report(f"{PROG}: cannot read standard input: {os.strerror(errno.EBADF)}")
            return
        try:
            yield from self.blocks(sys.stdin.buffer, "<stdin>")
        except OSError as error:
            self.report(f"{PROG}: cannot read standard input: {error.strerror}")

    def blocks(self, stream: IO[bytes], name: str) -> Iterator[Block]:
        if self.by_line or self.answer_stream is None:
            # Output to a terminal, so never a bar.
            for number, raw in enumerate(stream):
                yield Block(raw, False, name, number)
            return
        bar = self.bar = progress_bar(stream, name, self.progress)
        try:
            self.answer_stream(stream.fileno(), name, None if bar is None else bar.update)
        finally:
            if bar is not None:
                bar.close()
                self.bar = None
