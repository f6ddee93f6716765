// nubrik.cfg as a whole: the file read into one record of what it says,
// loaded and cleared under the one lock (PlatformStripLockEnter), and held
// by one text's cleanup.
//
// Holds: the reading of the file (file_units.h decodes its bytes), the
// record (the strip list's entries, the switches and their values, the
// load report with its counts, errors and warnings and their lines), the
// Text Wait's range (interval.h), and the hold of one text.
// May use: striplist/ (the entries and the strip pass), rules/ (every rule
// line goes to RulesAddLine, every clear to RulesClear), platform/ (the
// lock, the file, the heap, the debug output, PlatformServeConfigure for
// the server's port), text/. Above it: pipeline/ (the cleanup holds the
// record), settings/ (the dialog and the report's text), plugin/, check/.
// Nothing here includes them.
#ifndef NUBRIK_CONFIG_H
#define NUBRIK_CONFIG_H

#include <cstdint>

#include "striplist/striplist.h"

// A file line is read in segments of at most 799 units (an 800-unit buffer
// with room for a NUL).
enum { kSegmentCapacity = 800 };

// A rule line (rules/rules.h) holds at most this many characters, its line
// end not counted, with LF and CR LF alike. A longer one is an error on its
// line, and no part of it is an entry or a line of its own.
enum { kRuleLineMaxCharacters = kSegmentCapacity - 2 };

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
    kSwitchNoHistory = 64,         // ";nubrik: no-history": kept out of clipboard history
};
uint32_t StripListSwitches();

// The WebSocket server's port: 6677 for ";nubrik: websocket", PORT for
// ";nubrik: websocket PORT" with PORT 1024 to 65535 in decimal digits (any
// other word after websocket makes the line an ordinary comment, with a
// warning); the last such line counts. 0 when off, and after a clear.
// websocket, wait and websocket-origin are the valued words, WORD VALUE:
// another one is a row of kValuedWords in config.cpp and a field of the
// record.
enum { kWebSocketDefaultPort = 6677, kWebSocketPortMin = 1024, kWebSocketPortMax = 65535 };
uint32_t StripListWebSocketPort();

// The origins of ";nubrik: websocket-origin ORIGIN" lines are held with the
// port and passed with it: ORIGIN is "null", or SCHEME://HOST[:PORT] as
// browsers send it; the first kServeOriginsLimit lines count, each at most
// kServeOriginCapacity - 1 characters (platform/platform.h); any other
// such line is a comment, with a warning. A clear empties them.

// While on, every StripListLoad tells the platform the port and the origins it read
// (PlatformServeConfigure), under the strip-list lock, so that the server
// follows the list in the order of its loads. The lifecycle turns it on at
// the start and off at the last Destroy; the call waits for a load under
// way, so that no load configures the server after it turned it off.
void StripListServeFollow(bool on);

// True once the list reflects the file, until the next clear.
bool StripListLoaded();

// One text's cleanup holds the record: StripListHold takes the lock, loads
// the file when the record is not loaded, and returns the switches; until
// StripListRelease every clear and load waits. What runs under the hold
// (pipeline/cleanup.cpp): the lazy load (the whole file, when a clear came
// since the last load), the repairs of the switches (each within its budget
// of units read, repeats/repeats.h), the strip pass (every entry over the
// text, which the pipeline keeps below 1600 units) and the pattern rules
// (kRuleBudgetMicroseconds of matching per text, past which the rest are
// skipped, rules/rules.h). Nothing under it waits on another lock, the
// clipboard or the network: the clipboard write comes after the release.
uint32_t StripListHold();
void StripListRelease();
// The strip pass over the record's entries, with the record held: every
// listed string removed from text in place (striplist/striplist.h).
void StripPassHeld(char16_t *text);

// The Text Wait: ";nubrik: wait MS" (MS from kIntervalMin to kIntervalMax,
// config/interval.h) sets g_wait_interval at every load of the file that
// has it, the last such line counting; a load without one leaves it as it
// is (every first Init sets kIntervalDefault before its load).

// What the last load read; all zero and empty after a clear. Errors are
// lines that change nothing (a rule that does not compile, a rule line
// too long); warnings are lines that keep their meaning, a comment or a
// rule added, but look like a mistake: an unknown word after ";nubrik:"
// (named with the nearest known one), a value a word does not take
// ("websocket 80"), a look-alike of ";nubrik:" ("; nubrik:"), a rule the
// rules warn about.
enum { kReportMessageCapacity = 256, kReportFolderCapacity = 520 };
struct StripListReport {
    int32_t strings;                                // entries of the last load
    int32_t switches;                               // switch lines read (wait lines too)
    int32_t rules;                                  // rules compiled
    int32_t errors;                                 // lines that were errors
    char16_t first_error[kReportMessageCapacity];   // "line 7: missing closing parenthesis at
                                                    // 14", empty when none
    int32_t first_error_line;                       // its line, 0 when none
    int32_t warnings;                               // lines that were warnings
    char16_t first_warning[kReportMessageCapacity]; // "line 3: warning: unknown word ...",
                                                    // empty when none
    int32_t first_warning_line;                     // its line, 0 when none
    bool missing;                                   // no nubrik.cfg could be opened
    char16_t folder[kReportFolderCapacity];         // the folder searched, with its final
                                                    // separator; empty when unknown
};
// A copy of what the last load read (all zero and empty after a clear).
void StripListReportGet(StripListReport *out);
// Every error and warning line of a load is passed to the sink, as
// "line N: MESSAGE" and "line N: warning: MESSAGE" (NUL-terminated), while
// the load runs; the default sink (null) sends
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
