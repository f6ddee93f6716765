// The strip list's entries and the strip pass.
#include "striplist/striplist.h"

#include <cstring>

#include "platform/platform.h"

bool StripEntriesAppend(StripEntries *list, const char16_t *units, int32_t n)
{
    StripEntry *entry = static_cast<StripEntry *>(PlatformAlloc(sizeof(StripEntry)));
    char16_t *string = static_cast<char16_t *>(PlatformAlloc((size_t(n) + 1) * sizeof(char16_t)));
    if (entry == nullptr || string == nullptr) {
        PlatformFree(entry);
        PlatformFree(string);
        return false;
    }
    for (int32_t i = 0; i < n; i++)
        string[i] = units[i];
    string[n] = 0;
    entry->string = string;
    entry->unit_count = uint32_t(n);
    entry->next = nullptr;
    if (list->tail == nullptr)
        list->head = entry;
    else
        list->tail->next = entry;
    list->tail = entry;
    return true;
}

void StripEntriesFree(StripEntries *list)
{
    StripEntry *entry = list->head;
    while (entry != nullptr) {
        StripEntry *next = entry->next;
        PlatformFree(entry->string);
        PlatformFree(entry);
        entry = next;
    }
    list->head = nullptr;
    list->tail = nullptr;
}

// The leftmost place where pattern (m units) stands in text (n units), or -1.
static int32_t Find(const char16_t *text, int32_t n, const char16_t *pattern, int32_t m)
{
    for (int32_t i = 0; i + m <= n; i++) {
        int32_t k = 0;
        while (k < m && text[i + k] == pattern[k])
            k++;
        if (k == m)
            return i;
    }
    return -1;
}

// Which units and which pairs of neighbouring units a text may hold: a bit
// for every unit, and a hashed bit for every pair. An entry with a unit or a
// pair that has no bit cannot occur, and its search is skipped. A
// removal only takes units away and joins two neighbours into one new pair,
// whose bit is then set, so the bits always cover the text as it is.
enum { kPresenceWords = 65536 / 32 };

struct Presence {
    uint32_t units[kPresenceWords];
    uint32_t pairs[kPresenceWords];
};

static uint32_t PairKey(char16_t a, char16_t b)
{
    return ((uint32_t(a) << 16 | b) * 0x9E3779B1u) >> 16; // Fibonacci hashing of the pair
}
static void SetBit(uint32_t *bits, uint32_t key) { bits[key >> 5] |= 1u << (key & 31); }
static bool HasBit(const uint32_t *bits, uint32_t key)
{
    return (bits[key >> 5] >> (key & 31)) & 1u;
}

static void NotePair(Presence *presence, const char16_t *text, int32_t n, int32_t at)
{
    if (at > 0 && at < n)
        SetBit(presence->pairs, PairKey(text[at - 1], text[at]));
}

static bool MayOccur(const Presence *presence, const char16_t *pattern, int32_t m)
{
    if (!HasBit(presence->units, pattern[0]))
        return false;
    for (int32_t k = 1; k < m; k++)
        if (!HasBit(presence->units, pattern[k]) ||
            !HasBit(presence->pairs, PairKey(pattern[k - 1], pattern[k])))
            return false;
    return true;
}

void StripEntriesRemove(const StripEntries *list, char16_t *text)
{
    static Presence presence; // one pass at a time: its caller holds the cfg lock
    memset(&presence, 0, sizeof presence);
    int32_t n = 0;
    for (; text[n] != 0; n++) {
        SetBit(presence.units, text[n]);
        NotePair(&presence, text, n + 1, n);
    }

    for (const StripEntry *entry = list->head; entry != nullptr; entry = entry->next) {
        int32_t m = int32_t(entry->unit_count);
        if (m > n || !MayOccur(&presence, entry->string, m))
            continue;
        int32_t at;
        while ((at = Find(text, n, entry->string, m)) >= 0) {
            for (int32_t i = at; i + m <= n; i++) // the NUL moves too
                text[i] = text[i + m];
            n -= m;
            NotePair(&presence, text, n, at);
        }
    }
}
