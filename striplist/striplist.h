// The strip list: the strings from "nubrik.cfg" that are removed from every
// settled text, in the order of the file.
#ifndef NUBRIK_STRIPLIST_H
#define NUBRIK_STRIPLIST_H

#include <cstdint>

struct StripEntry {
    char16_t *string;    // own heap copy, NUL-terminated, never empty
    uint32_t unit_count; // units of string, 1 to 799
    StripEntry *next;    // null for the last entry
};

// A file line is read in segments of at most 799 units (an 800-unit buffer
// with room for a NUL).
enum { kSegmentCapacity = 800 };

// The header a new strip-list file receives: 160 units, written as 320 bytes
// little-endian, no NUL. None of its lines gives an entry.
enum { kStripListHeaderUnits = 160 };
extern const char16_t kStripListHeader[kStripListHeaderUnits + 1]; // and a NUL, not written

// Supplies the file's bytes: returns how many it wrote into bytes, 0 at the
// end or on an error.
typedef int32_t (*StripListReader)(void *context, unsigned char *bytes, int32_t capacity);

// Goes back to the file's first byte, so that the reader supplies the file
// from its start again; false when it cannot. A load calls it at most once:
// when the first 4096 bytes leave the file's encoding open, the load reads
// on until they no longer do, and then reads the file from its start.
typedef bool (*StripListRewinder)(void *context);

// Releases every entry; the list ends empty with the loaded flag 0.
void StripListClear();

// Replaces the list with the entries, switches and pattern rules
// (rules/rules.h) of "nubrik.cfg" in the current directory; ends with the loaded flag 1 whether or
// not the file was read.
void StripListLoad();

// The same, with the bytes from reader and rewind; a null reader stands for
// a file that cannot be opened.
void StripListLoadFrom(StripListReader reader, StripListRewinder rewind, void *context);

// Switches: a line ";nubrik: WORD" of the file turns a repair of the
// cleanup on, or changes a rule of it. They belong to the list: every clear
// turns them off, every load sets those the file names.
enum {
    kSwitchRepeatedCharacters = 1, // ";nubrik: repeated-characters"
    kSwitchRepeatedPhrases = 2,    // ";nubrik: repeated-phrases"
    kSwitchRepeatedTexts = 4,      // ";nubrik: repeated-texts"
    kSwitchNoIdeographBreaks = 8,  // ";nubrik: no-ideograph-breaks": U+808C, U+808D stay
    kSwitchWebSocket = 16,         // ";nubrik: websocket" or ";nubrik: websocket PORT"
    kSwitchNoClipboard = 32,       // ";nubrik: no-clipboard" (only with websocket)
};
uint32_t StripListSwitches();

// The WebSocket server's port: 6677 for ";nubrik: websocket", PORT for
// ";nubrik: websocket PORT" with PORT 1024 to 65535 in decimal digits (any
// other word after websocket makes the line an ordinary comment); the last
// such line counts. 0 when off, and after a clear.
enum { kWebSocketDefaultPort = 6677 };
uint32_t StripListWebSocketPort();

// The origins of ";nubrik: websocket-origin ORIGIN" lines are held with the
// port and passed with it (PlatformServeConfigure); a clear empties them.
// ORIGIN: "null", or SCHEME://HOST[:PORT] as browsers send it; at most
// kServeOriginsLimit lines count, each at most kServeOriginCapacity - 1
// characters; any other such line is an ordinary comment.

// While on, every StripListLoad tells the platform the port it read
// (PlatformServeConfigure), under the strip-list lock, so that the server
// follows the list in the order of its loads. The lifecycle turns it on at
// the start and off at the last Destroy; the call waits for a load under
// way, so that no load configures the server after it turned it off.
void StripListServeFollow(bool on);

// True once the list reflects the file, until the next clear.
bool StripListLoaded();

// Removes every listed string from text in place, entry by entry in list
// order. Leaves the text unchanged while a clear or load is under way.
void StripPass(char16_t *text);

// One text's cleanup holds the list: StripListHold takes the strip-list
// lock, loads the list when it is not loaded, and returns the switches;
// until StripListRelease no clear or load can fall between the check and
// the strip pass and rules of that text (they wait for it).
uint32_t StripListHold();
void StripListRelease();
// The strip pass with the list held.
void StripPassHeld(char16_t *text);

// What the last load read; all zero and empty after a clear.
enum { kReportMessageCapacity = 256 };
struct StripListReport {
    int32_t strings;                              // entries of the last load
    int32_t switches;                             // switch lines read
    int32_t rules;                                // rules compiled
    int32_t errors;                               // rule lines that were errors
    char16_t first_error[kReportMessageCapacity]; // "line 7: missing closing parenthesis at 14",
                                                  // empty when none
};
// A copy of what the last load read (all zero and empty after a clear).
void StripListReportGet(StripListReport *out);
// Every error line of a load is passed to the sink, as "line N: MESSAGE"
// (NUL-terminated), while the load runs; the default sink (null) sends
// each to PlatformDebugText. The sink runs with the strip-list lock held:
// it must not call back into the strip list (StripListReportGet waits for
// that lock).
typedef void (*StripListErrorSink)(const char16_t *message);
void StripListSetErrorSink(StripListErrorSink sink);

#ifdef NUBRIK_TEST_ACCESSORS
// For tests, fuzzers and benchmarks: the first entry. Only while nothing
// clears or loads.
const StripEntry *StripListHeadForTest();
#endif

#endif
