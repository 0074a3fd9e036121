"""The record that explain() answers with."""

import sys
from typing import NamedTuple


class Explanation(NamedTuple):
    """How the public suffix of a domain was decided.

    length: the public suffix length in labels; 0 when the domain has none or is invalid.
    publicsuffix, privatesuffix: the answers of publicsuffix() and privatesuffix(), lowered.
    section: "icann" or "private", the list section of the deciding rule; None when the default
        rule or no rule applied.
    kind: "rule", "wildcard" or "exception" for a rule of the list, "default" for an unlisted
        top-level label taken as public (accept_unknown), None when nothing applied or the
        domain is invalid.
    """

    length: int
    publicsuffix: str | None
    privatesuffix: str | None
    section: str | None
    kind: str | None


# This class from now on, in this interpreter: explain()'s records are made with it (the _extras
# module keeps it) and the package names it, as pickle finds it here by name.
_package_name = __name__.rpartition(".")[0]
_extras = sys.modules.get(_package_name + "._extras")
if _extras is not None:
    _extras._set_explanation_type(Explanation)
_package = sys.modules.get(_package_name)
if _package is not None:
    _package.Explanation = Explanation
del _package_name, _extras, _package
