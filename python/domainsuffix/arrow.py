"""The six queries over whole columns of names held in Arrow memory.

Each function takes a column of strings and answers every row, with the interpreter lock released
and, for long columns, on several threads: no Python object is made per row. A column is anything
that exports the Arrow PyCapsule interface (pyarrow ``Array`` and ``ChunkedArray``, a Polars
``Series``, nanoarrow and arro3 arrays, DuckDB results) of type ``string``, ``large_string`` or
``string_view``, or a pandas ``Series``. The answer has the kind of its input where that is a
pyarrow array, a Polars ``Series`` or a pandas ``Series`` (same index and name); otherwise it is
an object that exports the interface. Text answers are strings, predicates booleans,
``privateparts`` lists of strings; a null row, and an answer of ``None``, is null. Row for row,
each answer is what the function of the same name in ``domainsuffix`` answers for that ``str``.

With ``url=True`` each row is a URL or ``host[:port][/path]``, answered for its host as
``domainsuffix.hostname`` takes it out; a row whose host is an address, or that has none, is null
(``False`` for the predicates), as the batch functions answer it with ``url=True``.

``threads`` is the most threads a call may use; ``None`` is every CPU the process may run on, and
``1`` starts none. Short columns are answered on fewer.

``suffixes`` is the list to answer from: a ``domainsuffix.SuffixList``, or ``None`` for the
built-in one. The call holds it while the threads read it.
"""

from __future__ import annotations

import operator
import sys
from typing import Any, Callable, SupportsIndex

from domainsuffix import _columns, _extras

TYPE_CHECKING = False
if TYPE_CHECKING:
    from domainsuffix._lists import SuffixList
del TYPE_CHECKING

__all__ = [
    "publicsuffix",
    "privatesuffix",
    "is_public",
    "is_private",
    "privateparts",
    "subdomain",
]

# Query numbers of _columns.answer, and the answers' kinds.
_PUBLICSUFFIX, _PRIVATESUFFIX, _IS_PUBLIC, _IS_PRIVATE, _SUBDOMAIN, _PRIVATEPARTS = range(6)
_TEXT, _BOOLEAN, _PARTS = "text", "boolean", "parts"
_KINDS = {
    _PUBLICSUFFIX: _TEXT,
    _PRIVATESUFFIX: _TEXT,
    _SUBDOMAIN: _TEXT,
    _IS_PUBLIC: _BOOLEAN,
    _IS_PRIVATE: _BOOLEAN,
    _PRIVATEPARTS: _PARTS,
}
# The batch functions, for pandas columns of Python objects.
_MANY: dict[int, Callable[..., list[Any]]] = {
    _PUBLICSUFFIX: _extras.publicsuffix_many,
    _PRIVATESUFFIX: _extras.privatesuffix_many,
    _SUBDOMAIN: _extras.subdomain_many,
    _IS_PUBLIC: _extras.is_public_many,
    _IS_PRIVATE: _extras.is_private_many,
    _PRIVATEPARTS: _extras.privateparts_many,
}


def publicsuffix(
    column: Any,
    *,
    accept_unknown: bool = True,
    icann_only: bool = False,
    keep_case: bool = False,
    url: bool = False,
    threads: SupportsIndex | None = None,
    suffixes: SuffixList | None = None,
) -> Any:
    """The public suffix of every row, as ``domainsuffix.publicsuffix`` answers it."""
    return _answer(
        _PUBLICSUFFIX, column, 0, accept_unknown, icann_only, keep_case, url, threads, suffixes
    )


def privatesuffix(
    column: Any,
    *,
    accept_unknown: bool = True,
    icann_only: bool = False,
    keep_case: bool = False,
    url: bool = False,
    threads: SupportsIndex | None = None,
    suffixes: SuffixList | None = None,
) -> Any:
    """The private suffix (registrable domain) of every row, as ``domainsuffix.privatesuffix``."""
    return _answer(
        _PRIVATESUFFIX, column, 0, accept_unknown, icann_only, keep_case, url, threads, suffixes
    )


def is_public(
    column: Any,
    *,
    accept_unknown: bool = True,
    icann_only: bool = False,
    url: bool = False,
    threads: SupportsIndex | None = None,
    suffixes: SuffixList | None = None,
) -> Any:
    """Whether each row is a public suffix, as ``domainsuffix.is_public`` answers it."""
    return _answer(
        _IS_PUBLIC, column, 0, accept_unknown, icann_only, False, url, threads, suffixes
    )


def is_private(
    column: Any,
    *,
    accept_unknown: bool = True,
    icann_only: bool = False,
    url: bool = False,
    threads: SupportsIndex | None = None,
    suffixes: SuffixList | None = None,
) -> Any:
    """Whether each row is below a public suffix, as ``domainsuffix.is_private`` answers it."""
    return _answer(
        _IS_PRIVATE, column, 0, accept_unknown, icann_only, False, url, threads, suffixes
    )


def privateparts(
    column: Any,
    *,
    accept_unknown: bool = True,
    icann_only: bool = False,
    keep_case: bool = False,
    url: bool = False,
    threads: SupportsIndex | None = None,
    suffixes: SuffixList | None = None,
) -> Any:
    """The subdomain labels and then the private suffix of every row, as a list of strings."""
    return _answer(
        _PRIVATEPARTS, column, 0, accept_unknown, icann_only, keep_case, url, threads, suffixes
    )


