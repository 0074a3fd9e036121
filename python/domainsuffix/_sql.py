"""What the DuckDB and Spark functions share: their SQL signatures, and the answer of a batch
whose arguments come as columns.

An engine hands a function every argument as a column, one value per row, even where the query
wrote a constant: each distinct set of switches (and depth) is answered by one call of the
column function over its rows, so the usual batch, with constants, costs one call.
"""

from __future__ import annotations

import re
from typing import Any, Callable, NamedTuple

from domainsuffix import _extras, arrow

# The result kinds and their SQL types.
TEXT, BOOLEAN, PARTS = "text", "boolean", "parts"

# The switches in the order of the Python keywords, with their defaults.
SWITCHES: dict[str, bool] = {
    "accept_unknown": True,
    "icann_only": False,
    "keep_case": False,
    "url": False,
}
_PREDICATE_SWITCHES = ("accept_unknown", "icann_only", "url")


class Function(NamedTuple):
    name: str
    column: Callable[..., Any]  # the function of domainsuffix.arrow, or of this module
    result: str
    takes_depth: bool
    switches: tuple[str, ...]


FUNCTIONS = (
    Function("publicsuffix", arrow.publicsuffix, TEXT, False, tuple(SWITCHES)),
    Function("privatesuffix", arrow.privatesuffix, TEXT, False, tuple(SWITCHES)),
    Function("is_public", arrow.is_public, BOOLEAN, False, _PREDICATE_SWITCHES),
    Function("is_private", arrow.is_private, BOOLEAN, False, _PREDICATE_SWITCHES),
    Function("privateparts", arrow.privateparts, PARTS, False, tuple(SWITCHES)),
    Function("subdomain", arrow.subdomain, TEXT, True, tuple(SWITCHES)),
)
# hostname and is_ip have no column path: a batch is answered row by row, still one call a batch.
URL_FUNCTIONS = (
    Function("hostname", _extras.hostname, TEXT, False, ()),
    Function("is_ip", _extras.is_ip, BOOLEAN, False, ()),
)

_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")


def check_prefix(prefix: Any) -> str:
    # The prefix is written into SQL text, so it must be a plain identifier or nothing.
    if not isinstance(prefix, str):
        raise TypeError(f"prefix must be a str, not {type(prefix).__name__}")
    if prefix and not _NAME.match(prefix):
        raise ValueError(
            f"prefix must be empty or a SQL identifier of letters, digits and '_', not {prefix!r}"
        )
    return prefix


def fixed_keywords(suffixes: Any) -> dict[str, Any]:
    """The keywords of every column call: the list to answer from, checked now with the column
    functions' own error rather than at a query's first batch."""
    import pyarrow as pa

    arrow.publicsuffix(pa.array([], pa.string()), threads=1, suffixes=suffixes)
    return {"suffixes": suffixes}


def helper_name(prefix: str, function: Function) -> str:
    """The name of the engine function that takes every argument; the SQL function of the plain
    name fills in the defaults and calls it."""
    return f"_{prefix}{function.name}"


def depth_argument(name: str, raise_error: str) -> str:
    """The SQL that passes ``depth`` on, or raises the engine's error, through its function
    *raise_error*, for a negative one: the message comes before any row reaches Python."""
    message = f"'{name}(): depth must be 0 or more, not ' || CAST(depth AS STRING)"
    return f"CASE WHEN depth < 0 THEN {raise_error}({message}) ELSE depth END"


def check_depth(name: str, depth: Any) -> int:
    if depth < 0:
        raise ValueError(f"{name}(): depth must be 0 or more, not {depth}")
    return int(depth)


def _constant(values: Any) -> tuple[bool, Any]:
    """(True, the value) when every row holds the same value and none is null."""
    import pyarrow as pa
    import pyarrow.compute as pc

    if values.null_count:
        return False, None
    if pa.types.is_boolean(values.type):
        # Counting set bits costs far less than a compute kernel, at every batch.
        chunks = values.chunks if isinstance(values, pa.ChunkedArray) else (values,)
        true = sum(chunk.true_count for chunk in chunks)
        return true in (0, len(values)), true != 0
    bounds = pc.min_max(values)
    low, high = bounds["min"].as_py(), bounds["max"].as_py()
    return low == high, low


def answer(
    function: Function, host: Any, arguments: dict[str, Any], fixed: dict[str, Any]
) -> Any:
    """*function*'s answers for the column *host*, with *arguments* (switches, and ``depth``)
    as columns of the same length and *fixed* as keywords for every call. A row with a null
    argument answers null."""
    call = function.column
    if len(host) == 0:
        keywords = {"depth": 0} if function.takes_depth else {}
        return call(host, threads=1, **keywords, **fixed)
    keywords = {}
    for keyword, values in arguments.items():
        same, value = _constant(values)
        if not same:
            return _answer_groups(function, host, arguments, fixed)
        keywords[keyword] = value
    if function.takes_depth:
        check_depth(function.name, keywords["depth"])
    return call(host, threads=1, **keywords, **fixed)


def _answer_groups(
    function: Function, host: Any, arguments: dict[str, Any], fixed: dict[str, Any]
) -> Any:
    import pyarrow as pa
    import pyarrow.compute as pc

    if isinstance(host, pa.ChunkedArray):
        host = host.combine_chunks()
    names = list(arguments)
    rows = pa.table({**arguments, "__row": pa.array(range(len(host)), pa.int64())})
    complete = rows.drop_null()
    groups = complete.group_by(names, use_threads=False).aggregate([("__row", "list")])
    pieces: list[tuple[Any, Any]] = []
    for group in groups.to_pylist():
        indices = pa.array(group["__row_list"], pa.int64())
        keywords = {name: group[name] for name in names}
        if function.takes_depth:
            check_depth(function.name, keywords["depth"])
        answers = function.column(host.take(indices), threads=1, **keywords, **fixed)
        pieces.append((indices, answers))
    if not pieces:  # a null argument in every row
        return pa.nulls(len(host), _result_type(function, host))
    missing = len(host) - len(complete)
    if missing:
        present = pc.is_in(rows["__row"], value_set=complete["__row"])
        null_rows = pc.filter(rows["__row"], pc.invert(present)).combine_chunks()
        pieces.append((null_rows, pa.nulls(missing, pieces[0][1].type)))
    indices = pa.concat_arrays([p[0] for p in pieces])
    answers = pa.concat_arrays([p[1] for p in pieces])
    return answers.take(pc.sort_indices(indices))


def _result_type(function: Function, host: Any) -> Any:
    import pyarrow as pa

    text = pa.large_string() if pa.types.is_large_string(host.type) else pa.string()
    return {TEXT: text, BOOLEAN: pa.bool_(), PARTS: pa.list_(text)}[function.result]


def answer_by_rows(function: Function, host: Any) -> Any:
    """hostname or is_ip of every row of a pyarrow column of strings; null rows answer null."""
    import pyarrow as pa

    if not (
        pa.types.is_string(host.type)
        or pa.types.is_large_string(host.type)
        or pa.types.is_string_view(host.type)
        or pa.types.is_null(host.type)
    ):
        raise TypeError(f"a column of strings is needed, not {host.type}")
    each = function.column
    answers = [None if value is None else each(value) for value in host.to_pylist()]
    return pa.array(answers, _result_type(function, host))
