"""Hosts of URLs: what host extraction costs, and the URL path against its peers.

1 M URLs are made from the benchmark's hosts (bench/corpus.py) with schemes, userinfo, ports,
paths, queries and fragments, from a fixed seed. Printed, from one run on this machine:

- `privatesuffix_many(hosts)` and `privatesuffix_many(urls, url=True)`, in turns: their
  difference is host extraction inside the batch, set against the lookup alone (target: at most
  half); the same pair of `is_public_many`, whose answers are no strs, shows that the answers
  are no part of it (both paths make every answer a new str);
- `[hostname(u) for u in urls]`, the function alone from Python;
- a Python loop of `urlsplit(u).hostname` then `privatesuffix`, and tldextract's `extract(u)`
  (offline: its bundled snapshot, no cache), against the URL path (target: at least 20x for
  tldextract);
- `arrow.privatesuffix` over the same URLs with and without `url=True`, one thread;
- instructions per item under callgrind, where valgrind is installed: deterministic figures on
  a noisy machine;
- with --forms, the same difference for URLs all of one form (`https://host/`, bare hosts, ...)
  beside the mix, since a reading can gain on the mix's mispredicted branches and lose where
  one form predicts well; taken right after the first figures and printed after the others,
  since the lookup's time depends on the heap that earlier loops leave: after the urlsplit
  loop has made and freed its millions of objects, the answers' strs land scattered and the
  lookup of the same hosts takes about twice as long, while host extraction takes as long as
  before, which would halve its ratio;
- with --against SO, the same figures for another build's _extras (main's, say) in the same
  interleaved run, and under callgrind;
- `hostname` on hostile texts of 10 kB to 10 MB (runs of '@', ':', escapes, dotted numbers,
  slashes, an unclosed literal, ...): time per byte at each size, which stays flat where the
  reading is linear.

    python bench/urls.py                # all of it
    python bench/urls.py --urls 200000  # fewer URLs
    python bench/urls.py --no-callgrind --no-hostile
    python bench/urls.py --forms --against OTHER/domainsuffix/_extras.*.so
"""

from __future__ import annotations

import argparse
import gc
import os
import platform
import random
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from builds import load_lookup  # noqa: E402
from corpus import build_corpus, corpus_digest  # noqa: E402

import domainsuffix  # noqa: E402

SEED = 20261218
SCHEMES = ("https://", "https://", "http://", "//", "", "ftp://user@", "https://u:p@")
PORTS = ("", "", "", ":8080", ":443")
PATHS = ("", "/", "/index.html", "/a/b/c?x=1&y=2", "/search?q=public+suffix#top", "?utm=1")


def make_urls(count: int) -> tuple[list[str], list[str]]:
    """(urls, the host in each), all distinct objects; the hosts are the corpus's non-empty
    domains, the valid and the invalid ones."""
    domains, _, _ = build_corpus()
    names = [d for d in domains if d]
    rng = random.Random(SEED)
    urls, hosts = [], []
    for i in range(count):
        host = names[i % len(names)]
        urls.append(rng.choice(SCHEMES) + host + rng.choice(PORTS) + rng.choice(PATHS))
        hosts.append(host.encode().decode())  # an object of its own, as each URL is
    return urls, hosts


# One form for every URL, for the figures per form.
FORMS = ("https://{}/", "{}", "http://{}", "https://{}/index.html", "//{}/", "{}:8080/x",
         "https://{}:443/a/b/c?x=1&y=2", "ftp://user@{}/", "https://u:p@{}/")


def form_urls(hosts: list[str], form: str) -> list[str]:
    return [form.format(host) for host in hosts]


def best_of(repeats: int, function, *args) -> float:
    """The shortest of `repeats` runs, in seconds, with the collector off."""
    best = float("inf")
    for _ in range(repeats):
        gc.collect()
        gc.disable()
        start = time.perf_counter()
        function(*args)
        best = min(best, time.perf_counter() - start)
        gc.enable()
    return best


