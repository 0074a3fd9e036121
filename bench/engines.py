"""Names per second of docs/engines.md's Spark and Dask recipes on the column path, against the
same work done by privatesuffix_many on lists inside the same engine.

Over the bench corpus repeated to a million names, held by the engine before the clock starts
(a cached Spark DataFrame, a persisted Dask DataFrame of pyarrow strings), each job adds a
privatesuffix column to every row and keeps the result on the workers:

- Spark, local[2]: mapInArrow with domainsuffix.arrow.privatesuffix on each RecordBatch, against
  mapInPandas with privatesuffix_many on each frame's column made a list; and a mapInArrow that
  hands the batches back unchanged (the engine's own cost).
- Dask, a LocalCluster of two single-threaded worker processes: map_partitions with
  arrow.privatesuffix (all CPUs, and threads=1), against map_partitions with privatesuffix_many on
  lists; and a map_partitions that returns its partition (the engine's own cost).

Each round runs every job of an engine once, so a noisy moment costs all of them alike; figures
are names per second of the best and the median round, and the ratio of medians.

    python bench/engines.py                       # both engines, 5 rounds, 1,000,000 names
    python bench/engines.py --engine dask --rounds 3 --names 200000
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

from corpus import build_corpus, corpus_digest  # noqa: E402

PARTITIONS = 8


def names_of(count: int) -> list[str]:
    corpus = list(build_corpus()[0])
    return (corpus * (count // len(corpus) + 1))[:count]


def time_rounds(jobs: dict[str, Callable[[], object]], rounds: int) -> dict[str, list[float]]:
    for job in jobs.values():  # warm-up: workers start, modules load
        job()
    times: dict[str, list[float]] = {name: [] for name in jobs}
    for _ in range(rounds):
        for name, job in jobs.items():
            start = time.perf_counter()
            job()
            times[name].append(time.perf_counter() - start)
    return times


# Each engine's jobs: the column path first, the lists second. Functions of this module travel
# to the workers by value.

def spark_column(batches):
    from domainsuffix import arrow

    for batch in batches:
        yield batch.append_column("privatesuffix", arrow.privatesuffix(batch.column("host")))


def spark_lists(frames):
    import domainsuffix

    for frame in frames:
        # Nulls would be refused as not str; "" is answered with None, as a null is.
        frame["privatesuffix"] = domainsuffix.privatesuffix_many(frame["host"].fillna("").tolist())
        yield frame


def spark_same(batches):
    yield from batches


def spark_jobs(names: list[str]) -> tuple[dict[str, Callable[[], object]], Callable[[], None], str]:
    import pyarrow
    import pyspark
    from pyspark.sql import SparkSession

    os.environ["SPARK_LOCAL_IP"] = "127.0.0.1"
    os.environ["PYSPARK_PYTHON"] = sys.executable  # the workers' Python
    spark = (
        SparkSession.builder.master("local[2]")
        .appName("domainsuffix-bench")
        .config("spark.driver.host", "127.0.0.1")
        .config("spark.driver.bindAddress", "127.0.0.1")
        .config("spark.ui.enabled", "false")
        .config("spark.ui.showConsoleProgress", "false")
        .config("spark.driver.memory", "4g")
        .getOrCreate()
    )
    spark.sparkContext.setLogLevel("ERROR")
    df = spark.createDataFrame(pyarrow.table({"host": names})).repartition(PARTITIONS).cache()
    df.count()
    both = "host string, privatesuffix string"

    def run(frame: Any) -> Callable[[], object]:
        # The noop sink computes every row and keeps nothing.
        return lambda: frame.write.format("noop").mode("overwrite").save()

    jobs = {
        "Spark mapInArrow, arrow.privatesuffix": run(df.mapInArrow(spark_column, both)),
        "Spark mapInPandas, privatesuffix_many": run(df.mapInPandas(spark_lists, both)),
        "Spark mapInArrow, unchanged": run(df.mapInArrow(spark_same, "host string")),
    }
    return jobs, spark.stop, f"pyspark {pyspark.__version__}"


def dask_column(frame):
    from domainsuffix import arrow

    return frame.assign(privatesuffix=arrow.privatesuffix(frame["host"]))


def dask_column_one_thread(frame):
    from domainsuffix import arrow

    return frame.assign(privatesuffix=arrow.privatesuffix(frame["host"], threads=1))


def dask_lists(frame):
    import domainsuffix

    sites = domainsuffix.privatesuffix_many(frame["host"].fillna("").tolist())
    return frame.assign(privatesuffix=sites).astype({"privatesuffix": frame["host"].dtype})


def dask_same(frame):
    return frame


def dask_jobs(names: list[str]) -> tuple[dict[str, Callable[[], object]], Callable[[], None], str]:
    import dask
    import dask.dataframe as dd
    import distributed
    import pandas as pd

    cluster = distributed.LocalCluster(
        n_workers=2, processes=True, threads_per_worker=1, host="127.0.0.1",
        dashboard_address=None, scheduler_port=0,
    )
    client = distributed.Client(cluster)
    client.wait_for_workers(2)
    hosts = pd.DataFrame({"host": pd.Series(names, dtype="string[pyarrow]")})
    df = dd.from_pandas(hosts, npartitions=PARTITIONS).persist()
    distributed.wait(df)
    meta = hosts.head(0).assign(privatesuffix=hosts["host"].head(0))

    def run(function: Callable[[Any], Any], with_site: bool = True) -> Callable[[], object]:
        def job() -> None:
            result = df.map_partitions(function, meta=meta if with_site else hosts.head(0))
            result = result.persist()
            distributed.wait(result)
            del result  # released on the workers

        return job

    jobs = {
        "Dask map_partitions, arrow.privatesuffix": run(dask_column),
        "Dask map_partitions, privatesuffix_many": run(dask_lists),
        "Dask map_partitions, arrow, threads=1": run(dask_column_one_thread),
        "Dask map_partitions, unchanged": run(dask_same, with_site=False),
    }

    def stop() -> None:
        client.close()
        cluster.close()

    return jobs, stop, f"dask {dask.__version__}, distributed {distributed.__version__}"


def report(title: str, times: dict[str, list[float]], count: int) -> None:
    column, lists = list(times)[:2]  # each engine's first two jobs
    print(f"\n{title:<42} {'M names/s':>10} {'median':>8}")
    for name, values in times.items():
        best, median = count / min(values) / 1e6, count / statistics.median(values) / 1e6
        print(f"{name:<42} {best:>10.2f} {median:>8.2f}")
    ratio = statistics.median(times[lists]) / statistics.median(times[column])
    print(f"column path over lists, medians: {ratio:.2f}x")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--names", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--engine", choices=("spark", "dask", "both"), default="both")
    args = parser.parse_args()

    import pandas
    import pyarrow

    names = names_of(args.names)
    cpus = len(os.sched_getaffinity(0))
    print(f"python {sys.version.split()[0]}, {cpus} CPUs for this process, "
          f"pandas {pandas.__version__}, pyarrow {pyarrow.__version__}; {len(names):,} names "
          f"(corpus {corpus_digest(list(build_corpus()[0]))[:12]}), {PARTITIONS} partitions, "
          f"{args.rounds} rounds")
    engines = {"spark": spark_jobs, "dask": dask_jobs}
    for engine in ("spark", "dask") if args.engine == "both" else (args.engine,):
        jobs, stop, versions = engines[engine](names)
        try:
            times = time_rounds(jobs, args.rounds)
        finally:
            stop()
        report(f"{engine} ({versions})", times, len(names))
    return 0


if __name__ == "__main__":
    sys.exit(main())
