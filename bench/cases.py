"""The calls the benchmark measures, shared by the timing run and the instruction counts.

Each call is a Python expression over `f` (the function) and `d` (the domain), compiled into
a plain for-loop so every case pays the same interpreter overhead as a user's own loop.
"""

from __future__ import annotations

from dataclasses import dataclass

@dataclass(frozen=True)
class Case:
    name: str  # as printed
    function: str  # attribute of domainsuffix; "" for the baselines
    call: str  # expression over f and d
    positional: str = ""  # for a call with a keyword switch: the same call without it

    @property
    def label(self) -> str:
        """The call as a user writes it: privatesuffix(d, keep_case=True)."""
        if self.call.startswith("f("):
            return self.name + self.call[1:]
        return self.name


# str.lower is the denominator of every ratio; the bare loop shows what the loop itself costs.
LOWER = Case("str.lower", "", "f(d)")
LOOP = Case("bare loop", "", "None")

CASES = (
    Case("publicsuffix", "publicsuffix", "f(d)"),
    Case("publicsuffix", "publicsuffix", "f(d, keep_case=True)", "f(d)"),
    Case("privatesuffix", "privatesuffix", "f(d)"),
    Case("privatesuffix", "privatesuffix", "f(d, keep_case=True)", "f(d)"),
    Case("is_public", "is_public", "f(d)"),
    Case("is_public", "is_public", "f(d, icann_only=False)", "f(d)"),
    Case("is_private", "is_private", "f(d)"),
    Case("is_private", "is_private", "f(d, icann_only=False)", "f(d)"),
    Case("privateparts", "privateparts", "f(d)"),
    Case("privateparts", "privateparts", "f(d, keep_case=True)", "f(d)"),
    Case("subdomain", "subdomain", "f(d, 0)"),
    Case("subdomain", "subdomain", "f(d, 1)"),
    Case("subdomain", "subdomain", "f(d, 1, keep_case=True)", "f(d, 1)"),
)


def loop_source(case: Case) -> str:
    """A function `run(corpus, f)` that makes the case's call once per domain."""
    return f"def run(corpus, f):\n    for d in corpus:\n        {case.call}\n"


def compile_loop(case: Case):
    namespace: dict = {}
    exec(compile(loop_source(case), f"<{case.name}: {case.call}>", "exec"), namespace)
    return namespace["run"]


def compile_call(case: Case):
    """A function `call(f, d)` that makes the case's call once and returns its answer."""
    namespace: dict = {}
    exec(compile(f"def call(f, d):\n    return {case.call}\n", f"<{case.label}>", "exec"),
         namespace)
    return namespace["call"]


def resolve(case: Case, module):
    if case is LOWER:
        return str.lower
    if case is LOOP:
        return None
    return getattr(module, case.function)


def positional_of(case: Case) -> Case:
    return next(c for c in CASES if c.function == case.function and c.call == case.positional)


@dataclass(frozen=True)
class BatchCase:
    """A batch function against a list comprehension over its scalar function: both build the
    same list of answers from the same domains."""

    function: str  # the scalar function; the batch one is its name with "_many"
    arguments: str = ""  # after the domain or the domains, as ", 1"

    @property
    def batch_function(self) -> str:
        return self.function + "_many"

    @property
    def label(self) -> str:
        return f"{self.batch_function}(domains{self.arguments})"

    @property
    def comprehension(self) -> str:
        """The expression over f and domains that the batch call replaces."""
        return f"[f(d{self.arguments}) for d in domains]"

    @property
    def batch(self) -> str:
        return f"f(domains{self.arguments})"


BATCH_CASES = (
    BatchCase("publicsuffix"),
    BatchCase("privatesuffix"),
    BatchCase("is_public"),
    BatchCase("is_private"),
    BatchCase("privateparts"),
    BatchCase("subdomain", ", 1"),
)


def compile_expression(expression: str, name: str):
    """A function `run(domains, f)` that evaluates the expression once over all the domains."""
    namespace: dict = {}
    exec(compile(f"def run(domains, f):\n    {expression}\n", f"<{name}>", "exec"), namespace)
    return namespace["run"]
