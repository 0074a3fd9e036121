"""A ``domainsuffix`` namespace on Polars expressions and series, registered by importing this
module::

    import domainsuffix.polars
    frame.with_columns(site=pl.col("host").domainsuffix.privatesuffix(icann_only=True))

The expressions are elementwise, so they work in ``select``, ``with_columns``, ``filter``,
``group_by`` keys, LazyFrames and the streaming engine. Text answers are ``String``, the
predicates ``Boolean``, ``privateparts`` a ``List(String)``; a null row answers null. Each batch
is answered by the function of the same name in ``domainsuffix.arrow``.
"""

from __future__ import annotations

import functools
from typing import Any, Callable

try:
    import polars as _polars
except ImportError as error:
    raise ImportError("domainsuffix.polars needs Polars: pip install polars") from error

from domainsuffix import _namespace, _sql

__all__ = ["DomainSuffixExpr", "DomainSuffixSeries"]

_DTYPES: dict[str, Any] = {
    _sql.TEXT: _polars.String,
    _sql.BOOLEAN: _polars.Boolean,
    _sql.PARTS: _polars.List(_polars.String),
}


def _strings(series: Any) -> Any:
    # A column of nulls only has Polars' Null type; answered as strings, it answers nulls.
    return series.cast(_polars.String) if series.dtype == _polars.Null else series


def _answer(function: Callable[..., Any], keywords: dict[str, Any], series: Any) -> Any:
    return function(_strings(series), **keywords)


def _answer_by_rows(function: _sql.Function, series: Any) -> Any:
    series = _strings(series)
    answers = _sql.answer_by_rows(function, series.to_arrow())
    return _polars.Series(series.name, answers)


@_polars.api.register_expr_namespace("domainsuffix")
class DomainSuffixExpr(_namespace.Queries):
    __doc__ = _namespace.Queries.__doc__

    def __init__(self, expr: _polars.Expr) -> None:
        self._expr = expr

    def _apply(
        self, function: Callable[..., Any], result: str, keywords: dict[str, Any]
    ) -> _polars.Expr:
        # Arguments are checked now, not when the query runs.
        function(_polars.Series([], dtype=_polars.String), **keywords, threads=1)
        return self._expr.map_batches(
            functools.partial(_answer, function, keywords),
            return_dtype=_DTYPES[result],
            is_elementwise=True,
        )

    def _apply_by_rows(self, function: _sql.Function) -> _polars.Expr:
        return self._expr.map_batches(
            functools.partial(_answer_by_rows, function),
            return_dtype=_DTYPES[function.result],
            is_elementwise=True,
        )


@_polars.api.register_series_namespace("domainsuffix")
class DomainSuffixSeries(_namespace.Queries):
    __doc__ = _namespace.Queries.__doc__

    def __init__(self, series: _polars.Series) -> None:
        self._series = series

    def _apply(
        self, function: Callable[..., Any], result: str, keywords: dict[str, Any]
    ) -> _polars.Series:
        return _answer(function, keywords, self._series)

    def _apply_by_rows(self, function: _sql.Function) -> _polars.Series:
        return _answer_by_rows(function, self._series)
