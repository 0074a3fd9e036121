"""The command line's input and output: blocks of domains in, text out, and their faults."""

from __future__ import annotations

import errno
import importlib
import os
import stat
import sys
from collections.abc import Callable, Iterator, Sequence

# typing costs start-up time, and only type checkers need it here (they take any
# TYPE_CHECKING as true).
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import IO, Any

PROG = "domainsuffix"

# Input is read in blocks of at most this many bytes a thread (see read_bytes), and memory
# stays a few times that; each thread answers a piece of the block, and one read call, written
# once, serves them all.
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


class Writer:
    """Writes blocks' texts in order on a thread of its own, so that the next block is read and
    answered meanwhile. At most `depth` blocks wait, so memory stays a few blocks. The first
    fault ends the writing; it is raised as an OutputError at the next write or at close."""

    def __init__(self, output: Output, depth: int = 2) -> None:
        import queue
        import threading

        self.output = output
        self.waiting: queue.Queue[Sequence[Any] | None] = queue.Queue(maxsize=depth)
        self.failure: OutputError | None = None
        # A daemon: an interrupted run exits without waiting for texts nobody needs now.
        self.thread: threading.Thread | None = threading.Thread(
            target=self.run, name="domainsuffix writer", daemon=True
        )
        try:
            self.thread.start()
        except RuntimeError:
            # No thread to be had (a memory limit): the texts are written as they come.
            self.thread = None

    def run(self) -> None:
        while True:
            texts = self.waiting.get()
            try:
                if texts is None:
                    return
                if self.failure is None:
                    for text in texts:
                        self.output.write(text)
            except OutputError as failure:
                self.failure = failure
            finally:
                # Let go of the texts as soon as they are written, not when the next block
                # comes: they go back to the module's pool for the block after the next, which
                # then needs no fresh memory.
                texts = None
                self.waiting.task_done()

    def write(self, texts: Sequence[Any]) -> None:
        if self.failure is not None:
            raise self.failure
        if self.thread is None:
            for text in texts:
                self.output.write(text)
        elif texts:
            self.waiting.put(texts)

    def drain(self) -> None:
        """Waits until everything given is written (or has failed)."""
        if self.thread is not None:
            self.waiting.join()
        if self.failure is not None:
            raise self.failure

    def close(self) -> None:
        if self.thread is not None:
            self.waiting.put(None)
            self.thread.join()
        if self.failure is not None:
            raise self.failure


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
    """The domains of every source in order, in blocks; reports and counts what it skips.

    A block is at most read_bytes(threads) of input, or a single line when
    `by_line` (someone at a terminal wants each answer before the next line is read)."""

    def __init__(
        self,
        domains: Sequence[str],
        files: Sequence[str],
        *,
        progress: bool,
        by_line: bool,
        stdin_closed: bool,
        threads: int = 1,
    ) -> None:
        self.domains = domains
        self.files = files if files or domains else ["-"]
        self.progress = progress
        self.by_line = by_line
        self.stdin_closed = stdin_closed
        self.threads = threads
        self.failures = 0
        self.bar: Any = None
        # Called before each message, so that it comes after the output of the lines before
        # it (a writer on its own thread drains there).
        self.before_report: Callable[[], None] | None = None

    def report(self, message: str) -> None:
        if self.before_report is not None:
            self.before_report()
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
        if self.by_line:
            # Output to a terminal, so never a bar.
            yield from self.lines(stream, name)
            return
        bar = self.bar = progress_bar(stream, name, self.progress)
        try:
            yield from self.chunks(stream, name, bar)
        finally:
            if bar is not None:
                bar.close()
                self.bar = None

    def lines(self, stream: IO[bytes], name: str) -> Iterator[Block]:
        for number, raw in enumerate(stream):
            yield Block(raw, False, name, number)

    def chunks(self, stream: IO[bytes], name: str, bar: Any) -> Iterator[Block]:
        lines_before = 0
        size = read_bytes(self.threads)
        # Read into the same bytes again and again: their pages are faulted in once, and a
        # block is answered where it was read. The unended line of a read moves to the start
        # and the next read goes after it.
        buffer = bytearray(size)
        start = 0
        while True:
            if start == len(buffer):
                # A line longer than the buffer: it grows by what the next read brings (a large
                # bytearray grows without being copied), and memory stays a small multiple of
                # the longest line.
                chunk = stream.read1(size)  # type: ignore[attr-defined]
                got = len(chunk)
                buffer += chunk
            else:
                with memoryview(buffer) as view:
                    # One read call: a pipe's block is what has arrived, so a slow writer's
                    # lines are answered as they come.
                    got = stream.readinto1(view[start:])  # type: ignore[attr-defined]
            if bar is not None:
                bar.update(got)
            if not got:
                break
            filled = start + got
            end = buffer.rfind(b"\n", start, filled) + 1
            if end == 0:
                start = filled
                continue
            with memoryview(buffer) as view:
                block = Block(view[:end], False, name, lines_before)
                yield block
                # Whoever holds the block lets go of the buffer here, so that it can change.
                block.data.release()
            lines_before += block.lines
            start = filled - end
            buffer[:start] = buffer[end:filled]
            if len(buffer) > size and start <= size:
                del buffer[size:]
        if start:
            # The last line, without an ending: a CR at its end stays part of the domain.
            yield Block(bytes(buffer[:start]), False, name, lines_before)
