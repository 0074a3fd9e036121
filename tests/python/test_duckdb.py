"""domainsuffix.duckdb: the SQL functions against the scalar and batch functions, with the
switches as SQL gives them (constants, columns, nulls), on empty and large tables, under
DuckDB's threads, and DuckDB's own errors for arguments of the wrong type."""

from __future__ import annotations

from collections import Counter

import duckdb
import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import domainsuffix
import domainsuffix.duckdb
from sql_cases import CALLS, CUSTOM, CUSTOM_HOSTS, HOSTS, expected, sql_call


@pytest.fixture
def con():
    connection = duckdb.connect()
    domainsuffix.duckdb.register(connection)
    add_table(connection, "hosts", pa.table({"i": range(len(HOSTS)), "host": HOSTS}))
    yield connection
    connection.close()


def add_table(con, name: str, table: pa.Table) -> None:
    con.register(f"{name}_arrow", table)
    con.execute(f"CREATE TABLE {name} AS SELECT * FROM {name}_arrow")
    con.unregister(f"{name}_arrow")


def column(con, query: str) -> list:
    return [row[0] for row in con.sql(query).fetchall()]


# ---- answers ---------------------------------------------------------------------------------

@pytest.mark.parametrize("query, switches", CALLS, ids=str)
def test_every_function_with_constant_switches(con, query, switches):
    call = sql_call(query, "host", switches, ":=")
    got = column(con, f"SELECT {call} FROM hosts ORDER BY i")
    assert got == [expected(query, host, switches) for host in HOSTS]


@pytest.mark.parametrize("query", ["hostname", "is_ip"])
def test_url_functions(con, query):
    got = column(con, f"SELECT {query}(host) FROM hosts ORDER BY i")
    assert got == [expected(query, host, {}) for host in HOSTS]


def test_switches_by_position_follow_the_keyword_order(con):
    # accept_unknown, icann_only, keep_case, url, as in Python.
    got = con.sql("SELECT privatesuffix('WWW.Example.uk.com', true, false, true, false), "
                  "subdomain('a.b.example.test', 1, false)").fetchall()
    assert got == [("Example.uk.com", None)]


def test_switches_and_depth_as_columns_vary_by_row(con):
    # Every combination in one batch, so rows of different switches share a call; a null
    # switch or depth answers null.
    rows = [(host, icann, keep, depth)
            for host in ("A.b.Example.uk.com", "x.y.city.kawasaki.jp", None)
            for icann in (False, True, None) for keep in (False, True) for depth in (0, 1, 2, None)]
    add_table(con, "varied", pa.table(dict(zip(["i", "host", "icann", "keep", "depth"],
                                              zip(*[(i, *row) for i, row in enumerate(rows)])))))
    got = con.sql("SELECT subdomain(host, depth, icann_only := icann, keep_case := keep), "
                  "is_private(host, icann_only := icann) FROM varied ORDER BY i").fetchall()
    want = []
    for host, icann, keep, depth in rows:
        if icann is None:
            want.append((None, None))
            continue
        sub = None if depth is None else expected(
            "subdomain", host, {"icann_only": icann, "keep_case": keep}, depth)
        want.append((sub, expected("is_private", host, {"icann_only": icann})))
    assert got == want


def test_sql_types(con):
    relation = con.sql(
        "SELECT publicsuffix(host) a, privatesuffix(host) b, is_public(host) c, "
        "is_private(host) d, privateparts(host) e, subdomain(host, 1) f, hostname(host) g, "
        "is_ip(host) h FROM hosts")
    assert [str(t) for t in relation.types] == [
        "VARCHAR", "VARCHAR", "BOOLEAN", "BOOLEAN", "VARCHAR[]", "VARCHAR", "VARCHAR", "BOOLEAN"]


@pytest.mark.parametrize("kind", ["TINYINT", "SMALLINT", "INTEGER", "BIGINT"])
def test_depth_of_every_signed_integer_type(con, kind):
    assert con.sql(f"SELECT subdomain('a.b.example.co.uk', d::{kind}) FROM range(3) r(d) "
                   "ORDER BY d").fetchall() == [("example.co.uk",), ("b.example.co.uk",),
                                                ("a.b.example.co.uk",)]


