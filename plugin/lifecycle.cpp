// Starting and stopping the plug-in as the host's instances come and go.
//
// The host calls Init and Destroy one at a time; ZunTranslate may come from
// several threads at once, each on its own record.
//
// The last Destroy handles messages sent to its thread while it waits for
// the worker (platform/win32.cpp), so a window procedure of the host may
// call the exports there, inside that Destroy. Such calls are kept apart
// from the stop under way: an Init counts as an instance of a start that
// follows once the stop is complete, a Destroy ends one of those, and a
// ZunTranslate finds no live instance.
#include "plugin/plugin.h"

#include "config/config.h"
#include "config/interval.h"
#include "pipeline/intake.h"
#include "pipeline/worker.h"
#include "platform/platform.h"
#include "repeats/resent.h"

std::atomic<int32_t> g_instance_count{0};

// True while the last Destroy stops the plug-in: from its count's 0 until
// the stop is complete.
static std::atomic<bool> g_stopping{false};
// Instances that Inits began while the plug-in was stopping and no Destroy
// has ended yet; 0 otherwise. The start after the stop takes them over.
static std::atomic<int32_t> g_waiting_instances{0};

// Releases the record's string, if any, and leaves it null.
static void ReleaseResult(TransRecord *record)
{
    PlatformFree(record->text);
    record->text = nullptr;
    record->length = 0;
}

// Starts the stopped plug-in with `instances` live instances.
static void Start(int32_t instances)
{
    g_wait_interval.store(kIntervalDefault);
    StripListServeFollow(true); // this load opens the server when the list asks for it
    StripListLoad();
    PlatformIntakeLockCreate();
    WorkerResetAccumulator();
    ResentReset();
    g_instance_count.store(instances);
    PlatformSettingsStarted();
    // When no thread can be started the instances live all the same; the
    // text they receive is dropped at the last Destroy, which has no worker
    // to wait for.
    WorkerStart();
}

void PluginInit(TransRecord *record)
{
    // Every record starts without a string, so that its first ZunTranslate
    // and its Destroy never release something the host left in it.
    if (record != nullptr) {
        record->text = nullptr;
        record->length = 0;
    }
    if (g_stopping.load()) {
        // The first of these is the first Init of the coming start.
        if (g_waiting_instances.fetch_add(1) == 0 && record != nullptr)
            record->reserved = 0;
        return;
    }
    if (g_instance_count.load() != 0) {
        g_instance_count.fetch_add(1);
        return;
    }

    if (record != nullptr)
        record->reserved = 0;
    Start(1);
}

void PluginTranslate(TransRecord *record, const char16_t *piece, int32_t count)
{
    // Without a live instance there is no intake lock to append under. While
    // the plug-in stops, the count is 0 too: a piece handed then is dropped
    // with the other text the stop drops.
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
    if (g_stopping.load()) {
        // Inside the last Destroy: the only instances this one may end are
        // those begun there. The stop under way goes on either way.
        if (g_waiting_instances.load() <= 0)
            return;
        PlatformSettingsClose();
        if (record != nullptr)
            ReleaseResult(record);
        g_waiting_instances.fetch_sub(1);
        return;
    }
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

    g_stopping.store(true);
    // From here the dialog loads nothing, and one that a Setting on another
    // thread was opening when the close above ran is closed too.
    PlatformSettingsStopped();
    WorkerStop();
    IntakeReset();
    PlatformIntakeLockDelete();
    // A worker cycle that began before the stop, or the dialog's Load
    // button, may have loaded the list again since the clear above; the
    // stopped plug-in keeps none of it.
    StripListClear();
    // No later load opens the server again until the next start's.
    StripListServeFollow(false);
    PlatformServeStop();
    int32_t waiting = g_waiting_instances.exchange(0);
    g_stopping.store(false);
    // The host asked for instances while it was stopping: it gets them, in a
    // plug-in started afresh, before this Destroy returns.
    if (waiting > 0)
        Start(waiting);
}
