"""domainsuffix.arrow: every column function against the scalar function of the same name, over
every Arrow string layout and every producer, and its refusals of columns it cannot read."""

from __future__ import annotations

import gc
import importlib.util
import os
import re
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Any, Callable

import arro3.core
import duckdb
import nanoarrow
import numpy
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest

import domainsuffix
from arrow_structs import HandMadeColumn, offsets_buffer, string_column, validity_buffer
from conftest import LIST_PATH, REPO_ROOT, UNDER_SANITIZER
from domainsuffix import _columns, arrow
from reference_list import read_rules

# ---- names and the answers they must get ---------------------------------------------------------

# Every road of preparation: case, trailing dots, empty labels, Unicode lowering that changes
# length, text past the inline buffer, bytes of every UTF-8 length, wildcards and exceptions.
EDGE_NAMES = [
    "", ".", "..", "a..b", ".example.com", "example.com..", "com", "co.uk", "WWW.EXAMPLE.CO.UK.",
    "www.example.co.uk", "İstanbul.com.tr", "ΣΑΣ.ΣΑΣ.gr", "KELVIN.\u212a.example.com",
    "xn--p1ai", "пример.рф", "www.пример.xn--p1ai", "kawasaki.jp", "city.kawasaki.jp",
    "a.b.kawasaki.jp", "www.ck", "foo.ck", "x.y.foo.ck", "😀.example.com", "a\x00b.com",
    "my site.example.com", "a" * 300 + ".example.com", "é" * 200 + ".fr", "example.test",
    "blog.example.uk.com", "1.2.3.4", "localhost",
]


def _bench_corpus() -> list[str]:
    spec = importlib.util.spec_from_file_location("bench_corpus", REPO_ROOT / "bench" / "corpus.py")
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module  # its dataclasses look their module up
    spec.loader.exec_module(module)
    return list(module.build_corpus()[0])


@pytest.fixture(scope="module")
def names() -> list[str]:
    # A name under and at every rule of the list, the bench corpus, and the edge cases.
    derived = []
    for rule in read_rules(LIST_PATH):
        derived += [rule.name, f"sub.{rule.name}", f"a.b.{rule.name.upper()}"]
    return EDGE_NAMES + _bench_corpus() + derived


def scalar(function: str, names: list[str | None], *args: Any, **switches: Any) -> list[Any]:
    call = getattr(domainsuffix, function)
    answers = [None if name is None else call(name, *args, **switches) for name in names]
    return [list(a) if isinstance(a, tuple) else a for a in answers]


TEXT_SWITCHES = [
    {},
    {"keep_case": True},
    {"accept_unknown": False},
    {"icann_only": True},
    {"accept_unknown": False, "icann_only": True, "keep_case": True},
]
MATCH_SWITCHES = [{}, {"accept_unknown": False}, {"icann_only": True}]
CALLS = (
    [("publicsuffix", (), s) for s in TEXT_SWITCHES]
    + [("privatesuffix", (), s) for s in TEXT_SWITCHES]
    + [("privateparts", (), s) for s in TEXT_SWITCHES]
    + [("subdomain", (depth,), s) for depth in (0, 1, 3) for s in TEXT_SWITCHES[:2]]
    + [("is_public", (), s) for s in MATCH_SWITCHES]
    + [("is_private", (), s) for s in MATCH_SWITCHES]
)


def call_id(call: tuple[str, tuple[Any, ...], dict[str, Any]]) -> str:
    function, args, switches = call
    return "-".join([function, *map(str, args), *(k for k, v in switches.items() if v is not None)])


@pytest.mark.parametrize("call", CALLS, ids=[call_id(c) for c in CALLS])
def test_every_answer_equals_the_scalar_function(names, call):
    function, args, switches = call
    answers = getattr(arrow, function)(pa.array(names), *args, threads=2, **switches)
    assert answers.to_pylist() == scalar(function, names, *args, **switches)


# Answers of every size around the 32 bytes that a short answer is copied as: each row's answer
# lies right after the one before, long and short in turn, the column's last answer at the end
# of its text, rows of capitals and of names past ASCII beside them.
def _answers_of_every_size() -> list[str]:
    rows = ["w.a.b", "w.ab.c", "b"]
    for size in range(1, 41):
        label = ("Ab" * size)[:size]
        rows += [f"www.{label}.com", f"{label}.CO.uk", "com"]
    rows += ["www." + "é" * 14 + ".com", "Ÿ" * 10 + ".de"]
    return rows


@pytest.mark.parametrize("kind", [pa.string(), pa.string_view()], ids=str)
@pytest.mark.parametrize("function", ["privatesuffix", "publicsuffix"])
@pytest.mark.parametrize("keep_case", [False, True])
def test_answers_of_every_size_abut_intact(kind, function, keep_case):
    rows = _answers_of_every_size()
    for column in (rows, rows[::-1], rows[:-1]):
        answers = getattr(arrow, function)(pa.array(column, kind), keep_case=keep_case, threads=1)
        assert answers.to_pylist() == scalar(function, column, keep_case=keep_case)


# ---- Arrow layouts, slices, chunks and nulls ------------------------------------------------------

LAYOUTS = [pa.string(), pa.large_string(), pa.string_view()]


