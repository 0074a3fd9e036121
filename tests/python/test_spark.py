"""The README's Spark recipes on a real local Spark (two task slots, loopback only): every row of
a frame of host names, nulls and names that are no names gains the scalar functions' answers."""

from __future__ import annotations

import os
import shutil
import sys
from collections import Counter

import pandas as pd
import pytest

import domainsuffix
from engine_cases import HOSTS, run_readme_code, scalar_rows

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
    return spark.createDataFrame([(h,) for h in HOSTS], "host string").repartition(3)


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
