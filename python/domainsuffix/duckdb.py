"""The queries as SQL functions of a DuckDB connection, answered in Arrow memory.

``register(connection)`` adds ``publicsuffix``, ``privatesuffix``, ``is_public``,
``is_private``, ``privateparts`` (``VARCHAR[]``), ``subdomain(host, depth)`` (``depth`` of any
signed integer type), ``hostname`` and ``is_ip``. The switches are optional arguments with the Python defaults, best given by name::

    SELECT privatesuffix(host, icann_only := true) FROM logs

A null argument answers null. Each function is a macro over a vectorised function of the same
name with a leading ``_`` that takes every argument, so DuckDB's own binder checks the types
(``hostname`` and ``is_ip`` take one and need none).
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Callable

try:
    import duckdb as _duckdb
    import pyarrow as _pyarrow  # DuckDB hands Arrow functions pyarrow columns
except ImportError as error:
    raise ImportError(
        f"domainsuffix.duckdb needs DuckDB and pyarrow ({error.name} is missing): "
        "pip install duckdb pyarrow"
    ) from error

from domainsuffix import _sql

if TYPE_CHECKING:
    from domainsuffix._lists import SuffixList

__all__ = ["register"]

_TYPES = {_sql.TEXT: "VARCHAR", _sql.BOOLEAN: "BOOLEAN", _sql.PARTS: "VARCHAR[]"}


# DuckDB counts a function's parameters, so a function of *args is wrapped in one of the count.
_ARITIES: dict[int, Callable[[Callable[..., Any]], Callable[..., Any]]] = {
    4: lambda f: lambda a, b, c, d: f(a, b, c, d),
    5: lambda f: lambda a, b, c, d, e: f(a, b, c, d, e),
    6: lambda f: lambda a, b, c, d, e, g: f(a, b, c, d, e, g),
}


def register(
    connection: _duckdb.DuckDBPyConnection, *, prefix: str = "", suffixes: SuffixList | None = None
) -> None:
    """Adds the functions to *connection*, each named *prefix* and then the function's name.

    Raises ``ValueError`` before adding any when one of the names is taken (as by an earlier
    call on the same connection): give another *prefix*. Every function answers from *suffixes*
    (a ``domainsuffix.SuffixList``; ``None``, the built-in list).
    """
    prefix = _sql.check_prefix(prefix)
    fixed = _sql.fixed_keywords(suffixes)
    functions = (*_sql.FUNCTIONS, *_sql.URL_FUNCTIONS)
    names = [prefix + f.name for f in functions]
    names += [_sql.helper_name(prefix, f) for f in functions if f.switches]
    taken = connection.execute(
        "SELECT DISTINCT function_name FROM duckdb_functions() WHERE function_name IN "
        f"({', '.join('?' * len(names))}) ORDER BY 1",
        names,
    ).fetchall()
    if taken:
        raise ValueError(
            "the connection has functions named "
            f"{', '.join(row[0] for row in taken)} already; register with another prefix"
        )
    for function in functions:
        _register_one(connection, prefix, function, fixed)


def _register_one(
    connection: Any, prefix: str, function: _sql.Function, fixed: dict[str, Any]
) -> None:
    parameters = ["VARCHAR"]
    arguments = ["host"]
    if function.takes_depth:
        parameters.append("BIGINT")  # takes every signed integer type
        arguments.append("depth")
    parameters += ["BOOLEAN"] * len(function.switches)

    if not function.switches:  # hostname and is_ip: no macro in front
        name = prefix + function.name
        run: Callable[..., Any] = lambda host: _sql.answer_by_rows(function, host)
    else:
        name = _sql.helper_name(prefix, function)
        keywords = [*arguments[1:], *function.switches]

        def answer(host: Any, *columns: Any) -> Any:
            return _sql.answer(function, host, dict(zip(keywords, columns)), fixed)

        run = _ARITIES[len(parameters)](answer)
    connection.create_function(
        name, run, parameters, _TYPES[function.result], type="arrow", null_handling="special"
    )
    if not function.switches:
        return
    defaults = [f"{s} := {str(_sql.SWITCHES[s]).lower()}" for s in function.switches]
    passed = [*arguments, *function.switches]
    if function.takes_depth:
        passed[1] = _sql.depth_argument(function.name, "error")
    every = ", ".join(passed)
    connection.execute(
        f"CREATE OR REPLACE TEMP MACRO {prefix}{function.name}"
        f"({', '.join([*arguments, *defaults])}) AS {name}({every})"
    )