# ---- tables ----------------------------------------------------------------------------------

EVERY_CALL = ("publicsuffix(host), privatesuffix(host), is_public(host), is_private(host), "
              "privateparts(host), subdomain(host, 0), hostname(host), is_ip(host)")


@pytest.mark.parametrize(
    "table, rows",
    [
        ("SELECT NULL::VARCHAR AS host WHERE false", []),
        ("SELECT NULL::VARCHAR AS host FROM range(5000)", [(None,) * 8] * 5000),
        ("SELECT NULL AS host FROM range(3)", [(None,) * 8] * 3),
    ],
    ids=["empty", "all null", "null type"],
)
def test_empty_and_null_columns(con, table, rows):
    assert con.sql(f"SELECT {EVERY_CALL} FROM ({table})").fetchall() == rows


def test_group_by_over_parquet(con, tmp_path):
    pq.write_table(pa.table({"host": HOSTS * 3}), tmp_path / "logs.parquet", row_group_size=7)
    got = con.sql(f"SELECT privatesuffix(host), count(*) FROM read_parquet('{tmp_path}/logs.parquet') "
                  "GROUP BY 1").fetchall()
    assert Counter(dict(got)) == Counter(3 * [expected("privatesuffix", h, {}) for h in HOSTS])
    pq.write_table(pa.table({"host": pa.array([], pa.string())}), tmp_path / "empty.parquet")
    assert con.sql(f"SELECT privatesuffix(host), count(*) FROM read_parquet('{tmp_path}/empty.parquet') "
                   "GROUP BY 1").fetchall() == []


def test_millions_of_rows_on_several_threads(con):
    # Each row against its host's answer, so that rows moved between batches or threads show;
    # the switch alternates with the host, so batches hold both values.
    con.execute("SET threads = 4")
    count = len(HOSTS)
    con.execute("CREATE TABLE big AS SELECT i % ? AS k, (?)[i % ? + 1] AS host "
                "FROM range(2000000) r(i)", [count, HOSTS, count])
    want = pa.table({
        "k": range(count),
        "answer": [expected("privatesuffix", h, {"icann_only": k % 2 == 0})
                   for k, h in enumerate(HOSTS)],
    })
    add_table(con, "want", want)
    wrong, rows = con.sql(
        "SELECT count(*) FILTER (WHERE privatesuffix(host, icann_only := k % 2 = 0) "
        "IS DISTINCT FROM answer), count(*) FROM big JOIN want USING (k)").fetchall()[0]
    assert (wrong, rows) == (0, 2000000)
    got = con.sql("SELECT privatesuffix(host), count(*) FROM big GROUP BY 1").fetchall()
    counts: Counter = Counter()
    for k, host in enumerate(HOSTS):
        counts[expected("privatesuffix", host, {})] += len(range(k, 2000000, count))
    assert Counter(dict(got)) == counts


# ---- errors ----------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "call, error",
    [
        # The binder finds no function of these types.
        ("privatesuffix(42)", duckdb.BinderException),
        ("privateparts(['a.com'])", duckdb.BinderException),
        ("is_ip(1.5)", duckdb.BinderException),
        ("subdomain('a.b.com', 1.5)", duckdb.BinderException),
        ("privatesuffix('a.com', icann_only := 1)", duckdb.BinderException),
        # No such switch, or one that the function does not take.
        ("privatesuffix('a.com', depth := 1)", duckdb.BinderException),
        ("is_public('a.com', keep_case := true)", duckdb.BinderException),
        ("subdomain('a.com')", duckdb.BinderException),
        ("subdomain('a.b.com', 'x')", duckdb.BinderException),
        # DuckDB's cast of a literal.
        ("privatesuffix('a.com', icann_only := 'maybe')", duckdb.ConversionException),
    ],
)
def test_wrong_argument_types_are_duckdb_errors(con, call, error):
    with pytest.raises(error) as raised:
        con.sql(f"SELECT {call}").fetchall()
    assert "Python exception" not in str(raised.value)


