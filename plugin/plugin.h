// The plug-in's instance lifecycle, behind the five exports.
#ifndef NUBRIK_PLUGIN_H
#define NUBRIK_PLUGIN_H

#include <atomic>
#include <cstdint>

// The host's record for one instance. The host owns it; the plug-in owns the
// string that text points to. Three 32-bit fields inside the 32-bit DLL.
struct TransRecord {
    int32_t reserved; // cleared by the first Init, otherwise untouched
    char16_t *text;   // null, or the empty result of the last ZunTranslate
    int32_t length;   // units of text before its NUL: always 0
};

// Live instances; never negative. The first Init starts the worker, the
// Destroy that brings the count to 0 stops it.
extern std::atomic<int32_t> g_instance_count;

// ZunTransInit: the first starts the plug-in, later ones only count. One
// that comes while the last Destroy stops the plug-in (a message handled on
// the Destroy's thread while it waits for the worker) counts too: that
// Destroy starts the plug-in afresh once the stop is complete.
void PluginInit(TransRecord *record);

// ZunTranslate: hands the piece to the input buffer and gives the record a
// fresh empty result.
void PluginTranslate(TransRecord *record, const char16_t *piece, int32_t count);

// ZunTransDestroy: the last one stops the worker, waits for the cycle under
// way (its sleep ends at once) and releases what the running plug-in held.
// One that comes while the plug-in stops ends an instance begun during the
// stop, if any, and does nothing else.
void PluginDestroy(TransRecord *record);

#endif
