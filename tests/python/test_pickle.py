"""Every public function travels by reference, so a worker needs nothing but the import: pickling
round trips to the same object, and a pool of spawned processes answers as the parent does."""

from __future__ import annotations

import functools
import multiprocessing
import pickle

import pytest

import domainsuffix
from domainsuffix import _extras, _lookup

PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)
PUBLIC_CALLABLES = [name for name in domainsuffix.__all__ if callable(getattr(domainsuffix, name))]
MODULE_FUNCTIONS = [
    (module, name)
    for module in (_lookup, _extras)
    for name in module.__all__
    if callable(getattr(module, name))
]

DOMAINS = ["www.example.co.uk", "WWW.Example.CO.UK.", "uk.com", "www.city.kawasaki.jp",
           "example.test", "example..com", "a.b.c.forgot.her.name", "x.ck"]


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("name", PUBLIC_CALLABLES)
def test_public_callables_pickle_by_reference(name, protocol):
    function = getattr(domainsuffix, name)
    data = pickle.dumps(function, protocol)
    assert pickle.loads(data) is function
    # By reference: the pickle names the function, it does not hold it.
    assert len(data) < 100


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("module, name", MODULE_FUNCTIONS,
                         ids=[f"{m.__name__}.{n}" for m, n in MODULE_FUNCTIONS])
def test_extension_functions_pickle_by_reference(module, name, protocol):
    function = getattr(module, name)
    assert function.__module__ == module.__name__
    assert pickle.loads(pickle.dumps(function, protocol)) is function


def test_every_callable_of_the_package_is_covered():
    assert set(PUBLIC_CALLABLES) == {
        "publicsuffix", "privatesuffix", "is_public", "is_private", "privateparts", "subdomain",
        "explain", "Explanation", "publicsuffix_many", "privatesuffix_many", "is_public_many",
        "is_private_many", "privateparts_many", "subdomain_many", "hostname", "is_ip", "SuffixList",
    }


# ---- a pool of spawned workers ----------------------------------------------------------------

# (function, its arguments after the domain or the domains); all picklable by reference.
SCALAR_CALLS = [
    functools.partial(domainsuffix.publicsuffix, keep_case=True),
    functools.partial(domainsuffix.privatesuffix, icann_only=True),
    domainsuffix.is_public,
    functools.partial(domainsuffix.is_private, accept_unknown=False),
    domainsuffix.privateparts,
    functools.partial(domainsuffix.explain, icann_only=True),
]
BATCH_CALLS = [
    domainsuffix.publicsuffix_many,
    functools.partial(domainsuffix.privatesuffix_many, keep_case=True),
    domainsuffix.is_public_many,
    domainsuffix.is_private_many,
    functools.partial(domainsuffix.privateparts_many, icann_only=True),
    functools.partial(domainsuffix.subdomain_many, depth=1),
]


@pytest.fixture(scope="module")
def spawned_pool():
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        yield pool
        pool.close()
        pool.join()


def test_spawned_workers_answer_as_the_parent(spawned_pool):
    chunks = [DOMAINS[:3], DOMAINS[3:], []]
    for call in SCALAR_CALLS:
        assert spawned_pool.map(call, DOMAINS, chunksize=2) == [call(d) for d in DOMAINS]
    for call in BATCH_CALLS:
        assert spawned_pool.map(call, chunks) == [call(chunk) for chunk in chunks]
    explanations = spawned_pool.map(domainsuffix.explain, DOMAINS)
    assert all(type(record) is domainsuffix.Explanation for record in explanations)


def test_errors_travel_back_from_workers(spawned_pool):
    with pytest.raises(TypeError) as raised:
        spawned_pool.apply(domainsuffix.privatesuffix_many, (["a.com", 3],))
    assert str(raised.value) == (
        "privatesuffix_many() item 1: 'int' object is not an instance of 'str'"
    )
    assert raised.value.__notes__ == ["while processing domains[1]"]
