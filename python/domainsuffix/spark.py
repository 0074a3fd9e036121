"""The queries as Spark SQL functions of a session, answered in Arrow memory on the executors.

``register(spark)`` adds ``publicsuffix``, ``privatesuffix``, ``is_public``, ``is_private``,
``privateparts`` (``ARRAY<STRING>``), ``subdomain(host, depth)``, ``hostname`` and ``is_ip`` as
temporary functions. The switches are optional arguments with the Python defaults, best given by
name::

    spark.sql("SELECT privatesuffix(host, icann_only => true) FROM logs")
    frame.select(call_function("privatesuffix", "host"))

A null argument answers null. Each function is a SQL function with typed parameters over an
Arrow UDF of the same name with a leading ``_``, so Spark's own analyser casts and checks the
arguments.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Callable

try:
    import pyarrow as _pyarrow
    from pyspark.sql import SparkSession as _SparkSession
    from pyspark.sql.functions import arrow_udf as _arrow_udf
except ImportError as error:
    raise ImportError(
        f"domainsuffix.spark needs PySpark 4.1 or newer and pyarrow ({error.name} is missing "
        "or too old): pip install 'pyspark>=4.1' pyarrow"
    ) from error

from domainsuffix import _sql

if TYPE_CHECKING:
    from domainsuffix._lists import SuffixList

__all__ = ["register"]

_TYPES = {_sql.TEXT: "STRING", _sql.BOOLEAN: "BOOLEAN", _sql.PARTS: "ARRAY<STRING>"}


def register(
    spark: _SparkSession, *, prefix: str = "", suffixes: SuffixList | None = None
) -> None:
    """Adds the functions to the session *spark*, each named *prefix* and then the function's
    name.

    Raises ``ValueError`` before adding any when one of the names is taken (as by an earlier
    call on the same session): give another *prefix*. Every function answers from *suffixes*
    (a ``domainsuffix.SuffixList``; ``None``, the built-in list).
    """
    prefix = _sql.check_prefix(prefix)
    fixed = _sql.fixed_keywords(suffixes)
    functions = (*_sql.FUNCTIONS, *_sql.URL_FUNCTIONS)
    names = [n for f in functions for n in (prefix + f.name, _sql.helper_name(prefix, f))]
    taken = [name for name in names if spark.catalog.functionExists(name)]
    if taken:
        raise ValueError(
            f"the session has functions named {', '.join(taken)} already; register with "
            "another prefix"
        )
    for function in functions:
        _register_one(spark, prefix, function, fixed)


def _arrow_function(answer: Callable[..., Any], result: str) -> Any:
    def column(host: Any, *columns: Any) -> Any:
        return answer(host, *columns)

    # Spark reads the kind of UDF from the hints: arrays in, an array out.
    column.__annotations__ = {"host": _pyarrow.Array, "columns": _pyarrow.Array,
                              "return": _pyarrow.Array}
    # The stubs' overloads want a function type, which Spark would rather read from the hints.
    make: Any = _arrow_udf
    return make(column, result)


def _register_one(spark: Any, prefix: str, function: _sql.Function, fixed: dict[str, Any]) -> None:
    if function.switches:
        parameters = ["host STRING"]
        arguments = ["host"]
        if function.takes_depth:
            parameters.append("depth BIGINT")
            arguments.append("depth")
        for switch in function.switches:
            parameters.append(f"{switch} BOOLEAN DEFAULT {str(_sql.SWITCHES[switch]).lower()}")
            arguments.append(switch)
        keywords = arguments[1:]

        def answer(host: Any, *columns: Any) -> Any:
            return _sql.answer(function, host, dict(zip(keywords, columns)), fixed)

    else:
        parameters, arguments = ["text STRING"], ["text"]

        def answer(host: Any, *columns: Any) -> Any:
            return _sql.answer_by_rows(function, host)

    helper = _sql.helper_name(prefix, function)
    result = _TYPES[function.result]
    passed = list(arguments)
    if function.takes_depth:
        passed[1] = _sql.depth_argument(function.name, "raise_error")
    spark.udf.register(helper, _arrow_function(answer, result))
    spark.sql(
        f"CREATE TEMPORARY FUNCTION {prefix}{function.name}({', '.join(parameters)}) "
        f"RETURNS {result} RETURN {helper}({', '.join(passed)})"
    )
