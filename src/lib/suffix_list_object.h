// The object behind domainsuffix.SuffixList, as every module that reads a
// `suffixes` argument sees it. The type is made by _lists (src/lists); once
// made, an object never changes, so any thread may read its table.
#pragma once

#include "lib/pyref.h"
#include "table/suffix_table.h"

namespace table_gen {
struct RunTimeList;
} // namespace table_gen

namespace domainsuffix {

inline constexpr const char *SUFFIX_LIST_MODULE = "domainsuffix._lists";
inline constexpr const char *SUFFIX_LIST_NAME = "SuffixList";

struct SuffixListObject {
    PyObject_HEAD
    // Never null: the built-in table, or `view` of `built`.
    const SuffixTable *table;
    // Owned; null for the built-in list.
    table_gen::RunTimeList *built;
    SuffixTable view;
    // All owned. text: the str or bytes it was read from (None for the
    // built-in list); extra: a tuple of str; section: "icann" or "private";
    // checksum: str; version, commit: str or None.
    PyObject *text;
    PyObject *extra;
    PyObject *section;
    PyObject *checksum;
    PyObject *version;
    PyObject *commit;
};

} // namespace domainsuffix