def interleaved(repeats: int, *calls) -> list[float]:
    """The shortest run of each call, in seconds, the calls taking turns so that the machine's
    load falls on each alike; the collector off."""
    best = [float("inf")] * len(calls)
    for _ in range(repeats):
        for i, call in enumerate(calls):
            gc.collect()
            gc.disable()
            start = time.perf_counter()
            call()
            best[i] = min(best[i], time.perf_counter() - start)
            gc.enable()
    return best


def urllib_loop(urls):
    split, privatesuffix = urllib.parse.urlsplit, domainsuffix.privatesuffix
    return [privatesuffix(split(u).hostname or "") for u in urls]


def hostname_loop(urls):
    hostname = domainsuffix.hostname
    return [hostname(u) for u in urls]


def tldextract_peer():
    try:
        import tldextract
    except ImportError:
        return None
    extract = tldextract.TLDExtract(suffix_list_urls=(), cache_dir=None,
                                    include_psl_private_domains=True)
    attribute = ("top_domain_under_public_suffix"
                 if hasattr(tldextract.tldextract.ExtractResult, "top_domain_under_public_suffix")
                 else "registered_domain")

    def loop(urls):
        return [getattr(extract(u), attribute) for u in urls]

    return loop


# Texts that make a reader go back over what it read, if it does: each pattern repeated to
# the size, after its head.
HOSTILE = (
    ("http://", "@"), ("http://", "a:"), ("http://", "\x01@"), ("http://", "%41"),
    ("http://", "%"), ("http://", "1."), ("http://", "0x1."), ("http://[", "1:"),
    ("http:", "/\\"), ("file://", "%2e"), ("http://", "a"), ("", "a."), ("", "a@"),
    ("//", "[]"), ("http://a.example/", "@:"),
)
HOSTILE_SIZES = (10_000, 100_000, 1_000_000, 10_000_000)


