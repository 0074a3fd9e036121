"""What one explain() call costs, for comparing builds (how it finds its record class is part of
every call).

    python bench/explain_call.py             # 15 rounds
    python bench/explain_call.py --rounds 31

Rounds of explain() alternate with rounds of publicsuffix() on the same domains, so drift of the
machine hits both; the medians in ns per call are printed, and their difference, which is what
explain() adds to the walk: building its record. Run it under each build to compare; nothing
here asserts a figure.
"""

from __future__ import annotations

import argparse
import statistics
import time

import domainsuffix

DOMAINS = ["www.example.co.uk", "uk.com", "www.city.kawasaki.jp", "example.test", "x.ck",
           "forgot.her.name", "a.b.example.com", "kawasaki.jp"] * 125
CALLS_PER_ROUND = 200 * len(DOMAINS)


def round_ns(function) -> float:
    start = time.perf_counter_ns()
    for _ in range(200):
        for domain in DOMAINS:
            function(domain)
    return (time.perf_counter_ns() - start) / CALLS_PER_ROUND


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=15)
    rounds = parser.parse_args().rounds
    explain, publicsuffix = domainsuffix.explain, domainsuffix.publicsuffix
    round_ns(explain)  # warm-up: the record class is loaded on the first call
    round_ns(publicsuffix)
    explained, walked = [], []
    for _ in range(rounds):
        explained.append(round_ns(explain))
        walked.append(round_ns(publicsuffix))
    median_explain = statistics.median(explained)
    median_walk = statistics.median(walked)
    print(f"explain()       {median_explain:7.1f} ns per call (median of {rounds} rounds, "
          f"{min(explained):.1f} to {max(explained):.1f})")
    print(f"publicsuffix()  {median_walk:7.1f} ns per call")
    print(f"difference      {median_explain - median_walk:7.1f} ns per call")


if __name__ == "__main__":
    main()
