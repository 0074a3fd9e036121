"""The Dask recipes on a local cluster of two worker processes, which need nothing but the
import: the batch functions over the partitions of a dask.bag, and docs/engines.md's column
functions over the partitions of a DataFrame of pyarrow strings."""

from __future__ import annotations

import functools

import pytest

import domainsuffix
from engine_cases import HOSTS, missing_as_none, run_readme_code, scalar_rows

db = pytest.importorskip("dask.bag")
dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")

DOMAINS = [
    f"{host}.{name}"
    for host in ("www", "mail", "A.B")
    for name in ("example.co.uk", "Example.COM", "uk.com", "city.kawasaki.jp", "x.ck",
                 "example.test", "example..org", "forgot.her.name")
]


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(
        n_workers=2,
        processes=True,
        threads_per_worker=1,
        host="127.0.0.1",
        # Any free port: a fixed one taken by another run turns into a warning, so an error.
        dashboard_address=":0",
    )
    with cluster, distributed.Client(cluster, timeout="60s") as client:
        client.wait_for_workers(2, timeout=60)
        yield client


def test_recipe_on_a_bag(client):
    bag = db.from_sequence(DOMAINS, npartitions=4)
    assert bag.map_partitions(domainsuffix.privatesuffix_many).compute() == (
        domainsuffix.privatesuffix_many(DOMAINS)
    )
    # Keyword switches ride along with map_partitions.
    icann = bag.map_partitions(domainsuffix.privatesuffix_many, icann_only=True)
    assert icann.compute() == domainsuffix.privatesuffix_many(DOMAINS, icann_only=True)


@pytest.mark.parametrize(
    "batch",
    [
        domainsuffix.publicsuffix_many,
        functools.partial(domainsuffix.privatesuffix_many, icann_only=True, keep_case=True),
        domainsuffix.is_public_many,
        domainsuffix.is_private_many,
        domainsuffix.privateparts_many,
        functools.partial(domainsuffix.subdomain_many, depth=1),
    ],
)
def test_every_batch_function_on_the_workers(client, batch):
    bag = db.from_sequence(DOMAINS, npartitions=4)
    assert bag.map_partitions(batch).compute() == batch(DOMAINS)


def test_answers_come_from_the_worker_processes(client):
    import os

    pids = db.from_sequence(range(8), npartitions=4).map_partitions(lambda part: [os.getpid()])
    assert os.getpid() not in set(pids.compute())


# Dask's default for text (what a column of objects becomes), and pandas' own string dtypes.
@pytest.mark.parametrize("dtype", [object, "string[pyarrow]", "str"])
def test_readme_dataframe_recipe(client, dtype):
    import pandas as pd

    frame = pd.DataFrame({"host": pd.Series(HOSTS, dtype=dtype)})
    df = dd.from_pandas(frame, npartitions=4)
    # An empty partition, as filters and joins leave them: [0.5, 1) holds no row.
    df = df.repartition(divisions=[0, 0.5, 1, *df.divisions[1:]])
    assert df["host"].dtype.storage == "pyarrow"
    assert 0 in df.map_partitions(len).compute().tolist()
    recipe = run_readme_code("Dask", "def add_suffixes", df=df)
    result = recipe["with_suffixes"].compute()
    assert list(result.columns) == ["host", "publicsuffix", "privatesuffix"]
    # The answers are strings of the column's own dtype, in the column's order.
    assert (result.dtypes == df["host"].dtype).all()
    assert list(result.index) == list(range(len(HOSTS)))
    rows = [tuple(missing_as_none(v) for v in row) for row in result.itertuples(index=False)]
    assert rows == scalar_rows(HOSTS)


# A list of one's own travels to the workers by value, and they answer from it.
CUSTOM_LIST = (
    "// ===BEGIN ICANN DOMAINS===\nuk\nco.uk\ncom\n// ===END ICANN DOMAINS===\n"
    "// ===BEGIN PRIVATE DOMAINS===\n// ===END PRIVATE DOMAINS===\n"
)


def test_a_custom_list_on_a_bag_and_a_frame(client):
    custom = domainsuffix.SuffixList.from_text(CUSTOM_LIST, extra=["corp.example.com"])
    domains = [*DOMAINS, "a.b.corp.example.com", "a.b.uk.com"]
    expected = custom.privatesuffix_many(domains)
    assert expected != domainsuffix.privatesuffix_many(domains)
    bag = db.from_sequence(domains, npartitions=4)
    assert bag.map_partitions(custom.privatesuffix_many).compute() == expected
    assert bag.map_partitions(domainsuffix.privatesuffix_many, suffixes=custom).compute() == expected

    pd = pytest.importorskip("pandas")
    pa = pytest.importorskip("pyarrow")
    from domainsuffix import arrow

    frame = dd.from_pandas(
        pd.DataFrame({"host": pd.Series(domains, dtype=pd.ArrowDtype(pa.string()))}), npartitions=3
    )
    answers = frame["host"].map_partitions(
        arrow.privatesuffix, suffixes=custom, meta=("host", "string[pyarrow]")
    )
    assert [missing_as_none(value) for value in answers.compute().tolist()] == expected