@pytest.mark.parametrize("layout", LAYOUTS, ids=str)
@pytest.mark.parametrize("function", ["privatesuffix", "privateparts", "is_private"])
def test_layouts_slices_and_nulls(names, layout, function):
    with_nulls = [None if i % 7 == 3 else name for i, name in enumerate(names[:3000])]
    column = pa.array(with_nulls, layout)
    for piece in (column, column.slice(5, 1000), column.slice(2999), column.slice(0, 0)):
        expected = scalar(function, piece.to_pylist())
        assert getattr(arrow, function)(piece, threads=1).to_pylist() == expected


@pytest.mark.parametrize("layout", LAYOUTS, ids=str)
def test_chunked_columns_keep_their_chunks(names, layout):
    pieces = [names[:10], [], [None, "www.example.co.uk"], names[10:500]]
    column = pa.chunked_array([pa.array(p, layout) for p in pieces], type=layout)
    answers = arrow.privatesuffix(column.slice(3), threads=3)
    assert isinstance(answers, pa.ChunkedArray)
    assert answers.to_pylist() == scalar("privatesuffix", column.slice(3).to_pylist())


def test_answer_types():
    column = pa.array(["www.example.co.uk", None])
    assert arrow.privatesuffix(column).type == pa.string()
    assert arrow.privatesuffix(column.cast(pa.large_string())).type == pa.large_string()
    assert arrow.is_public(column).type == pa.bool_()
    assert arrow.privateparts(column).type == pa.list_(pa.string())
    assert arrow.privateparts(column.cast(pa.large_string())).type == pa.large_list(
        pa.large_string()
    )


def misaligned(buffer: pa.Buffer) -> pa.Buffer:
    # The same bytes one byte past an aligned address, as an array unpickled from a byte
    # stream (Dask's partitions) may hand them over.
    return pa.py_buffer(b"\0" + buffer.to_pybytes())[1:]


@pytest.mark.parametrize("kind", [pa.string(), pa.large_string(), pa.string_view()], ids=str)
def test_buffers_at_misaligned_addresses_are_read(kind):
    names = ["www.example.co.uk", None, "a.b.example.com", "bad..name", "x" * 20 + ".example.org"]
    column = pa.array(names, kind)
    buffers = column.buffers()
    moved = [buffers[0], misaligned(buffers[1]), *buffers[2:]]
    assert moved[1].address % 4 != 0
    odd = pa.Array.from_buffers(kind, len(names), moved, null_count=column.null_count)
    for threads in (1, 4):
        assert arrow.privatesuffix(odd, threads=threads).to_pylist() == [
            "example.co.uk", None, "example.com", None, "example.org"]


def test_a_column_of_nulls_only():
    assert arrow.privatesuffix(pa.array([None, None])).to_pylist() == [None, None]
    assert arrow.is_public(pa.nulls(3, pa.null())).to_pylist() == [None] * 3


# Columns of megabytes in turn, each released before the next: a column's buffers may be those of
# the one before it, whose bits, offsets and text must not show through. Every answer, then none
# (nulls and names with no answer), then answers again on a length that ends inside a word.
REUSE_ROWS = [
    ("answered", ["www.example.co.uk", "a.b.city.kawasaki.jp", "WWW.Example.COM", "x.y.foo.ck"],
     200_000),
    ("none answered", [None, "", "com", "..", None, "co.uk", "a..b", None], 200_000),
    ("answered again", ["İstanbul.com.tr", "blog.example.uk.com", None, "www.ck"], 200_003),
]


