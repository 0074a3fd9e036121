"""domainsuffix.polars and domainsuffix.pandas: the namespaces and the accessor against the
batch functions in every context a query puts an expression (eager, lazy, streaming, filter,
group_by keys), for every string dtype, with missing values, empty and null columns; and the
message of each of the four engine modules when its library is missing."""

from __future__ import annotations

import importlib
import sys

import numpy
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest

import domainsuffix.pandas
import domainsuffix.polars
from domainsuffix import arrow
from sql_cases import CALLS, CUSTOM, CUSTOM_HOSTS, HOSTS, expected

URL_CALLS = [("hostname", {}), ("is_ip", {})]
DTYPES = {"publicsuffix": pl.String, "privatesuffix": pl.String, "subdomain": pl.String,
          "hostname": pl.String, "is_public": pl.Boolean, "is_private": pl.Boolean,
          "is_ip": pl.Boolean, "privateparts": pl.List(pl.String)}



def method(namespace, query: str, switches: dict):
    call = getattr(namespace.domainsuffix, query)
    return call(1, **switches) if query == "subdomain" else call(**switches)


def answers(query: str, switches: dict, hosts=HOSTS) -> list:
    return [expected(query, host, switches) for host in hosts]


# ---- Polars ----------------------------------------------------------------------------------

@pytest.mark.parametrize("query, switches", CALLS + URL_CALLS, ids=str)
def test_polars_expressions_and_series(query, switches):
    frame = pl.DataFrame({"host": HOSTS})
    result = frame.select(site=method(pl.col("host"), query, switches))["site"]
    assert result.dtype == DTYPES[query]
    assert result.to_list() == answers(query, switches)
    series = method(frame["host"], query, switches)
    assert (series.name, series.dtype, series.to_list()) == (
        "host", DTYPES[query], answers(query, switches))


def test_polars_every_context():
    frame = pl.DataFrame({"host": HOSTS * 200, "n": range(len(HOSTS) * 200)})
    site = pl.col("host").domainsuffix.privatesuffix(icann_only=True)
    want = answers("privatesuffix", {"icann_only": True}) * 200
    lazy = frame.lazy().with_columns(site=site)
    for engine in ("in-memory", "streaming"):
        assert lazy.collect(engine=engine)["site"].to_list() == want
    private = pl.col("host").domainsuffix.is_private()
    kept = frame.lazy().filter(private).collect(engine="streaming")["host"].to_list()
    assert kept == [h for h in HOSTS * 200 if expected("is_private", h, {})]
    counts = dict(frame.group_by(site).len().iter_rows())
    assert counts == {a: want.count(a) for a in set(want)}
    # Chained into Polars' own string functions.
    upper = frame.select(pl.col("host").domainsuffix.subdomain(0).str.to_uppercase())
    assert upper["host"].to_list() == [None if a is None else a.upper()
                                       for a in answers("privatesuffix", {}) * 200]


# hostname and is_ip answer row by row, without the column functions.
EMPTY_AND_NULL = [
    pytest.param(query, hosts, id=f"{query}-{kind}")
    for query in ("privatesuffix", "is_public", "privateparts", "hostname", "is_ip")
    for kind, hosts in [("empty", pl.Series("host", [], dtype=pl.String)),
                        ("null type", pl.Series("host", [None, None])),
                        ("null strings", pl.Series("host", [None, None], dtype=pl.String))]
]


@pytest.mark.parametrize("query, hosts", EMPTY_AND_NULL)
def test_polars_empty_and_null_columns(query, hosts):
    result = pl.DataFrame({"host": hosts}).select(method(pl.col("host"), query, {}))
    assert result["host"].dtype == DTYPES[query]
    assert result["host"].to_list() == [None] * len(hosts)


def test_polars_a_column_that_is_not_strings():
    frame = pl.DataFrame({"n": [1, 2]})
    with pytest.raises(TypeError) as from_arrow:
        arrow.privatesuffix(frame["n"])
    with pytest.raises(TypeError) as raised:
        frame.select(pl.col("n").domainsuffix.privatesuffix())
    assert str(from_arrow.value) in str(raised.value)
    with pytest.raises(TypeError, match="a column of strings is needed, not int64"):
        frame.select(pl.col("n").domainsuffix.hostname())


@pytest.mark.parametrize(
    "build, error, message",
    [
        (lambda e: e.privatesuffix(icann_only=1), TypeError, "is not an instance of 'bool'"),
        (lambda e: e.subdomain(-1), OverflowError, "can't convert negative int"),
        (lambda e: e.subdomain(1.5), TypeError, "float"),
        (lambda e: e.is_public(keep_case=True), TypeError, "keep_case"),
        (lambda e: e.privatesuffix(suffixes="corp.example.com"), TypeError, "SuffixList"),
    ],
)
def test_polars_bad_arguments_raise_when_the_expression_is_made(build, error, message):
    with pytest.raises(error, match=message):
        build(pl.col("host").domainsuffix)


# ---- pandas ----------------------------------------------------------------------------------

