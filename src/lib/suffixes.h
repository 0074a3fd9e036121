// The `suffixes` argument of the package's functions: the list to answer
// from, domainsuffix.SuffixList, or None (or left out) for the built-in one.
// One reading of it for every module.
#pragma once

#include "lib/pyref.h"
#include "table/suffix_table.h"

namespace domainsuffix {

// The table an argument names, and the reference that keeps it alive. Read
// the table only while `owner` is held; a caller may release the
// interpreter lock meanwhile, the table never changes.
struct SuffixesTable {
    const SuffixTable *table = nullptr;
    OwnedRef owner; // null for the built-in table, which lives as long as the process
};

// Null or None: the built-in table of the module that links this. A
// SuffixList: its table. Anything else: TypeError, with the note "while
// processing 'suffixes'". False with the exception set.
bool read_suffixes(PyObject *suffixes_or_null, SuffixesTable &out) noexcept;

// The SuffixList type (borrowed), found once by importing the module that
// makes it; null with an exception set when it cannot be.
PyTypeObject *suffix_list_type() noexcept;

// Made by the module that makes the type, so that it never imports itself.
void set_suffix_list_type(PyTypeObject *type) noexcept;

} // namespace domainsuffix