@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("function, kind", [
    ("privatesuffix", pa.string()), ("privatesuffix", pa.string_view()),
    ("is_private", pa.string()), ("is_public", pa.string()), ("privateparts", pa.string()),
    ("publicsuffix", pa.large_string()),
])
def test_big_columns_in_turn_show_nothing_of_the_one_before(function, kind, threads):
    scalar = getattr(domainsuffix, function)
    for _, pattern, rows in REUSE_ROWS:
        values = (pattern * (rows // len(pattern) + 1))[:rows]
        answers = getattr(arrow, function)(pa.array(values, kind), threads=threads)
        expected = [None if value is None else scalar(value) for value in values]
        expected = [list(answer) if isinstance(answer, tuple) else answer for answer in expected]
        if function in ("is_private", "is_public"):
            # A name that is no name is neither; only a null row is null.
            expected = [None if value is None else bool(answer)
                        for value, answer in zip(values, expected)]
        assert answers.to_pylist() == expected
        assert answers.null_count == expected.count(None)
        del answers


@pytest.mark.parametrize("function", ["privatesuffix", "privateparts", "is_private"])
def test_an_all_null_polars_series(function):
    # Polars exports its Null type with one buffer, a null pointer.
    series = pl.Series("hosts", [None, None, None])
    assert series.dtype == pl.Null
    assert getattr(arrow, function)(series).to_list() == [None, None, None]


@pytest.mark.parametrize(
    "buffers, readable",
    [
        ([], True),
        ([None], True),
        ([validity_buffer([False, False])], True),  # never read
        ([None, None], False),
    ],
    ids=["none", "null-validity", "validity", "two"],
)
def test_null_type_arrays_have_at_most_one_buffer(buffers, readable):
    column = HandMadeColumn(b"n", 2, buffers, null_count=2)
    if readable:
        assert pa.array(arrow.publicsuffix(column)).to_pylist() == [None, None]
    else:
        with pytest.raises(ValueError, match="number of buffers"):
            arrow.publicsuffix(column)
    gc.collect()
    assert column.releases["array"] == 1


# Columns of no rows, as each producer hands them over: no blocks at all, or chunks of none.
EMPTY_COLUMNS = [
    ("array", lambda: pa.array([], pa.string())),
    ("large_string", lambda: pa.array([], pa.large_string())),
    ("string_view", lambda: pa.array([], pa.string_view())),
    ("slice past the one row", lambda: pa.array(["www.example.co.uk"]).slice(1)),
    ("chunked, no chunks", lambda: pa.chunked_array([], pa.string())),
    ("chunked, empty chunks", lambda: pa.chunked_array([pa.array([], pa.string())] * 3)),
    ("stream of no batches", lambda: pa.RecordBatchReader.from_batches(
        pa.schema([("host", pa.string())]), [])),
    ("polars", lambda: pl.Series("host", [], pl.String)),
    ("pandas", lambda: pd.Series([], dtype="string[pyarrow]")),
    ("duckdb", lambda: duckdb.sql("select 'a.com' as h where false")),
]


def rows_of(answers: Any) -> list[Any]:
    if isinstance(answers, (pa.Array, pa.ChunkedArray, pl.Series, pd.Series)):
        return list(answers)
    return pa.chunked_array(answers).to_pylist()


@pytest.mark.parametrize("make", [m for _, m in EMPTY_COLUMNS], ids=[n for n, _ in EMPTY_COLUMNS])
@pytest.mark.parametrize("threads", [1, 2, 8, None])
@pytest.mark.parametrize("function", ["publicsuffix", "privatesuffix", "is_public", "is_private",
                                      "privateparts", "subdomain"])
def test_a_column_of_no_rows_on_any_thread_count(make, threads, function):
    args = (1,) if function == "subdomain" else ()
    assert rows_of(getattr(arrow, function)(make(), *args, threads=threads)) == []


def test_a_null_row_and_an_unreadable_name_differ_for_predicates():
    column = pa.array([None, "a..b", "co.uk"])
    assert arrow.is_public(column).to_pylist() == [None, False, True]
    assert arrow.is_private(column).to_pylist() == [None, False, False]


# ---- threads -------------------------------------------------------------------------------------


def test_thread_counts_give_the_same_column(names):
    # Several blocks per thread, a last block that is not full, and nulls across block edges.
    rows = [None if i % 1000 == 0 else names[i % len(names)] for i in range(5 * _columns.BLOCK_ROWS + 77)]
    column = pa.array(rows)
    expected = arrow.privateparts(column, threads=1)
    for threads in (2, 3, 8, None):
        assert arrow.privateparts(column, threads=threads).equals(expected)
    assert expected.to_pylist()[:3000] == scalar("privateparts", rows[:3000])


@pytest.mark.parametrize("threads, error", [(0, ValueError), (-2, ValueError), ("2", TypeError),
                                            (2.0, TypeError), (True, TypeError),
                                            (-10**30, ValueError), (numpy.float64(2), TypeError)])
def test_bad_thread_counts(threads, error):
    with pytest.raises(error, match="threads must be an integer of at least 1"):
        arrow.privatesuffix(pa.array(["a.com"]), threads=threads)


@pytest.mark.parametrize("threads", [10**30, 2**63, numpy.int64(4), numpy.uint8(1)],
                         ids=["huge", "past-int64", "numpy-int64", "numpy-uint8"])
def test_any_integer_is_a_thread_count(threads):
    rows = 3 * _columns.BLOCK_ROWS
    column = pa.array(["www.example.co.uk"] * rows)
    assert arrow.privatesuffix(column, threads=threads).to_pylist() == ["example.co.uk"] * rows


@pytest.mark.parametrize(
    "threads, error",
    [(10**30, None), (numpy.int64(3), None), (0, ValueError), (-10**30, ValueError),
     (2.0, TypeError), (True, TypeError)],
)
def test_the_module_reads_thread_counts_as_integers(threads, error):
    # Called directly, as the package's functions call it.
    capsules = pa.array(["a.com"]).__arrow_c_array__()
    if error is None:
        answers = _columns.answer(1, capsules, 0, True, False, False, False, threads, None)
        assert pa.array(answers).to_pylist() == ["a.com"]
    else:
        with pytest.raises(error, match="threads must be an integer of at least 1"):
            _columns.answer(1, capsules, 0, True, False, False, False, threads, None)


def test_switches_are_checked_as_the_scalar_functions_check_them():
    column = pa.array(["a.com"])
    with pytest.raises(TypeError) as column_error:
        arrow.privatesuffix(column, keep_case=1)
    with pytest.raises(TypeError) as scalar_error:
        domainsuffix.privatesuffix("a.com", keep_case=1)
    assert str(column_error.value) == str(scalar_error.value)
    with pytest.raises(OverflowError):
        arrow.subdomain(column, -1)
    with pytest.raises(TypeError):
        arrow.is_public(column, keep_case=True)  # the predicates have no text to keep


def test_ctrl_c_stops_a_long_column():
    # Chunks sharing one buffer: long to answer, cheap to make. Stopped early, the call takes a
    # fraction of what the whole column would, measured here on a fortieth of it.
    chunk = pa.array(["www.example.co.uk"] * 100_000)
    started = time.perf_counter()
    arrow.is_public(pa.chunked_array([chunk] * 10), threads=1)
    fortieth = time.perf_counter() - started
    column = pa.chunked_array([chunk] * 400)
    timer = threading.Timer(0.05, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    started = time.perf_counter()
    try:
        with pytest.raises(KeyboardInterrupt):
            arrow.is_public(column, threads=1)
    finally:
        timer.cancel()
    assert time.perf_counter() - started < 20 * fortieth


INTERRUPT_SCRIPT = """
import os, signal, sys, threading, time
import pyarrow as pa
from domainsuffix import arrow

# 100 M rows over one shared buffer: seconds of work on every CPU, made at once.
chunk = pa.array(["www.example.co.uk", "a.b.c.kawasaki.jp", None, "Foo.Bar.com"] * 25_000)
column = pa.chunked_array([chunk] * 1000)
for threads in (1, 2, 4, None):
    for function in sys.argv[1:]:
        args = (1,) if function == "subdomain" else ()
        sent = []
        def interrupt():
            sent.append(time.perf_counter())
            os.kill(os.getpid(), signal.SIGINT)
        timer = threading.Timer(0.1, interrupt)
        timer.start()
        try:
            # On many CPUs a call can end before the signal comes: it is made again, so that
            # the signal meets a call, not the join below.
            while True:
                getattr(arrow, function)(column, *args, threads=threads)
        except KeyboardInterrupt:
            late = time.perf_counter() - sent[0]
        timer.join()
        # A thread still answering would spend CPU time while this one sleeps.
        cpu = time.process_time()
        time.sleep(0.1)
        print(function, threads, late, time.process_time() - cpu)
print(arrow.privateparts(pa.array(["www.example.co.uk", None])).to_pylist())
"""


# The sanitizer build runs several times slower, the allocations before a job's first block too.
LATE_AT_MOST = 2.0 if UNDER_SANITIZER else 0.5


def test_ctrl_c_reaches_a_column_on_any_thread_count_at_once():
    # Whatever the calling thread is doing when the signal comes (answering a block, joining the
    # answers of every thread, waiting for its helpers), it stops within a fraction of a second
    # and leaves no thread at work.
    functions = ["publicsuffix", "privatesuffix", "is_public", "is_private", "privateparts",
                 "subdomain"]
    done = subprocess.run([sys.executable, "-c", INTERRUPT_SCRIPT, *functions],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    *cases, last = done.stdout.splitlines()
    assert last == "[['www', 'example.co.uk'], None]"
    slow = []
    for case in cases:
        function, threads, late, cpu = case.split()
        if float(late) > LATE_AT_MOST or float(cpu) > 0.05:
            slow.append(case)
    assert len(cases) == 4 * len(functions) and slow == []


# ---- producers: the answer has the kind of the column --------------------------------------------

HOSTS = ["www.example.co.uk", None, "Foo.Bar.com", "..", "kawasaki.jp"]
SITES = ["example.co.uk", None, "bar.com", None, None]


def test_polars_series_keeps_its_name():
    answers = arrow.privatesuffix(pl.Series("host", HOSTS))
    assert isinstance(answers, pl.Series) and answers.name == "host"
    assert answers.to_list() == SITES
    parts = arrow.privateparts(pl.Series("host", HOSTS), keep_case=True)
    assert parts.to_list() == [["www", "example.co.uk"], None, ["Foo", "Bar.com"], None, None]


# Answers of every length about the twelve bytes a view holds in itself, empty and null ones, and
# a last answer that ends its buffer (a view reads its first bytes without running past it).
VIEW_HOSTS = [
    "a.co.uk", "ab.co.uk", "example.com", "abcdefgh.com", "abcdefghi.com", "www.longer-name.co.uk",
    None, "co.uk", "..", "x" * 60 + ".example.org", "é.fr", "ab.c\u00e9",
]


@pytest.mark.parametrize("function", ["publicsuffix", "privatesuffix", "subdomain"])
@pytest.mark.parametrize("layout", [pa.string(), pa.large_string(), pa.string_view()], ids=str)
@pytest.mark.parametrize("threads", [1, 3])
def test_text_answers_as_string_views(function, layout, threads):
    # Polars gets its text answers as string_view, its own layout; any producer may ask for them.
    args = (1,) if function == "subdomain" else ()
    rows = VIEW_HOSTS * (_columns.BLOCK_ROWS // 4)
    expected = scalar(function, rows, *args)
    column = pa.chunked_array([pa.array(rows, layout)])
    query = ["publicsuffix", "privatesuffix", "is_public", "is_private", "subdomain",
             "privateparts"].index(function)
    depth = args[0] if args else 0
    views = pa.chunked_array(_columns.answer(query, column.__arrow_c_stream__(), depth, True,
                                             False, False, False, threads, None, True))
    assert views.type == pa.string_view()
    assert views.to_pylist() == expected
    series = getattr(arrow, function)(pl.Series("host", rows), *args, threads=threads)
    assert series.dtype == pl.String and series.to_list() == expected
    # The last answer alone, ending its buffer.
    last = getattr(arrow, function)(pl.Series("host", rows[-1:]), *args)
    assert last.to_list() == expected[-1:]


@pytest.mark.parametrize(
    "dtype", ["str", "string[pyarrow]", pd.ArrowDtype(pa.string()), object, "string[python]"], ids=str
)
def test_pandas_series_keeps_index_and_name(dtype):
    series = pd.Series(HOSTS, dtype=dtype, index=[10, 20, 30, 40, 50], name="host")
    for function in ("privatesuffix", "is_private", "privateparts"):
        answers = getattr(arrow, function)(series)
        assert isinstance(answers, pd.Series)
        assert list(answers.index) == [10, 20, 30, 40, 50] and answers.name == "host"
        assert [plain(a) for a in answers] == scalar(function, HOSTS)


def plain(value: Any) -> Any:
    """A pandas cell as the scalar function answers: missing as None, parts as a list."""
    if isinstance(value, str):
        return value
    if isinstance(value, (bool, numpy.bool_)):
        return bool(value)
    if value is None or value is pd.NA or (isinstance(value, float) and value != value):
        return None
    return list(value)


def test_pandas_object_column_with_missing_values():
    series = pd.Series(["www.example.co.uk", float("nan"), None, pd.NA], dtype=object)
    assert [plain(a) for a in arrow.privatesuffix(series)] == ["example.co.uk", None, None, None]


@pytest.mark.parametrize(
    "make, read",
    [
        (lambda v: nanoarrow.Array(v, nanoarrow.string()), lambda r: nanoarrow.Array(r).to_pylist()),
        (lambda v: arro3.core.Array(v, arro3.core.DataType.string()),
         lambda r: pa.array(arro3.core.Array.from_arrow(r)).to_pylist()),
    ],
    ids=["nanoarrow", "arro3"],
)
def test_other_producers_get_an_exporting_object(make, read):
    answers = arrow.privatesuffix(make(HOSTS))
    assert hasattr(answers, "__arrow_c_array__") and len(answers) == len(HOSTS)
    assert read(answers) == SITES


def test_duckdb_result_of_one_column():
    relation = duckdb.sql("select * from (values ('www.example.co.uk'), (NULL), ('a.b.ck')) t(h)")
    answers = arrow.privatesuffix(relation)
    assert pa.chunked_array(answers).to_pylist() == ["example.co.uk", None, "a.b.ck"]


def test_answers_export_more_than_once():
    answers = arrow.privatesuffix(nanoarrow.Array(HOSTS, nanoarrow.string()))
    assert pa.array(answers).to_pylist() == pa.array(answers).to_pylist() == SITES
    assert pa.chunked_array(answers).to_pylist() == SITES
    assert pa.schema([pa.field("x", pa.DataType._import_from_c_capsule(
        answers.__arrow_c_schema__()))]).field("x").type == pa.string()


# ---- columns that cannot be read -----------------------------------------------------------------


@pytest.mark.parametrize(
    "column, named",
    [
        (pa.array([1, 2], pa.int32()), "int32"),
        (pa.array([b"a.com"], pa.binary()), "binary"),
        (pa.array([["a.com"]]), "list"),
        (pa.array(["a.com"]).dictionary_encode(), "dictionary"),
    ],
    ids=["int32", "binary", "list", "dictionary"],
)
def test_a_column_that_is_not_strings_is_a_type_error(column, named):
    with pytest.raises(TypeError, match=named):
        arrow.privatesuffix(column)


def test_an_object_without_an_arrow_export_is_a_type_error():
    with pytest.raises(TypeError, match="not an Arrow column"):
        arrow.privatesuffix(["www.example.co.uk"])


@pytest.mark.parametrize(
    "fmt, error, message",
    [
        (None, ValueError, "the schema has no format string"),
        (b"", TypeError, "not Arrow format ''$"),
        (b"w:4", TypeError, "not Arrow format 'w:4'$"),
        (b"i", TypeError, r"not int32 \(Arrow format 'i'\)$"),
    ],
    ids=["null", "empty", "unnamed", "named"],
)
def test_the_schemas_format_is_named(fmt, error, message):
    column = string_column([b"a.com"])
    column.fmt = fmt
    with pytest.raises(error, match=message):
        arrow.privatesuffix(column)
    gc.collect()
    assert column.releases == {"array": 1, "schema": 1}


def _swapped(capsules: tuple[Any, Any]) -> tuple[Any, Any]:
    return capsules[1], capsules[0]


@pytest.mark.parametrize(
    "make, message",
    [
        (_swapped, "expected an 'arrow_schema' capsule first in the pair, not a capsule named "
                   "'arrow_array'"),
        (lambda c: (c[0], c[0]), "expected an 'arrow_array' capsule second in the pair, not a "
                                 "capsule named 'arrow_schema'"),
        (lambda c: (c[0], 7), "expected an 'arrow_array' capsule second in the pair, not int"),
    ],
    ids=["swapped", "two-schemas", "not-a-capsule"],
)
def test_capsules_of_the_wrong_name_say_which_was_expected(make, message):
    capsules = make(pa.array(["a.com"]).__arrow_c_array__())
    with pytest.raises(TypeError, match=f"^{message}$"):
        _columns.answer(1, capsules, 0, True, False, False, False, 1, None)


@pytest.mark.parametrize(
    "column, message",
    [
        (string_column([b"a.com", b"b.com"], offsets=[0, 5, 3]), "row 1"),
        (string_column([b"a.com"], offsets=[-1, 4]), "row 0"),
        # Offsets whose difference overflows: checked before it is taken.
        (string_column([b"a.com"], offsets=[-2**63, 0], large=True), "row 0"),
        (string_column([b"a.com"], offsets=[2**62, -2**63], large=True), "row 0"),
        (string_column([b"a.com"], null_count=1), "validity"),
        (HandMadeColumn(b"u", 2, [None, None, None]), "offsets buffer"),
        (HandMadeColumn(b"u", 2, [None, offsets_buffer([0, 1, 2])]), "number of buffers"),
        (string_column([b"a.com"], offset=-1), "negative"),
    ],
    ids=["decreasing", "negative-offset", "large-offsets-min-then-0", "large-offsets-far-apart",
         "nulls-without-bitmap", "no-offsets", "two-buffers", "negative-array-offset"],
)
def test_a_malformed_column_is_a_value_error(column, message):
    with pytest.raises(ValueError, match=message):
        arrow.privatesuffix(column)
    gc.collect()
    assert column.releases["array"] == 1


def _views(entries: list[tuple[int, int, int]], data: bytes, sizes: list[int]) -> HandMadeColumn:
    import ctypes

    views = (ctypes.c_uint8 * (16 * len(entries)))()
    for i, (length, buffer, offset) in enumerate(entries):
        record = length.to_bytes(4, "little", signed=True) + data[offset:offset + 4].ljust(4, b"\0")
        record += buffer.to_bytes(4, "little", signed=True) + offset.to_bytes(4, "little", signed=True)
        ctypes.memmove(ctypes.addressof(views) + 16 * i, record, 16)
    variadic = (ctypes.c_char * len(data)).from_buffer_copy(data)
    return HandMadeColumn(b"vu", len(entries), [None, views, variadic, offsets_buffer(sizes, 64)])


@pytest.mark.parametrize(
    "entries, sizes, message",
    [
        ([(17, 0, 0)], [17], None),  # a long view read in place
        ([(17, 0, 10)], [17], "row 0"),  # past the end of its buffer
        ([(17, 1, 0)], [17], "row 0"),  # no such buffer
        ([(17, 0, 0), (-3, 0, 0)], [17], "row 1"),  # negative length
    ],
)
def test_string_views_are_checked_against_their_buffers(entries, sizes, message):
    column = _views(entries, b"www.example.co.uk", sizes)
    if message is None:
        assert pa.array(arrow.privatesuffix(column)).to_pylist() == ["example.co.uk"]
    else:
        with pytest.raises(ValueError, match=message):
            arrow.privatesuffix(column)


def _view_rows(rows: list[Any], valid: list[bool] | None, buffers: int) -> HandMadeColumn:
    """A string_view column of *rows*: bytes (inline up to 12, else in the one data buffer) or
    (length, buffer, offset) views as given; with *buffers* 0 it has no data buffer."""
    import ctypes

    data = bytearray()
    views = (ctypes.c_uint8 * (16 * len(rows)))()
    for i, row in enumerate(rows):
        if isinstance(row, bytes) and len(row) <= 12:
            record = len(row).to_bytes(4, "little") + row.ljust(12, b"\0")
        else:
            if isinstance(row, bytes):
                length, buffer, offset, prefix = len(row), 0, len(data), row[:4]
                data += row
            else:
                (length, buffer, offset), prefix = row, b"\xff" * 4
            record = length.to_bytes(4, "little", signed=True) + prefix
            record += buffer.to_bytes(4, "little", signed=True)
            record += offset.to_bytes(4, "little", signed=True)
        ctypes.memmove(ctypes.addressof(views) + 16 * i, record, 16)
    variadic = [(ctypes.c_char * (len(data) + 1)).from_buffer_copy(bytes(data) + b"\0")][:buffers]
    validity = None if valid is None else validity_buffer(valid)
    nulls = 0 if valid is None else valid.count(False)
    return HandMadeColumn(b"vu", len(rows), [validity, views, *variadic,
                                             offsets_buffer([len(data)] * buffers, 64)],
                          null_count=nulls)


LONG = b"www.example.co.uk"
NOT_UTF8 = b"caf\xe9.com"
MALFORMED = "the offsets or view of row"


@pytest.mark.parametrize(
    "rows, valid, buffers, expected",
    [
        # A null row's view is never read, whatever it holds.
        ([LONG, (-3, 0, 0), LONG], [True, False, True], 1,
         ["example.co.uk", None, "example.co.uk"]),
        ([LONG, (17, 5, 1 << 30)], [True, False], 1, ["example.co.uk", None]),
        # The first present view that breaks the layout is named, past a word of rows too.
        ([b"a.com"] * 3 + [(-1, 0, 0)] + [b"a.com"] * 65 + [(99, 0, 0)],
         [True] * 3 + [False] + [True] * 66, 1, f"{MALFORMED} 69 "),
        ([(17, -1, 0)], None, 1, f"{MALFORMED} 0 "),
        ([(17, 0, -1)], None, 1, f"{MALFORMED} 0 "),
        ([b"a.com", (13, 0, 5)], None, 1, f"{MALFORMED} 1 "),
        # Without a data buffer inline views are read and no other.
        ([b"a.com", b"x.b.org"], None, 0, ["a.com", "b.org"]),
        ([b"a.com", (13, 0, 0)], None, 0, f"{MALFORMED} 1 "),
        # Faults are named in row order, whichever kind comes first.
        ([NOT_UTF8, (99, 0, 0)], None, 1, "row 0 of the column is not valid UTF-8"),
        ([LONG, (99, 0, 0), NOT_UTF8], None, 1, f"{MALFORMED} 1 "),
    ],
    ids=["null-negative-length", "null-no-such-buffer", "second-word", "negative-buffer",
         "negative-offset", "past-the-buffer-end", "no-buffer-inline", "no-buffer-pointed",
         "utf8-first", "malformed-first"],
)
@pytest.mark.parametrize("as_views", [False, True], ids=["strings-out", "views-out"])
def test_string_view_rows_are_checked_before_they_are_read(rows, valid, buffers, expected,
                                                           as_views):
    column = _view_rows(rows, valid, buffers)
    # Held here, so that they go when no error is pending.
    capsules = column.__arrow_c_array__()

    def answer() -> Any:
        return pa.array(_columns.answer(1, capsules, 0, True, False, False, False, 1, None,
                                        as_views))

    if isinstance(expected, str):
        with pytest.raises(ValueError, match=re.escape(expected)):
            answer()
    else:
        answers = answer()
        assert answers.type == (pa.string_view() if as_views else pa.string())
        assert answers.to_pylist() == expected


def test_a_released_array_is_a_value_error():
    column = string_column([b"a.com"])
    column.released = True
    with pytest.raises(ValueError, match="released"):
        arrow.privatesuffix(column)


@pytest.mark.parametrize("threads", [1, 4])
def test_the_first_row_not_utf8_is_named(threads):
    rows = [b"www.example.co.uk"] * (3 * _columns.BLOCK_ROWS)
    rows[2 * _columns.BLOCK_ROWS + 5] = b"\xed\xa0\x80.com"  # an encoded surrogate
    rows[_columns.BLOCK_ROWS + 1] = b"caf\xe9.com"  # Latin-1, not UTF-8
    column = string_column(rows)
    with pytest.raises(ValueError, match=f"row {_columns.BLOCK_ROWS + 1} of the column is not valid UTF-8"):
        arrow.privatesuffix(column, threads=threads)


def offsets_of(rows: list[bytes]) -> list[int]:
    offsets = [0]
    for row in rows:
        offsets.append(offsets[-1] + len(row))
    return offsets


def broken_at(rows: list[bytes], row: int) -> list[int]:
    """The offsets of *rows* with row *row* ending before it starts."""
    offsets = offsets_of(rows)
    offsets[row + 1] = offsets[row] - 1
    return offsets


BLOCK = _columns.BLOCK_ROWS
NAMES_ROWS = [b"www.example.co.uk"] * (2 * BLOCK + 100)
LATIN_1 = b"caf\xe9.com"


def with_row(rows: list[bytes], row: int, value: bytes) -> list[bytes]:
    return rows[:row] + [value] + rows[row + 1:]


# Offsets are checked a block at a time before its rows are read, yet the failure reported is
# still that of the lowest failing row, whichever kind it is: in one block, across blocks, and
# in a block's last row.
@pytest.mark.parametrize(
    "rows, offsets, message",
    [
        (with_row(NAMES_ROWS, 3, LATIN_1), broken_at(with_row(NAMES_ROWS, 3, LATIN_1), 7),
         "row 3 of the column is not valid UTF-8"),
        (with_row(NAMES_ROWS, 9, LATIN_1), broken_at(with_row(NAMES_ROWS, 9, LATIN_1), 2),
         "offsets or view of row 2 break"),
        (with_row(NAMES_ROWS, BLOCK + 1, LATIN_1),
         broken_at(with_row(NAMES_ROWS, BLOCK + 1, LATIN_1), 2 * BLOCK + 50),
         f"row {BLOCK + 1} of the column is not valid UTF-8"),
        (NAMES_ROWS, broken_at(NAMES_ROWS, BLOCK - 1), f"offsets or view of row {BLOCK - 1} break"),
        (NAMES_ROWS, broken_at(NAMES_ROWS, len(NAMES_ROWS) - 1),
         f"offsets or view of row {len(NAMES_ROWS) - 1} break"),
        # Offsets below zero up to the second block: row 0 is the first that breaks.
        (NAMES_ROWS, [-1] * (BLOCK + 1) + offsets_of(NAMES_ROWS)[BLOCK + 1:],
         "offsets or view of row 0 break"),
    ],
    ids=["utf8-before-offsets", "offsets-before-utf8", "utf8-block-before-offsets",
         "last-row-of-a-block", "last-row-of-the-column", "negative-from-the-start"],
)
@pytest.mark.parametrize("threads", [1, 3])
def test_the_lowest_failing_row_is_named_whatever_its_fault(rows, offsets, message, threads):
    with pytest.raises(ValueError, match=message):
        arrow.privatesuffix(string_column(rows, offsets=offsets), threads=threads)


def test_a_column_without_text_has_rows_of_no_bytes_only():
    # No data buffer: every row is empty, and an offset that moves points at nothing.
    empty = HandMadeColumn(b"u", 3, [None, offsets_buffer([4, 4, 4, 4]), None])
    assert pa.array(arrow.is_public(empty)).to_pylist() == [False, False, False]
    moved = HandMadeColumn(b"u", 3, [None, offsets_buffer([4, 4, 5, 5]), None])
    with pytest.raises(ValueError, match="row 1 break"):
        arrow.is_public(moved)


def test_bytes_of_a_null_row_are_not_read_as_text():
    column = string_column([b"a.co.uk", b"\xff\xfe"])
    column.buffers[0] = validity_buffer([True, False])
    column.null_count = 1
    assert pa.array(arrow.publicsuffix(column)).to_pylist() == ["co.uk", None]


# ---- ownership -----------------------------------------------------------------------------------


@pytest.mark.parametrize("export", ["array", "stream"])
def test_the_column_is_released_exactly_once(export):
    column = string_column([b"www.example.co.uk", None, b"a.b.com"])
    source: Any = column
    if export == "stream":
        column.chunks = 3
        source = type("Stream", (), {"__arrow_c_stream__": lambda self, r=None: column.__arrow_c_stream__()})()
    answers = arrow.privatesuffix(source)
    del answers
    gc.collect()
    if export == "array":
        assert column.releases == {"array": 1, "schema": 1}
    else:
        assert column.releases == {"array": 3, "schema": 1, "stream": 1}


class _Stream:
    """Only a stream export, of a hand-made column."""

    def __init__(self, column: HandMadeColumn) -> None:
        self.column = column

    def __arrow_c_stream__(self, requested_schema: Any = None) -> Any:
        return self.column.__arrow_c_stream__()


def _failing_stream(**faults: Any) -> HandMadeColumn:
    column = string_column([b"www.example.co.uk", b"a.b.com"])
    column.chunks = 3
    for name, value in faults.items():
        setattr(column, name, value)
    return column


# The producer's release callbacks are Python functions (ctypes): they run while the call fails.
@pytest.mark.parametrize(
    "column, error, message, releases",
    [
        (_failing_stream(schema_fails=True), ValueError,
         "the Arrow stream gave no schema: the producer gave up", {"stream": 1}),
        (_failing_stream(fails_after=0), ValueError, "the Arrow stream failed: the producer gave up",
         {"schema": 1, "stream": 1}),
        (_failing_stream(fails_after=2), ValueError, "the Arrow stream failed: the producer gave up",
         {"array": 2, "schema": 1, "stream": 1}),
        (_failing_stream(null_count=1), ValueError, r"malformed Arrow column \(chunk 0\)",
         {"array": 1, "schema": 1, "stream": 1}),
        (_failing_stream(fmt=b"z"), TypeError, "not binary", {"schema": 1, "stream": 1}),
        (_failing_stream(missing="get_schema"), ValueError, "the stream has no get_schema callback",
         {"stream": 1}),
        (_failing_stream(missing="get_next"), ValueError, "the stream has no get_next callback",
         {"stream": 1}),
        (_failing_stream(missing="get_last_error"), ValueError,
         "the stream has no get_last_error callback", {"stream": 1}),
    ],
    ids=["no-schema", "fails-first", "fails-third", "malformed-chunk", "wrong-type",
         "no-get-schema", "no-get-next", "no-get-last-error"],
)
def test_a_failing_stream_raises_its_own_error_and_is_released_once(column, error, message,
                                                                     releases):
    with pytest.raises(error, match=message):
        arrow.privatesuffix(_Stream(column))
    gc.collect()
    assert column.releases == releases


def test_a_malformed_chunk_after_good_ones_releases_every_chunk():
    column = _failing_stream()
    good = column._array

    def array(out: Any) -> None:
        good(out)
        if column.releases["handed"] == 2:
            out.length = -1
        column.releases["handed"] += 1

    column._array = array  # type: ignore[method-assign]
    with pytest.raises(ValueError, match=r"\(chunk 2\): the array has a negative length"):
        arrow.privatesuffix(_Stream(column))
    gc.collect()
    assert column.releases == {"handed": 3, "array": 3, "schema": 1, "stream": 1}


def test_answers_outlive_their_exporter():
    exporter = arrow.privatesuffix(nanoarrow.Array(HOSTS, nanoarrow.string()))
    imported = pa.array(exporter)
    del exporter
    gc.collect()
    assert imported.to_pylist() == SITES


def test_readme_column_recipes():
    # The README's examples of this module, run as they are written there.
    import doctest

    text = (REPO_ROOT / "README.md").read_text(encoding="utf-8")
    section = text[text.index("## Columns\n"):]
    section = section[: section.index("\n## ", 1)]
    section = re.sub(r"^```.*$", "", section, flags=re.M)  # a fence would read as output
    test = doctest.DocTestParser().get_doctest(section, {}, "README.md#columns", "README.md", 0)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test)
    assert runner.tries > 0 and runner.failures == 0
