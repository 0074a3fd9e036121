"""The Spark recipes of docs/engines.md on a real local Spark (two task slots, loopback only):
every row of a frame of host names, nulls and names that are no names gains the scalar
functions' answers."""

from __future__ import annotations

import os
import shutil
import sys
from collections import Counter

import pandas as pd
import pytest

import domainsuffix
from engine_cases import HOSTS, RECIPES, run_readme_code, scalar_rows

# Imported without importorskip: pyspark is a test requirement, and a missing Spark must fail.
from pyspark.sql import SparkSession

# PySpark warns on every UDF that it has not caught up with pandas 3; the recipes work with it.
pytestmark = pytest.mark.filterwarnings(
    "ignore:PySpark does not yet fully support pandas:FutureWarning"
)


@pytest.fixture(scope="module")
def spark():
    builder = (
        SparkSession.builder.master("local[2]")
        .appName("domainsuffix-tests")
        .config("spark.driver.host", "127.0.0.1")
        .config("spark.driver.bindAddress", "127.0.0.1")
        .config("spark.ui.enabled", "false")
        .config("spark.ui.showConsoleProgress", "false")
        .config("spark.sql.shuffle.partitions", "2")
        # Small batches, so that each task's iterator yields several.
        .config("spark.sql.execution.arrow.maxRecordsPerBatch", "700")
    )
    with pytest.MonkeyPatch.context() as env:
        # Else Spark binds to the address the machine's name resolves to.
        env.setenv("SPARK_LOCAL_IP", "127.0.0.1")
        # The workers' Python; else python3 on PATH, which may be another version.
        env.setenv("PYSPARK_PYTHON", sys.executable)
        try:
            session = builder.getOrCreate()
        except Exception as exc:  # the JVM did not start; the reason is in exc
            pytest.fail(
                "Spark could not start its JVM; it needs Java 17 or newer (Debian: "
                f"openjdk-17-jre-headless). JAVA_HOME={os.environ.get('JAVA_HOME')!r}, java on "
                f"PATH: {shutil.which('java')!r}. {type(exc).__name__}: {exc}",
                pytrace=False,
            )
        try:
            yield session
        finally:
            session.stop()


@pytest.fixture(scope="module")
def hosts(spark):
    rows = spark.createDataFrame([(h,) for h in HOSTS], "host string").repartition(3)
    # And an empty partition, as filters and joins leave them.
    empty = spark.createDataFrame(spark.sparkContext.parallelize([], 1), "host string")
    hosts = rows.union(empty)
    assert 0 in hosts.rdd.glom().map(len).collect()
    return hosts


@pytest.fixture(scope="module")
def recipe(hosts):
    return run_readme_code("Spark", "def add_suffixes", df=hosts)


# Spark sends text to Python as Arrow large_string or string, by this setting.
@pytest.fixture(params=["large_string", "string"])
def arrow_strings(request, spark):
    setting = "spark.sql.execution.arrow.useLargeVarTypes"
    saved = spark.conf.get(setting)
    spark.conf.set(setting, str(request.param == "large_string").lower())
    yield request.param
    spark.conf.set(setting, saved)


def test_arrow_batches_follow_the_setting(hosts, arrow_strings):
    import pyarrow as pa

    def types(batches):
        for batch in batches:
            yield pa.RecordBatch.from_pydict({"type": [str(batch.column("host").type)]})

    assert {row[0] for row in hosts.mapInArrow(types, "type string").collect()} == {arrow_strings}


# Each frame of the recipe, and the answer columns it adds.
@pytest.mark.parametrize(
    "frame, columns",
    [
        ("with_suffixes", ("publicsuffix", "privatesuffix")),
        ("by_pandas_udf", ("publicsuffix", "privatesuffix")),
        ("by_arrow_udf", ("privatesuffix",)),
    ],
)
def test_recipe_answers_as_the_scalar_functions(recipe, arrow_strings, frame, columns):
    result = recipe[frame]
    assert result.columns == ["host", *columns]
    assert {f.dataType.simpleString() for f in result.schema.fields} == {"string"}
    where = {"host": 0, "publicsuffix": 1, "privatesuffix": 2}
    expected = Counter(tuple(row[where[c]] for c in result.columns) for row in scalar_rows(HOSTS))
    # Rows come back in partition order, not the input's: compared as a multiset of whole rows.
    assert Counter(tuple(row) for row in result.collect()) == expected


def test_pandas_udf_gets_arrow_strings(hosts):
    # With pandas 3, Spark hands a UDF Arrow-backed strings, which the column functions read in
    # place; pandas 2 hands Python objects, which the batch functions answer.
    from pyspark.sql.functions import pandas_udf

    @pandas_udf("string")
    def storage(column: pd.Series) -> pd.Series:
        kind = getattr(column.dtype, "storage", None) or str(column.dtype)
        return pd.Series([kind] * len(column), index=column.index)

    kinds = {row[0] for row in hosts.select(storage("host")).distinct().collect()}
    assert kinds == ({"pyarrow"} if int(pd.__version__.split(".")[0]) >= 3 else {"object"})


