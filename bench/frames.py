"""Names per second of the SQL functions and frame namespaces, beside what each engine does
without them, over the bench corpus repeated to a million names held by the engine before the
clock starts:

- DuckDB: SELECT privatesuffix(host) through domainsuffix.duckdb.register, against the same
  through a per-row Python UDF (create_function of domainsuffix.privatesuffix, type native),
  against the README's one-argument Arrow function, and against DuckDB's own lower(host), the
  floor of a string function there; on DuckDB's default threads and on one.
- Spark SQL, local[2]: SELECT privatesuffix(host) through domainsuffix.spark.register, against
  the README's mapInArrow recipe with arrow.privatesuffix on each RecordBatch.
- Polars: the expression namespace in a select, against arrow.privatesuffix on the Series (the
  namespace should cost nothing measurable) and against polars-tldextract's registrable_domain
  with the same list file, when it is installed.

Each round runs every job of an engine once, interleaved, so a noisy moment costs all of them
alike; figures are the median round's names per second and the ratios of medians.

    python bench/frames.py                         # every engine, 5 rounds, 1,000,000 names
    python bench/frames.py --engine duckdb --rounds 3 --names 200000
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import time
from pathlib import Path
from typing import Any, Callable

BENCH = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH))

from corpus import LIST_PATH, build_corpus, corpus_digest  # noqa: E402

Jobs = dict[str, Callable[[], object]]


def names_of(count: int) -> tuple[list[str], str]:
    corpus = list(build_corpus()[0])
    return (corpus * (count // len(corpus) + 1))[:count], corpus_digest(corpus)


def duckdb_jobs(names: list[str]) -> tuple[Jobs, list[tuple[str, str, str]], str]:
    import duckdb
    import pyarrow

    import domainsuffix
    import domainsuffix.duckdb
    from domainsuffix import arrow

    con = duckdb.connect()
    domainsuffix.duckdb.register(con)
    privatesuffix = domainsuffix.privatesuffix
    con.create_function("privatesuffix_rows", lambda host: privatesuffix(host), ["VARCHAR"],
                        "VARCHAR", null_handling="special")
    # The README's recipe: one argument, no switches.
    con.create_function("privatesuffix_recipe", lambda h: arrow.privatesuffix(h), ["VARCHAR"],
                        "VARCHAR", type="arrow", null_handling="special")
    con.register("names_arrow", pyarrow.table({"host": names}))
    con.execute("CREATE TABLE names AS SELECT * FROM names_arrow")

    threads = con.execute("SELECT current_setting('threads')").fetchall()[0][0]

    def run(call: str, count: int = threads) -> Callable[[], object]:
        # The sum of the answers' lengths makes DuckDB compute every row and keep nothing.
        def job() -> object:
            con.execute(f"SET threads = {count}")
            return con.execute(f"SELECT sum(length({call})) FROM names").fetchall()

        return job

    jobs = {
        "DuckDB privatesuffix (register)": run("privatesuffix(host)"),
        "DuckDB README recipe (arrow, 1 argument)": run("privatesuffix_recipe(host)"),
        "DuckDB per-row Python UDF": run("privatesuffix_rows(host)"),
        "DuckDB lower(host)": run("lower(host)"),
        "DuckDB privatesuffix (register), 1 thread": run("privatesuffix(host)", 1),
        "DuckDB per-row Python UDF, 1 thread": run("privatesuffix_rows(host)", 1),
        "DuckDB lower(host), 1 thread": run("lower(host)", 1),
    }
    ratios = [
        ("register over the per-row UDF", "DuckDB per-row Python UDF",
         "DuckDB privatesuffix (register)"),
        ("register against lower(host)", "DuckDB privatesuffix (register)", "DuckDB lower(host)"),
        ("register against the README recipe", "DuckDB privatesuffix (register)",
         "DuckDB README recipe (arrow, 1 argument)"),
        ("register over the per-row UDF, 1 thread", "DuckDB per-row Python UDF, 1 thread",
         "DuckDB privatesuffix (register), 1 thread"),
        ("register against lower(host), 1 thread", "DuckDB privatesuffix (register), 1 thread",
         "DuckDB lower(host), 1 thread"),
        (f"register on {threads} threads against 1 thread", "DuckDB privatesuffix (register)",
         "DuckDB privatesuffix (register), 1 thread"),
    ]
    return jobs, ratios, f"duckdb {duckdb.__version__}, {threads} threads"


# These travel to the Spark workers by value: this file runs as __main__.
def spark_column(hosts):
    from domainsuffix import arrow

    return arrow.privatesuffix(hosts)


def spark_recipe(batches):
    from domainsuffix import arrow

    for batch in batches:
        yield batch.append_column("privatesuffix", arrow.privatesuffix(batch.column("host")))


_SPARK: list[Any] = []


def spark_jobs(names: list[str]) -> tuple[Jobs, list[tuple[str, str, str]], str]:
    import pyarrow
    import pyspark
    from pyspark.sql import SparkSession
    from pyspark.sql.functions import arrow_udf

    import domainsuffix.spark

    os.environ["SPARK_LOCAL_IP"] = "127.0.0.1"
    os.environ["PYSPARK_PYTHON"] = sys.executable  # the workers' Python
    spark = (
        SparkSession.builder.master("local[2]")
        .appName("domainsuffix-bench-frames")
        .config("spark.driver.host", "127.0.0.1")
        .config("spark.driver.bindAddress", "127.0.0.1")
        .config("spark.ui.enabled", "false")
        .config("spark.ui.showConsoleProgress", "false")
        .config("spark.driver.memory", "4g")
        .getOrCreate()
    )
    _SPARK.append(spark)
    spark.sparkContext.setLogLevel("ERROR")
    domainsuffix.spark.register(spark)
    # Spark reads the kind of UDF from the hints.
    spark_column.__annotations__ = {"hosts": pyarrow.Array, "return": pyarrow.Array}
    spark.udf.register("privatesuffix_recipe", arrow_udf(spark_column, "string"))
    df = spark.createDataFrame(pyarrow.table({"host": names})).repartition(8).cache()
    df.count()
    df.createOrReplaceTempView("names")

    def run(frame: Any) -> Callable[[], object]:
        # The noop sink computes every row and keeps nothing.
        return lambda: frame.write.format("noop").mode("overwrite").save()

    jobs = {
        "Spark SQL privatesuffix (register)": run(
            spark.sql("SELECT host, privatesuffix(host) AS privatesuffix FROM names")),
        "Spark SQL arrow_udf (1 argument)": run(
            spark.sql("SELECT host, privatesuffix_recipe(host) AS privatesuffix FROM names")),
        "Spark mapInArrow recipe": run(
            df.mapInArrow(spark_recipe, "host string, privatesuffix string")),
    }
    ratios = [("register against the mapInArrow recipe", "Spark SQL privatesuffix (register)",
               "Spark mapInArrow recipe"),
              ("register against an arrow_udf of 1 argument", "Spark SQL privatesuffix (register)",
               "Spark SQL arrow_udf (1 argument)")]
    return jobs, ratios, f"pyspark {pyspark.__version__}, local[2]"


def polars_jobs(names: list[str]) -> tuple[Jobs, list[tuple[str, str, str]], str]:
    import polars as pl

    import domainsuffix.polars  # noqa: F401  registers the namespace
    from domainsuffix import arrow

    frame = pl.DataFrame({"host": names})
    expression = pl.col("host").domainsuffix.privatesuffix()
    jobs: Jobs = {
        "Polars namespace": lambda: frame.select(expression),
        "arrow.privatesuffix on the Series": lambda: arrow.privatesuffix(frame["host"]),
    }
    ratios = [("namespace against arrow.privatesuffix", "Polars namespace",
               "arrow.privatesuffix on the Series")]
    try:
        import polars_tldextract
    except ImportError:
        print("polars-tldextract is not installed: pip install polars-tldextract")
    else:
        polars_tldextract.load_psl(LIST_PATH)
        peer = polars_tldextract.registrable_domain("host", include_private=True)
        jobs["polars-tldextract registrable_domain"] = lambda: frame.select(peer)
        ratios.append(("namespace over polars-tldextract", "polars-tldextract registrable_domain",
                       "Polars namespace"))
    return jobs, ratios, f"polars {pl.__version__}"


def time_rounds(jobs: Jobs, rounds: int) -> dict[str, list[float]]:
    times: dict[str, list[float]] = {name: [] for name in jobs}
    for job in jobs.values():
        job()  # warm: first-use imports, JIT and caches
    for _ in range(rounds):
        for name, job in jobs.items():
            started = time.perf_counter()
            job()
            times[name].append(time.perf_counter() - started)
    return times


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--engine", choices=("duckdb", "spark", "polars", "all"), default="all")
    parser.add_argument("--names", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    names, digest = names_of(args.names)
    print(f"{len(names):,} names from the bench corpus ({digest[:12]}), "
          f"{args.rounds} rounds, {os.cpu_count()} CPUs")
    engines = {"duckdb": duckdb_jobs, "spark": spark_jobs, "polars": polars_jobs}
    for engine in engines if args.engine == "all" else (args.engine,):
        jobs, ratios, version = engines[engine](names)
        times = time_rounds(jobs, args.rounds)
        median = {name: statistics.median(t) for name, t in times.items()}
        print(f"\n{engine} ({version})")
        for name in jobs:
            print(f"  {name:40} {len(names) / median[name] / 1e6:7.2f} M names/s "
                  f"(median {median[name]:.3f} s)")
        for label, slower, faster in ratios:
            print(f"  {label}: {median[slower] / median[faster]:.2f}x")
    for spark in _SPARK:
        spark.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
