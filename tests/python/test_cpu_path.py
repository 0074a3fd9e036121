"""The CPU paths of the lookups: DOMAINSUFFIX_CPU_PATH picks an older one, and every path that
this machine runs gives the same answers, through the scalar, batch and column functions."""

from __future__ import annotations

import json
import os
import subprocess
import sys

import pytest

import domainsuffix._extras

PATHS = ("baseline", "x86-64-v2", "x86-64-v3", "x86-64-v4")

# Names that take each road of the preparation: every length around the short scan's blocks,
# capitals at block edges, dots at block edges, empty labels, non-ASCII, over 64 bytes.
NAMES = [
    *(("A" * n + ".Co.Uk") for n in range(1, 70)),
    *(("x." * n + "example.com") for n in range(1, 33)),
    *(("b" * n + "." + "C" * (31 - n) + ".jp") for n in range(1, 31)),
    "", ".", "..", "a..b", ".a", "a.", "a.b.", "WWW.EXAMPLE.CO.UK.", "пример.РФ", "Straße.DE",
    "xn--e1afmkfd.xn--p1ai", "ΣΑΣ.gr", "a" * 63 + ".com", "a" * 64 + ".com", "é" * 40 + ".fr",
    "foo.compute.amazonaws.com", "www.ck", "city.kobe.jp", "1.2.3.4", "@[`{.Z",
]

SCRIPT = """
import json, sys
import domainsuffix, domainsuffix._extras
names = json.loads(sys.stdin.read())
answers = {
    "path": domainsuffix._extras._cpu_path(),
    "scalar": [[domainsuffix.publicsuffix(d), domainsuffix.privatesuffix(d, keep_case=True),
                domainsuffix.is_public(d), domainsuffix.privateparts(d),
                domainsuffix.subdomain(d, 1)] for d in names],
    "many": domainsuffix.privatesuffix_many(names),
}
try:
    import pyarrow, domainsuffix.arrow
    answers["column"] = domainsuffix.arrow.privatesuffix(pyarrow.array(names)).to_pylist()
except ImportError:
    pass
print(json.dumps(answers))
"""


def answers_on(path: str | None) -> dict:
    env = dict(os.environ)
    env.pop("DOMAINSUFFIX_CPU_PATH", None)
    if path is not None:
        env["DOMAINSUFFIX_CPU_PATH"] = path
    done = subprocess.run([sys.executable, "-c", SCRIPT], input=json.dumps(NAMES), env=env,
                          capture_output=True, text=True, check=True, timeout=120)
    return json.loads(done.stdout)


@pytest.fixture(scope="module")
def newest() -> dict:
    return answers_on(None)


def test_the_newest_path_this_cpu_has_is_the_default(newest):
    assert newest["path"] in PATHS
    assert newest["path"] == domainsuffix._extras._cpu_path() or "DOMAINSUFFIX_CPU_PATH" in os.environ


@pytest.mark.parametrize("path", PATHS)
def test_every_path_gives_the_same_answers(path, newest):
    older = PATHS.index(path) <= PATHS.index(newest["path"])
    got = answers_on(path)
    # A path newer than the CPU has is never run.
    assert got.pop("path") == (path if older else newest["path"])
    assert got == {key: value for key, value in newest.items() if key != "path"}


@pytest.mark.parametrize("asked", ["", "x86-64-v5", "BASELINE", "native"])
def test_a_name_it_does_not_know_changes_nothing(asked, newest):
    assert answers_on(asked)["path"] == newest["path"]
