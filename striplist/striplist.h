// The strip list: the strings of nubrik.cfg that are removed from every
// settled text, in the order of the file, and the strip pass that removes
// them.
//
// Holds: the entry (StripEntry), a list's growth and release, the pass.
// May use: platform/platform.h (the heap), text/. The list itself lives in
// the cfg record (config/config.h), which builds and releases it under the
// one lock and hands it to the pass; nothing here takes a lock or knows the
// file.
#ifndef NUBRIK_STRIPLIST_H
#define NUBRIK_STRIPLIST_H

#include <cstdint>

struct StripEntry {
    char16_t *string;    // own heap copy, NUL-terminated, never empty
    uint32_t unit_count; // units of string, 1 to 799 (one segment of the file)
    StripEntry *next;    // null for the last entry
};

// A list in the order of the file; both null when empty.
struct StripEntries {
    StripEntry *head;
    StripEntry *tail;
};

// Appends a copy of units (n >= 1) behind the tail. Returns false when
// memory ran out, with nothing linked in.
bool StripEntriesAppend(StripEntries *list, const char16_t *units, int32_t n);

// Releases every entry; the list ends empty.
void StripEntriesFree(StripEntries *list);

// Removes every listed string from text in place, entry by entry in list
// order; every occurrence of an entry goes before the next entry is looked
// for, and the search starts again from the text's start after each
// removal. Allocates nothing.
void StripEntriesRemove(const StripEntries *list, char16_t *text);

#endif
