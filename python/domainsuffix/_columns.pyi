from typing import TypeVar, final, overload

_T = TypeVar("_T")

BLOCK_ROWS: int

@final
class AnswerArray:
    def __arrow_c_schema__(self) -> object: ...
    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]: ...
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...
    def __len__(self) -> int: ...

@final
class AnswerStream:
    def __arrow_c_schema__(self) -> object: ...
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...
    def __len__(self) -> int: ...

def answer(
    query: int,
    capsules: object,
    depth: object,
    accept_unknown: object,
    icann_only: object,
    keep_case: object,
    url: object,
    threads: int,
    suffixes: object = None,
    views: bool = False,
    /,
) -> AnswerArray | AnswerStream: ...
@overload
def cpu_count() -> int: ...
@overload
def cpu_count(unknown: _T, /) -> int | _T: ...