def test_a_negative_depth_is_a_duckdb_error_that_names_it(con):
    with pytest.raises(duckdb.InvalidInputException) as raised:
        con.sql("SELECT subdomain(host, 1 - k) FROM (SELECT 'a.b.com' host, k "
                "FROM range(3) r(k))").fetchall()
    assert str(raised.value) == "Invalid Input Error: subdomain(): depth must be 0 or more, not -1"
    # The function behind the macro checks it too.
    with pytest.raises(duckdb.InvalidInputException, match=r"depth must be 0 or more, not -2"):
        con.sql("SELECT _subdomain('a.b.com', -2, true, false, false, false)").fetchall()


# ---- registering -----------------------------------------------------------------------------

def test_a_prefix_keeps_two_sets_apart(con):
    domainsuffix.duckdb.register(con, prefix="ds_")
    assert con.sql("SELECT ds_privatesuffix('www.example.uk.com', icann_only := true), "
                   "ds_hostname('http://a.example.com/'), privatesuffix('www.example.uk.com')"
                   ).fetchall() == [("uk.com", "a.example.com", "example.uk.com")]


@pytest.fixture(scope="module")
def custom_con():
    # The custom list beside the built-in one in the same connection.
    connection = duckdb.connect()
    domainsuffix.duckdb.register(connection)
    domainsuffix.duckdb.register(connection, prefix="custom_", suffixes=CUSTOM)
    add_table(connection, "hosts", pa.table({"i": range(len(CUSTOM_HOSTS)), "host": CUSTOM_HOSTS}))
    yield connection
    connection.close()


@pytest.mark.parametrize("query, switches", CALLS, ids=str)
def test_every_function_answers_from_the_registered_list(custom_con, query, switches):
    call = sql_call(query, "host", switches, ":=")
    got = custom_con.sql(f"SELECT custom_{call}, {call} FROM hosts ORDER BY i").fetchall()
    assert got == [
        (expected(query, host, switches, suffixes=CUSTOM), expected(query, host, switches))
        for host in CUSTOM_HOSTS]


def test_a_registered_list_by_example(custom_con):
    host = "'www.team.corp.example.com'"
    assert custom_con.sql(f"SELECT custom_privatesuffix({host}), privatesuffix({host}), "
                          "custom_is_public('corp.example.com')").fetchall() == [
        ("team.corp.example.com", "example.com", True)]


@pytest.mark.parametrize("suffixes", ["corp.example.com", domainsuffix.SuffixList],
                         ids=["str", "the type"])
def test_a_list_that_is_not_a_suffix_list_is_refused_before_anything_is_added(suffixes):
    connection = duckdb.connect()
    with pytest.raises(TypeError, match="SuffixList"):
        domainsuffix.duckdb.register(connection, suffixes=suffixes)
    assert connection.sql("SELECT count(*) FROM duckdb_functions() "
                          "WHERE function_name LIKE '%privatesuffix'").fetchall()[0] == (0,)


def test_registering_twice_adds_nothing_and_says_why(con):
    with pytest.raises(ValueError, match=r"functions named .*privatesuffix.* another prefix"):
        domainsuffix.duckdb.register(con)
    # A name of the user's taken by one function only: nothing is added.
    fresh = duckdb.connect()
    fresh.create_function("is_ip", lambda text: True, ["VARCHAR"], "BOOLEAN")
    with pytest.raises(ValueError, match=r"named is_ip already"):
        domainsuffix.duckdb.register(fresh)
    assert fresh.sql("SELECT count(*) FROM duckdb_functions() "
                     "WHERE function_name = 'privatesuffix'").fetchall()[0] == (0,)


@pytest.mark.parametrize(
    "prefix, error",
    [("x'; DROP TABLE hosts; --", ValueError), ("1a", ValueError), ("a-b", ValueError),
     (b"ds_", TypeError), (None, TypeError)],
)
def test_a_prefix_must_be_an_identifier(prefix, error):
    with pytest.raises(error, match="prefix must be"):
        domainsuffix.duckdb.register(duckdb.connect(), prefix=prefix)


def test_the_default_connection(con):
    # The module-level duckdb.sql runs on the default connection, which register takes too.
    default = duckdb.default_connection()
    domainsuffix.duckdb.register(default, prefix="default_")
    assert duckdb.sql("SELECT default_is_private('example.co.uk')").fetchall() == [(True,)]