# ---- domainsuffix.spark: the SQL functions ---------------------------------------------------

import domainsuffix.spark  # noqa: E402
from sql_cases import (  # noqa: E402
    CALLS, CUSTOM, CUSTOM_HOSTS, HOSTS as SQL_HOSTS, expected, sql_call)

URL_CALLS = [("hostname", {}), ("is_ip", {})]


FRAMES_PAGE = RECIPES.parent / "frames.md"


@pytest.fixture(scope="module")
def page_recipe(hosts):
    # The page's block registers the functions in the session, which the tests below use.
    return run_readme_code("Spark SQL", "domainsuffix.spark.register", FRAMES_PAGE, df=hosts,
                           spark=hosts.sparkSession)


@pytest.fixture(scope="module")
def sql(spark, page_recipe):
    # Repeated and spread over partitions, so that every Arrow batch holds a mix.
    rows = [(i, SQL_HOSTS[i % len(SQL_HOSTS)]) for i in range(len(SQL_HOSTS) * 60)]
    spark.createDataFrame(rows, "i long, host string").repartition(3).createOrReplaceTempView(
        "sql_hosts")
    return spark


def test_the_pages_spark_sql_block(page_recipe, arrow_strings):
    def private(host, **switches):
        return expected("privatesuffix", host, switches)

    sites = Counter(dict(tuple(row) for row in page_recipe["sites"].collect()))
    assert sites == Counter(private(h) for h in HOSTS)
    assert Counter(tuple(row) for row in page_recipe["icann"].collect()) == Counter(
        (h, private(h, icann_only=True)) for h in HOSTS)
    assert Counter(tuple(row) for row in page_recipe["one_more"].collect()) == Counter(
        (h, expected("subdomain", h, {})) for h in HOSTS)


def test_every_sql_function_with_constant_switches(sql, arrow_strings):
    calls = CALLS + URL_CALLS
    select = ", ".join(f"{sql_call(q, 'host', s, '=>')} AS c{n}" for n, (q, s) in enumerate(calls))
    rows = sql.sql(f"SELECT i, host, {select} FROM sql_hosts ORDER BY i").collect()
    assert len(rows) == len(SQL_HOSTS) * 60
    for n, (query, switches) in enumerate(calls):
        assert [row[f"c{n}"] for row in rows] == [
            expected(query, row["host"], switches) for row in rows], (query, switches)


def test_sql_switches_and_depth_as_columns_vary_by_row(sql):
    rows = [(host, icann, keep, depth)
            for host in ("A.b.Example.uk.com", "x.y.city.kawasaki.jp", None)
            for icann in (False, True, None) for keep in (False, True) for depth in (0, 1, 2, None)]
    frame = sql.createDataFrame([(i, *row) for i, row in enumerate(rows)],
                                "i long, host string, icann boolean, keep boolean, depth int")
    got = frame.selectExpr(
        "i", "subdomain(host, depth, icann_only => icann, keep_case => keep) AS sub",
        "is_private(host, icann_only => icann) AS private").orderBy("i").collect()
    want = []
    for host, icann, keep, depth in rows:
        if icann is None:
            want.append((None, None))
            continue
        sub = None if depth is None else expected(
            "subdomain", host, {"icann_only": icann, "keep_case": keep}, depth)
        want.append((sub, expected("is_private", host, {"icann_only": icann})))
    assert [(row["sub"], row["private"]) for row in got] == want


def test_sql_types_and_the_dataframe_api(sql):
    from pyspark.sql.functions import call_function, col, lit

    frame = sql.table("sql_hosts").select(
        call_function("privatesuffix", col("host")).alias("a"),
        call_function("is_public", "host").alias("b"),
        call_function("privateparts", "host", lit(True), lit(True)).alias("c"),
        call_function("subdomain", "host", lit(1)).alias("d"),
        call_function("is_ip", "host").alias("e"),
        "i", "host")
    assert [f.dataType.simpleString() for f in frame.schema.fields[:5]] == [
        "string", "boolean", "array<string>", "string", "boolean"]
    rows = frame.orderBy("i").collect()
    assert [tuple(r)[:5] for r in rows] == [
        (expected("privatesuffix", r["host"], {}), expected("is_public", r["host"], {}),
         expected("privateparts", r["host"], {"icann_only": True}),
         expected("subdomain", r["host"], {}), expected("is_ip", r["host"], {})) for r in rows]


EVERY_SQL_CALL = ("publicsuffix(host), privatesuffix(host), is_public(host), is_private(host), "
                  "privateparts(host), subdomain(host, 0), hostname(host), is_ip(host)")


