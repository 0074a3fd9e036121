"""The Dask recipe: the batch functions mapped over the partitions of a dask.bag on a local
cluster of two worker processes, which need nothing but the import."""

from __future__ import annotations

import functools

import pytest

import domainsuffix

db = pytest.importorskip("dask.bag")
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
