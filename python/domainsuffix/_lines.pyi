from collections.abc import Buffer
from typing import final

MOST_PIECES: int

@final
class AnsweredText(Buffer):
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
    /,
) -> tuple[list[AnsweredText], int, list[tuple[int, int]]]: ...
