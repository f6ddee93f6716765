// Starting and stopping the plug-in as the host's instances come and go.
//
// The host calls Init and Destroy one at a time; ZunTranslate may come from
// several threads at once, each on its own record.
#include "plugin/plugin.h"

#include "pipeline/intake.h"
#include "pipeline/worker.h"
#include "platform/platform.h"
#include "repeats/resent.h"
#include "striplist/striplist.h"

std::atomic<int32_t> g_instance_count{0};

// Releases the record's string, if any, and leaves it null.
static void ReleaseResult(TransRecord *record)
{
    PlatformFree(record->text);
    record->text = nullptr;
    record->length = 0;
}

void PluginInit(TransRecord *record)
{
    // Every record starts without a string, so that its first ZunTranslate
    // and its Destroy never release something the host left in it.
    if (record != nullptr) {
        record->text = nullptr;
        record->length = 0;
    }
    if (g_instance_count.load() != 0) {
        g_instance_count.fetch_add(1);
        return;
    }

    if (record != nullptr)
        record->reserved = 0;
    g_wait_interval.store(1000);
    StripListLoad();
    PlatformIntakeLockCreate();
    WorkerResetAccumulator();
    ResentReset();
    g_instance_count.store(1);
    // When no thread can be started the instance lives all the same; the
    // text it receives is dropped at the last Destroy, which has no worker
    // to wait for.
    WorkerStart();
}

void PluginTranslate(TransRecord *record, const char16_t *piece, int32_t count)
{
    // Without a live instance there is no intake lock to append under.
    if (piece != nullptr && piece[0] != 0 && g_instance_count.load() != 0)
        IntakeAppend(piece, count);
    if (record == nullptr)
        return;
    ReleaseResult(record);
    char16_t *empty = static_cast<char16_t *>(PlatformAlloc(sizeof(char16_t)));
    if (empty != nullptr)
        empty[0] = 0;
    record->text = empty;
}

void PluginDestroy(TransRecord *record)
{
    // Outside the calling order: nothing is live, so nothing is stopped.
    if (g_instance_count.load() <= 0)
        return;

    PlatformSettingsClose();
    StripListClear();
    // Each record's string goes with its instance, not only the last one's.
    if (record != nullptr)
        ReleaseResult(record);
    if (g_instance_count.fetch_sub(1) - 1 != 0)
        return;

    WorkerStop();
    IntakeReset();
    PlatformIntakeLockDelete();
    // A worker cycle that began before the stop, or the dialog's Load
    // button, may have loaded the list again since the clear above; the
    // stopped plug-in keeps none of it.
    StripListClear();
}
