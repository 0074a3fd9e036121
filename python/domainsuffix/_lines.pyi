import sys
from collections.abc import Callable
from typing import final

if sys.version_info >= (3, 12):
    from collections.abc import Buffer
else:
    from typing_extensions import Buffer

MOST_PIECES: int

@final
class AnsweredText:
    if sys.version_info >= (3, 12):
        def __buffer__(self, flags: int, /) -> memoryview: ...

    def __len__(self) -> int: ...

def answer(
    data: Buffer,
    whole: object,
    fields: tuple[int, ...],
    json: object,
    depth: int,
    accept_unknown: object,
    icann_only: object,
    keep_case: object,
    url: object,
    threads: int,
    suffixes: object,
    /,
) -> tuple[list[AnsweredText], int, list[tuple[int, int]]]: ...
def answer_file(
    in_fd: int,
    read_ahead: object,
    out_fd: int,
    block_bytes: int,
    report: Callable[[int, int], object],
    progress: Callable[[int], object] | None,
    fields: tuple[int, ...],
    json: object,
    depth: int,
    accept_unknown: object,
    icann_only: object,
    keep_case: object,
    url: object,
    threads: int,
    suffixes: object,
    /,
) -> tuple[int, int, int]: ...
def cpu_count() -> int | None: ...