def hostile_figures() -> None:
    """ns per byte of hostname() (and of is_ip(), which reads the same) at each size."""
    hostname, is_ip = domainsuffix.hostname, domainsuffix.is_ip
    print(f"\nhostname(text) and is_ip(text) on hostile texts: ns per byte at "
          f"{', '.join(f'{size:,}' for size in HOSTILE_SIZES)} bytes")
    for head, pattern in HOSTILE:
        figures = []
        for size in HOSTILE_SIZES:
            text = head + pattern * ((size - len(head)) // len(pattern))
            repeats = max(1, 2_000_000 // size)
            seconds = best_of(3, lambda: [(hostname(text), is_ip(text)) for _ in range(repeats)])
            figures.append(seconds * 1e9 / (repeats * len(text)))
        shown = "  ".join(f"{figure:6.2f}" for figure in figures)
        print(f"  {head + pattern * 2 + '...'!r:<28} {shown}   "
              f"(10 MB / 10 kB: {figures[-1] / figures[0]:.2f})")


CALLGRIND_SCRIPT = """\
import sys
sys.path.insert(0, {bench!r})
from urls import make_urls
import domainsuffix
from builds import load_lookup
urls, hosts = make_urls({count})
what, runs = sys.argv[1], int(sys.argv[2])
batches = load_lookup(sys.argv[3], "against._extras") if len(sys.argv) > 3 else domainsuffix
for _ in range(runs):
    if what == "lookup":
        batches.privatesuffix_many(hosts)
    elif what == "url":
        batches.privatesuffix_many(urls, url=True)
    elif what == "hostname":
        hostname = domainsuffix.hostname
        [hostname(u) for u in urls]
"""


def instructions(count: int, runs: int = 3, against: Path | None = None) -> dict[str, float] | None:
    """Instructions per item spent in _extras for each loop: the inclusive cost of its costliest
    entry (the batch function, or hostname), over `runs` runs of `count` items. Totals of whole
    processes are not used: the corpus's construction dwarfs and blurs them."""
    if shutil.which("valgrind") is None or shutil.which("callgrind_annotate") is None:
        return None
    figures = {}
    with tempfile.TemporaryDirectory() as work:
        script = Path(work) / "run.py"
        script.write_text(CALLGRIND_SCRIPT.format(bench=str(Path(__file__).parent), count=count))
        # The entry is found by the measured object's file name, which another build's may
        # not share.
        measured = Path(against if against is not None else domainsuffix._extras.__file__).name
        for what in ("lookup", "url", "hostname") if against is None else ("lookup", "url"):
            out = Path(work) / f"{what}.out"
            command = ["valgrind", "--tool=callgrind", "--quiet", f"--callgrind-out-file={out}",
                       sys.executable, str(script), what, str(runs),
                       *([str(against)] if against is not None else [])]
            # A fixed address layout and hash seed keep the counts repeatable.
            if shutil.which("setarch"):
                command = ["setarch", platform.machine(), "-R", *command]
            subprocess.run(command, check=True, env={"PYTHONHASHSEED": "0", **_path_env()})
            figures[what] = _extras_cost(out, measured) / (runs * count)
    return figures


def _path_env() -> dict[str, str]:
    return {key: value for key, value in os.environ.items() if key in ("PATH", "PYTHONPATH",
                                                                        "HOME", "VIRTUAL_ENV")}


def _extras_cost(path: Path, name: str) -> int:
    annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes", str(path)],
                               capture_output=True, text=True, check=True).stdout
    for line in annotated.splitlines():
        # Sorted by cost: the first is the entry point (the header names the command, whose
        # arguments may name the object too).
        count = line.split()[0].replace(",", "") if line.split() else ""
        if f"/{name}]" in line and count.isdigit():
            return int(count)
    raise RuntimeError(f"{path}: no function of {name}")


def form_figures(repeats: int, hosts: list[str], mix: list[str], against) -> list[str]:
    """Host extraction per URL for the mix and for each uniform form: privatesuffix_many(urls,
    url=True) less privatesuffix_many(hosts), each pair in its own interleaved run, with the
    other build's pair in the same turns. The lines to print."""
    n = len(hosts)
    builds = [("this build", domainsuffix)] + ([("other", against)] if against is not None else [])
    heads = "".join(f"{name:>22}" for name, _ in builds)
    lines = [f"\nhost extraction per form, ns per URL (ratio to the lookup):\n  {'form':<34}{heads}"
             + ("   other / this, URL path" if against is not None else "")]
    for form in ("the bench's mix", *FORMS):
        urls = mix if form == "the bench's mix" else form_urls(hosts, form)
        calls = []
        for _, module in builds:
            calls += [lambda m=module: m.privatesuffix_many(hosts),
                      lambda m=module: m.privatesuffix_many(urls, url=True)]
        times = interleaved(repeats, *calls)
        cells = ""
        for i in range(len(builds)):
            lookup, url_path = times[2 * i], times[2 * i + 1]
            cells += f"{(url_path - lookup) * 1e9 / n:13.1f} ({(url_path - lookup) / lookup:4.2f})"
        ratio = f"{times[3] / times[1]:14.3f}" if against is not None else ""
        lines.append(f"  {form.format('host'):<34}{cells}{ratio}")
    return lines


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--urls", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--callgrind-urls", type=int, default=20_000)
    parser.add_argument("--no-callgrind", action="store_true")
    parser.add_argument("--no-hostile", action="store_true")
    parser.add_argument("--forms", action="store_true",
                        help="also the difference for URLs all of one form")
    parser.add_argument("--against", type=Path, metavar="SO",
                        help="another build's _extras shared object, timed in the same run")
    args = parser.parse_args(argv)
    against = load_lookup(args.against, "against._extras") if args.against else None

    urls, hosts = make_urls(args.urls)
    n = len(urls)
    print(f"{n:,} URLs from the corpus's hosts (corpus {corpus_digest(hosts[:4000])[:16]}), "
          f"e.g. {urls[0]!r}, {urls[5]!r}")
    print(f"best of {args.repeats} runs; ns per URL\n")

    def show(label: str, seconds: float) -> float:
        print(f"  {label:<52} {seconds * 1e9 / n:9.1f} ns  {n / seconds / 1e6:7.2f} M/s")
        return seconds

    privatesuffix_many, is_public_many = domainsuffix.privatesuffix_many, domainsuffix.is_public_many
    lookup, url_path, flag_lookup, flag_url = interleaved(
        args.repeats,
        lambda: privatesuffix_many(hosts), lambda: privatesuffix_many(urls, url=True),
        lambda: is_public_many(hosts), lambda: is_public_many(urls, url=True))
    if against is not None:
        # The other build's pair in the same turns, against this build's pair again.
        lookup, url_path, other_lookup, other_url = interleaved(
            args.repeats,
            lambda: privatesuffix_many(hosts), lambda: privatesuffix_many(urls, url=True),
            lambda: against.privatesuffix_many(hosts),
            lambda: against.privatesuffix_many(urls, url=True))
    show("privatesuffix_many(hosts)", lookup)
    show("privatesuffix_many(urls, url=True)", url_path)
    show("is_public_many(hosts)", flag_lookup)
    show("is_public_many(urls, url=True)", flag_url)
    if against is not None:
        show("the other build: privatesuffix_many(hosts)", other_lookup)
        show("the other build: privatesuffix_many(urls, url=True)", other_url)
    forms = form_figures(args.repeats, hosts, urls, against) if args.forms else []
    show("[hostname(u) for u in urls]", best_of(args.repeats, hostname_loop, urls))
    python_loop = show("[privatesuffix(urlsplit(u).hostname or '') ...]",
                       best_of(args.repeats, urllib_loop, urls))
    peer = tldextract_peer()
    tld = None
    if peer is not None:
        peer(urls[:1000])  # loads its snapshot outside the timing
        tld = show("tldextract: [extract(u).<registrable> for u in urls]", best_of(1, peer, urls))
    try:
        import pyarrow

        from domainsuffix import arrow

        host_column, url_column = pyarrow.array(hosts), pyarrow.array(urls)
        show("arrow.privatesuffix(hosts, threads=1)",
             best_of(args.repeats, lambda c: arrow.privatesuffix(c, threads=1), host_column))
        show("arrow.privatesuffix(urls, url=True, threads=1)",
             best_of(args.repeats, lambda c: arrow.privatesuffix(c, url=True, threads=1),
                     url_column))
    except ImportError:
        print("  (pyarrow not installed: no column figures)")

    extraction = url_path - lookup
    print(f"\nhost extraction in the batch: {extraction * 1e9 / n:.1f} ns per URL, "
          f"{extraction / lookup:.2f} of the lookup's time (target: at most 0.5)")
    if against is not None:
        other = other_url - other_lookup
        print(f"the other build's: {other * 1e9 / n:.1f} ns per URL, "
              f"{other / other_lookup:.2f} of its lookup's time; its URL path / this one's: "
              f"{other_url / url_path:.3f}")
    # Both paths make each answer a new str, so the str answers are no part of the difference:
    # the same difference with answers that are no strs shows it.
    print(f"the same with is_public_many, whose answers are no strs: "
          f"{(flag_url - flag_lookup) * 1e9 / n:.1f} ns per URL")
    print(f"URL path vs urlsplit + privatesuffix loop: {python_loop / url_path:.1f}x")
    if tld is not None:
        print(f"URL path vs tldextract: {tld / url_path:.1f}x (target: at least 20x)")
    else:
        print("tldextract not installed (pip install '.[bench]'): no comparison")

    for line in forms:
        print(line)
    if not args.no_callgrind:
        figures = instructions(args.callgrind_urls)
        if figures is None:
            print("\nvalgrind not installed: no instruction counts")
        else:
            print(f"\ninstructions per item inside _extras (callgrind, {args.callgrind_urls:,} "
                  "URLs):")
            for what, label in (("lookup", "privatesuffix_many(hosts)"),
                                ("url", "privatesuffix_many(urls, url=True)"),
                                ("hostname", "hostname(u), the call's own share")):
                print(f"  {label:<52} {figures[what]:9.0f}")
            extra = figures["url"] - figures["lookup"]
            print(f"host extraction in the batch: {extra:.0f} instructions, "
                  f"{extra / figures['lookup']:.2f} of the lookup's (target: at most 0.5)")
            other = instructions(args.callgrind_urls, against=args.against) if against else None
            if other is not None:
                print(f"  the other build: {other['lookup']:.0f} and {other['url']:.0f}; host "
                      f"extraction {other['url'] - other['lookup']:.0f} instructions, "
                      f"{(other['url'] - other['lookup']) / other['lookup']:.2f} of its lookup's")
    if not args.no_hostile:
        hostile_figures()
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
