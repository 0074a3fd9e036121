"""A ``domainsuffix`` accessor on pandas series, registered by importing this module::

    import domainsuffix.pandas
    frame["site"] = frame["host"].domainsuffix.privatesuffix(icann_only=True)

Each answer keeps the series' index and name, and a missing value (None, NaN, NA) answers a
missing value. Arrow-backed columns, pandas' ``str`` and ``string`` dtypes and columns of Python
objects are read as ``domainsuffix.arrow`` reads them, and answered with the dtypes it gives.
"""

from __future__ import annotations

from typing import Any, Callable

try:
    import pandas as _pandas
except ImportError as error:
    raise ImportError("domainsuffix.pandas needs pandas: pip install pandas") from error

from domainsuffix import _namespace, _sql

__all__ = ["DomainSuffixAccessor"]


@_pandas.api.extensions.register_series_accessor("domainsuffix")
class DomainSuffixAccessor(_namespace.Queries):
    __doc__ = _namespace.Queries.__doc__

    def __init__(self, series: _pandas.Series) -> None:
        self._series = series

    def _apply(
        self, function: Callable[..., Any], result: str, keywords: dict[str, Any]
    ) -> _pandas.Series:
        return function(self._series, **keywords)

    def _apply_by_rows(self, function: _sql.Function) -> _pandas.Series:
        series = self._series
        dtype = series.dtype
        present = series.notna().to_numpy()
        answers = [function.column(value) for value in series[present]]
        if isinstance(dtype, _pandas.ArrowDtype):
            import pyarrow

            kind = pyarrow.string() if function.result == _sql.TEXT else pyarrow.bool_()
            dtype = _pandas.ArrowDtype(kind)
        elif function.result == _sql.BOOLEAN:
            dtype = "boolean"
        elif not isinstance(dtype, _pandas.StringDtype):
            dtype = object
        answered = _pandas.Series(
            [None] * len(series), index=series.index, name=series.name, dtype=dtype
        )
        if answers:
            answered[present] = answers
        return answered