PANDAS_DTYPES = [object, "str", "string[python]", "string[pyarrow]", pd.ArrowDtype(pa.string())]


def plain(values) -> list:
    """The values as the batch functions give them: None for a missing one, lists for parts
    (tuples from columns of objects, arrays from Arrow-backed ones)."""
    def one(value):
        if isinstance(value, (tuple, list, numpy.ndarray)):
            return list(value)
        if isinstance(value, (bool, numpy.bool_)):
            return bool(value)
        return None if pd.isna(value) else value
    return [one(v) for v in values]


@pytest.mark.parametrize("dtype", PANDAS_DTYPES, ids=str)
@pytest.mark.parametrize("query, switches", CALLS + URL_CALLS, ids=str)
def test_pandas_accessor_keeps_index_and_name(dtype, query, switches):
    index = pd.Index([f"r{i}" for i in range(len(HOSTS))])
    series = pd.Series(HOSTS, index=index, name="host", dtype=dtype)
    result = method(series, query, switches)
    assert result.name == "host" and result.index.equals(index)
    assert plain(result) == answers(query, switches)


@pytest.mark.parametrize("dtype", PANDAS_DTYPES, ids=str)
def test_pandas_missing_values_of_every_kind(dtype):
    values = ["www.example.co.uk", None, float("nan"), pd.NA] if dtype is object else (
        ["www.example.co.uk", None, None, None])
    series = pd.Series(values, dtype=dtype)
    for query in ("privatesuffix", "is_private", "privateparts", "hostname", "is_ip"):
        result = plain(method(series, query, {}))
        assert result[1:] == [None] * 3 and result[0] is not None, query


@pytest.mark.parametrize(
    "dtype",
    [object, "str", pd.ArrowDtype(pa.string())],
    ids=str,
)
def test_pandas_empty_series(dtype):
    series = pd.Series([], dtype=dtype, name="host")
    for query in ("privatesuffix", "is_public", "privateparts", "hostname", "is_ip"):
        result = method(series, query, {})
        assert len(result) == 0 and result.name == "host", query


def test_pandas_a_column_that_is_not_strings():
    series = pd.Series([1, 2])
    with pytest.raises(TypeError) as from_arrow:
        arrow.privatesuffix(series)
    with pytest.raises(TypeError) as raised:
        series.domainsuffix.privatesuffix()
    assert str(raised.value) == str(from_arrow.value)


# ---- a list of one's own ----------------------------------------------------------------------

@pytest.mark.parametrize("query, switches", CALLS, ids=str)
def test_every_method_answers_from_the_list_given(query, switches):
    # Polars lazily on the streaming engine and on a series, then pandas; each against
    # the built-in list's answers too, which the call without suffixes= must keep.
    custom = [expected(query, host, switches, suffixes=CUSTOM) for host in CUSTOM_HOSTS]
    builtin = answers(query, switches, CUSTOM_HOSTS)
    given = {**switches, "suffixes": CUSTOM}
    frame = pl.DataFrame({"host": CUSTOM_HOSTS})
    lazy = frame.lazy().select(a=method(pl.col("host"), query, given),
                               b=method(pl.col("host"), query, switches))
    assert lazy.collect(engine="streaming").rows() == list(zip(custom, builtin))
    assert method(frame["host"], query, given).to_list() == custom
    series = pd.Series(CUSTOM_HOSTS, dtype="str")
    assert (plain(method(series, query, given)), plain(method(series, query, switches))) == (
        custom, builtin)


def test_a_list_given_by_example():
    hosts = ["www.team.corp.example.com"]
    assert pl.Series(hosts).domainsuffix.privatesuffix(suffixes=CUSTOM).to_list() == [
        "team.corp.example.com"]
    assert pd.Series(hosts).domainsuffix.privatesuffix(suffixes=CUSTOM).to_list() == [
        "team.corp.example.com"]
    assert pd.Series(hosts).domainsuffix.privatesuffix().to_list() == ["example.com"]


# ---- a missing library -----------------------------------------------------------------------

@pytest.mark.parametrize(
    "module, library, advice",
    [
        ("domainsuffix.duckdb", "duckdb", "pip install duckdb pyarrow"),
        ("domainsuffix.spark", "pyspark.sql", "pip install 'pyspark>=4.1' pyarrow"),
        ("domainsuffix.polars", "polars", "pip install polars"),
        ("domainsuffix.pandas", "pandas", "pip install pandas"),
    ],
)
def test_a_missing_library_names_the_package_to_install(monkeypatch, module, library, advice):
    monkeypatch.setitem(sys.modules, library, None)  # what import finds for a missing module
    monkeypatch.delitem(sys.modules, module, raising=False)
    parent = sys.modules["domainsuffix"]
    if hasattr(parent, module.split(".")[1]):
        monkeypatch.delattr(parent, module.split(".")[1])
    with pytest.raises(ImportError) as raised:
        importlib.import_module(module)
    assert str(raised.value).startswith(f"{module} needs ")
    assert str(raised.value).endswith(f": {advice}")
