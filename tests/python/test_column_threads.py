"""Column calls from many threads at once share one set of helper threads, bounded by the CPUs,
and give each caller the answers one thread gives; a child forked after threaded calls (or
during them) answers columns on threads of its own; the CPUs of the affinity mask bound the
helpers and set the default threads of the columns and of the command line."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap
import threading

import pyarrow as pa
import pytest

from conftest import UNDER_SANITIZER
from domainsuffix import _columns, arrow

HOSTS = ["www.example.co.uk", None, "a.b.c.kawasaki.jp", "Foo.Bar.com", "..", "x.ck", "www.ck"]


def thread_count() -> int:
    return len(os.listdir("/proc/self/task"))


def test_concurrent_calls_share_one_bound_on_helpers():
    column = pa.array(HOSTS * 40_000)
    expected = {name: getattr(arrow, name)(column, threads=1)
                for name in ("privatesuffix", "privateparts", "is_private")}
    callers = 16
    start = threading.Barrier(callers + 1)
    done = threading.Event()
    wrong: list[str] = []
    most = [0]

    def call(index: int) -> None:
        start.wait()
        for round in range(6):
            name = list(expected)[(index + round) % len(expected)]
            if not getattr(arrow, name)(column).equals(expected[name]):
                wrong.append(name)

    def sample() -> None:
        while not done.is_set():
            most[0] = max(most[0], thread_count())

    workers = [threading.Thread(target=call, args=(i,)) for i in range(callers)]
    for worker in workers:
        worker.start()
    sampler = threading.Thread(target=sample)
    sampler.start()
    before = thread_count()  # every caller and the sampler started, no column call yet
    start.wait()
    for worker in workers:
        worker.join()
    done.set()
    sampler.join()
    assert wrong == []
    # Each caller works on its own column; helpers beyond them are the pool's, fewer than the CPUs.
    assert most[0] - before <= max(int(_columns.cpu_count()) - 1, 0)


FORK_SCRIPT = textwrap.dedent(
    """
    import os, sys, threading
    import pyarrow as pa
    from domainsuffix import arrow

    column = pa.array(["www.example.co.uk", None, "a.b.kawasaki.jp"] * 50_000)
    expected = arrow.privatesuffix(column, threads=1)

    def child_answers():
        # On helper threads of the child's own, more than once.
        ok = all(arrow.privatesuffix(column, threads=4).equals(expected) for _ in range(3))
        os._exit(0 if ok else 3)

    def fork_and_wait():
        pid = os.fork()
        if pid == 0:
            child_answers()
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status)

    # After a threaded call, with the helpers idle.
    assert arrow.privatesuffix(column, threads=4).equals(expected)
    codes = [fork_and_wait()]
    # While other threads are in threaded calls.
    stop = threading.Event()
    def keep_calling():
        while not stop.is_set():
            assert arrow.privatesuffix(column, threads=4).equals(expected)
    busy = [threading.Thread(target=keep_calling) for _ in range(3)]
    for thread in busy:
        thread.start()
    codes += [fork_and_wait() for _ in range(8)]
    stop.set()
    for thread in busy:
        thread.join()
    print(codes)
    """
)


@pytest.mark.skipif(UNDER_SANITIZER,
                    reason="a fork while threads allocate can hang the sanitizer's allocator")
def test_a_forked_child_answers_on_threads_of_its_own():
    done = subprocess.run([sys.executable, "-W", "ignore::DeprecationWarning", "-c", FORK_SCRIPT],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["[0,"] + ["0,"] * 7 + ["0]"]


AFFINITY_SCRIPT = textwrap.dedent(
    """
    import json, os, sys
    os.sched_setaffinity(0, json.loads(sys.argv[1]))
    import pyarrow as pa
    from domainsuffix import _columns, arrow, cli

    column = pa.array(["www.example.co.uk", None, "a.b.kawasaki.jp"] * 100_000)
    before = len(os.listdir("/proc/self/task"))
    ok = arrow.privatesuffix(column, threads=8).equals(arrow.privatesuffix(column, threads=1))
    print(json.dumps({
        "cpu_count": _columns.cpu_count(),
        "unknown": _columns.cpu_count(None),
        "command line": cli.default_threads(),
        "helpers": len(os.listdir("/proc/self/task")) - before,
        "answers": ok,
    }))
    """
)


# The CPUs a process may run on are read in one place, by the column functions' default
# threads, their pool's bound on helpers and the command line's default --threads alike.
@pytest.mark.parametrize("cpus", [1, 2, 3])
def test_the_affinity_mask_bounds_every_default(cpus):
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < cpus:
        pytest.skip(f"{len(allowed)} CPUs for this process")
    done = subprocess.run(
        [sys.executable, "-W", "ignore::DeprecationWarning", "-c", AFFINITY_SCRIPT,
         json.dumps(allowed[:cpus])],
        capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    seen = json.loads(done.stdout)
    assert seen["cpu_count"] == seen["unknown"] == seen["command line"] == cpus
    # threads=8 asks for seven helpers; the pool lets in those the other CPUs leave free.
    assert 0 <= seen["helpers"] <= cpus - 1
    assert seen["answers"]


def test_cpu_count_takes_one_argument_at_most():
    with pytest.raises(TypeError):
        _columns.cpu_count(1, 2)