def subdomain(
    column: Any,
    depth: int,
    *,
    accept_unknown: bool = True,
    icann_only: bool = False,
    keep_case: bool = False,
    url: bool = False,
    threads: SupportsIndex | None = None,
    suffixes: SuffixList | None = None,
) -> Any:
    """The private suffix with *depth* labels in front of it, as ``domainsuffix.subdomain``."""
    return _answer(
        _SUBDOMAIN, column, depth, accept_unknown, icann_only, keep_case, url, threads, suffixes
    )


def _thread_count(threads: SupportsIndex | None) -> int:
    # Any integer, numpy's included; the module caps a large one at its most threads.
    if threads is None:
        return int(_columns.cpu_count())
    if isinstance(threads, bool):
        raise TypeError("threads must be an integer of at least 1 or None, not bool")
    try:
        count = operator.index(threads)
    except TypeError:
        raise TypeError(
            f"threads must be an integer of at least 1 or None, not {type(threads).__name__}"
        ) from None
    if count < 1:
        raise ValueError(f"threads must be an integer of at least 1 or None, not {count}")
    return count


def _instance_of(column: Any, module: str, *names: str) -> bool:
    # Never imports the library: a column of its kind means it is loaded already.
    loaded = sys.modules.get(module)
    return loaded is not None and isinstance(column, tuple(getattr(loaded, n) for n in names))


def _answer(
    query: int,
    column: Any,
    depth: Any,
    accept_unknown: Any,
    icann_only: Any,
    keep_case: Any,
    url: Any,
    threads: SupportsIndex | None,
    suffixes: Any,
) -> Any:
    count = _thread_count(threads)

    def run(capsules: Any, views: bool = False) -> Any:
        return _columns.answer(
            query, capsules, depth, accept_unknown, icann_only, keep_case, url, count, suffixes,
            views,
        )

    if _instance_of(column, "pyarrow", "Array"):
        import pyarrow

        return pyarrow.array(run(column.__arrow_c_array__()))
    if _instance_of(column, "pyarrow", "ChunkedArray"):
        import pyarrow

        return pyarrow.chunked_array(run(column.__arrow_c_stream__()))
    if _instance_of(column, "polars", "Series"):
        import polars

        # Text as string_view, Polars' own layout: taken without a copy.
        return polars.Series(run(column.__arrow_c_stream__(), True)).alias(column.name)
    if _instance_of(column, "pandas", "Series"):
        return _answer_pandas(
            query, column, run, depth, accept_unknown, icann_only, keep_case, url, suffixes
        )
    if hasattr(column, "__arrow_c_array__"):
        return run(column.__arrow_c_array__())
    if hasattr(column, "__arrow_c_stream__"):
        return run(column.__arrow_c_stream__())
    raise TypeError(
        f"{type(column).__name__!r} object is not an Arrow column: it has neither "
        "__arrow_c_array__ nor __arrow_c_stream__"
    )


def _answer_pandas(
    query: int,
    series: Any,
    run: Callable[[Any], Any],
    depth: Any,
    accept_unknown: Any,
    icann_only: Any,
    keep_case: Any,
    url: Any,
    suffixes: Any,
) -> Any:
    import pandas

    dtype = series.dtype
    storage = getattr(dtype, "storage", None)
    arrow_backed = isinstance(dtype, pandas.ArrowDtype) or storage == "pyarrow"
    if not arrow_backed:
        return _answer_objects(
            query, series, depth, accept_unknown, icann_only, keep_case, url, suffixes
        )
    import pyarrow

    values = series.array.__arrow_array__()  # the ChunkedArray it holds, not a copy
    answers = pyarrow.chunked_array(run(values.__arrow_c_stream__()))
    kind = _KINDS[query]
    if isinstance(dtype, pandas.ArrowDtype):
        result = pandas.arrays.ArrowExtensionArray(answers)
    elif kind == _TEXT:
        result = pandas.array(answers.cast(pyarrow.large_string()), dtype=dtype)
    elif kind == _BOOLEAN:
        result = pandas.array(answers, dtype="boolean")
    else:
        result = pandas.arrays.ArrowExtensionArray(answers)
    return pandas.Series(result, index=series.index, name=series.name, copy=False)


def _answer_objects(
    query: int,
    series: Any,
    depth: Any,
    accept_unknown: Any,
    icann_only: Any,
    keep_case: Any,
    url: Any,
    suffixes: Any,
) -> Any:
    # A column of Python objects already holds a str per row: the batch functions read them in
    # place. Missing values (None, NaN, NA) stay missing.
    import pandas

    present = series.notna().to_numpy()
    names = series[present].tolist()
    switches: dict[str, Any] = {
        "accept_unknown": accept_unknown,
        "icann_only": icann_only,
        "url": url,
        "suffixes": suffixes,
    }
    if _KINDS[query] != _BOOLEAN:
        switches["keep_case"] = keep_case
    if query == _SUBDOMAIN:
        answers = _MANY[query](names, depth, **switches)
    else:
        answers = _MANY[query](names, **switches)
    kind = _KINDS[query]
    if kind == _BOOLEAN:
        dtype: Any = "boolean"
    elif kind == _TEXT and isinstance(series.dtype, pandas.StringDtype):
        dtype = series.dtype
    else:
        dtype = object
    result = pandas.Series([None] * len(series), index=series.index, name=series.name, dtype=dtype)
    if answers:
        result[present] = answers
    return result