@pytest.mark.parametrize(
    "table, count",
    [("SELECT CAST(NULL AS STRING) AS host WHERE false", 0),
     ("SELECT CAST(NULL AS STRING) AS host FROM range(2000)", 2000),
     ("SELECT NULL AS host FROM range(3)", 3)],
    ids=["empty", "all null", "null type"],
)
def test_sql_empty_and_null_columns(sql, table, count):
    assert [tuple(r) for r in sql.sql(f"SELECT {EVERY_SQL_CALL} FROM ({table})").collect()] == (
        [(None,) * 8] * count)


@pytest.mark.parametrize(
    "call, error",
    [
        # Spark's analyser refuses the argument; nothing reaches the Python workers.
        ("subdomain('a.b.com', array(1))", "DATATYPE_MISMATCH"),
        ("privatesuffix('a.com', icann_only => array(true))", "DATATYPE_MISMATCH"),
        ("privatesuffix('a.com', depth => 1)", "UNRECOGNIZED_PARAMETER_NAME"),
        ("is_public('a.com', keep_case => true)", "UNRECOGNIZED_PARAMETER_NAME"),
        ("subdomain('a.com')", "WRONG_NUM_ARGS"),
        ("hostname('a', 'b')", "WRONG_NUM_ARGS"),
        ("subdomain('a.b.com', 'x')", "CAST_INVALID_INPUT"),
    ],
)
def test_wrong_sql_argument_types_are_spark_errors(sql, call, error):
    from pyspark.errors import PySparkException

    with pytest.raises(PySparkException) as raised:
        sql.sql(f"SELECT {call}").collect()
    assert error in str(raised.value) and "Python worker" not in str(raised.value)


def test_a_negative_sql_depth_is_a_spark_error_that_names_it(sql):
    from pyspark.errors import PySparkException

    with pytest.raises(PySparkException) as raised:
        sql.sql("SELECT subdomain(host, 1 - id) FROM range(3) "
                "LATERAL VIEW explode(array('a.b.com')) AS host").collect()
    assert "subdomain(): depth must be 0 or more, not -1" in str(raised.value)
    assert "Python worker" not in str(raised.value)


def test_sql_prefix_and_registering_twice(sql):
    with pytest.raises(ValueError, match=r"functions named publicsuffix, .* another prefix"):
        domainsuffix.spark.register(sql)
    domainsuffix.spark.register(sql, prefix="ds_")
    assert sql.sql("SELECT ds_privatesuffix('www.example.uk.com', icann_only => true), "
                   "ds_hostname('http://A.example.com/')").collect()[0][:] == (
        "uk.com", "A.example.com")
    with pytest.raises(ValueError, match="prefix must be"):
        domainsuffix.spark.register(sql, prefix="x() RETURNS")


def test_a_custom_list_in_an_arrow_udf(hosts):
    # The list is pickled into the UDF's closure by value; each worker rebuilds it.
    from pyspark.sql.functions import pandas_udf

    from domainsuffix import arrow

    custom = domainsuffix.SuffixList.from_text(
        "// ===BEGIN ICANN DOMAINS===\nuk\nco.uk\n// ===END ICANN DOMAINS===\n",
        extra=["example.co.uk"],
    )

    @pandas_udf("string")
    def private_by_custom(column: pd.Series) -> pd.Series:
        return arrow.privatesuffix(column, suffixes=custom)

    rows = hosts.select("host", private_by_custom("host").alias("custom")).collect()
    expected = {host: None if host is None else custom.privatesuffix(host) for host in HOSTS}
    assert {row[0]: row[1] for row in rows} == expected
    assert any(answer != domainsuffix.privatesuffix(host) for host, answer in expected.items()
               if host is not None)


def test_sql_functions_answer_from_the_registered_list_on_the_workers(sql):
    # The list is not the built-in one, so the workers answer from it only if the functions
    # carried it to them by value; the functions without the prefix keep the built-in list.
    domainsuffix.spark.register(sql, prefix="custom_", suffixes=CUSTOM)
    rows = [(i, CUSTOM_HOSTS[i % len(CUSTOM_HOSTS)]) for i in range(len(CUSTOM_HOSTS) * 40)]
    frame = sql.createDataFrame(rows, "i long, host string").repartition(3)
    calls = [sql_call(q, "host", s, "=>") for q, s in CALLS]
    got = frame.selectExpr("host", *[f"custom_{c} AS c{n}" for n, c in enumerate(calls)],
                           *[f"{c} AS b{n}" for n, c in enumerate(calls)]).collect()
    for n, (query, switches) in enumerate(CALLS):
        assert [(r[f"c{n}"], r[f"b{n}"]) for r in got] == [
            (expected(query, r["host"], switches, suffixes=CUSTOM),
             expected(query, r["host"], switches)) for r in got], (query, switches)
    assert sql.sql("SELECT custom_privatesuffix('www.team.corp.example.com')").collect()[0][0] == (
        "team.corp.example.com")
    with pytest.raises(TypeError, match="SuffixList"):
        domainsuffix.spark.register(sql, prefix="refused_", suffixes="corp.example.com")
    assert not sql.catalog.functionExists("refused_privatesuffix")
