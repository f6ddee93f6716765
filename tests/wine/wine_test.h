// Helpers for the tests that load nubrik.dll under Wine.
#ifndef NUBRIK_WINE_TEST_H
#define NUBRIK_WINE_TEST_H

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/plugin_host.h"

// The plug-in, loaded once by main() from the path given with --dll=.
extern PluginApi g_api;
extern std::wstring g_dll_path;
// Set in a process that RunInFreshProcess started.
extern bool g_fresh_process;

// A file in the folder of the DLL, as the release zip has nubrik-demo.exe.
std::wstring BesideTheDll(const wchar_t *name);

// Runs the one test named (Suite.Name) in a new process of this program,
// which then has made no call into the plug-in yet; returns its exit code.
// Its output goes to this process's console.
DWORD RunInFreshProcess(const char *test_name);

// Generous deadlines: Wine's first window and a loaded machine are slow.
enum { kDeadlineMs = 20000 };

// A fresh directory under %TEMP% made the current directory while it lives;
// the previous one comes back afterwards.
struct TempDirectory {
    TempDirectory();
    ~TempDirectory();
    std::wstring path;
    std::wstring previous;
};

void WriteFileBytes(const std::wstring &name, const std::string &bytes);
std::string ReadFileBytes(const std::wstring &name); // empty when missing
std::string LittleEndian(const std::wstring &units);
std::string BigEndian(const std::wstring &units);
std::string Utf8(const std::wstring &units); // by WideCharToMultiByte

// The 160 units a new strip-list file receives, as the user sees them.
std::wstring StripListHeader();

// Clipboard helpers; each opens and closes the clipboard within the call.
void PutClipboardText(const std::wstring &text);
SIZE_T ClipboardTextBlockSize(); // GlobalSize of the CF_UNICODETEXT block, 0 when none
// Waits until the sequence number differs from seen; false at the deadline.
bool WaitClipboardChange(DWORD seen, int timeout_ms = kDeadlineMs);

// Reads the clipboard's text once a write has begun: waits until there is
// text and the clipboard held still around the read, so that a write caught
// between its empty and its set is read again. Empty at the deadline.
std::wstring ReadWrittenClipboardText();

// Hands one piece to the plug-in.
void Hand(HostRecord *record, const std::wstring &piece);

// Waits for the next clipboard write after seen and returns its text.
std::wstring NextClipboardText(DWORD seen);

// Hands one piece and returns the text that reaches the clipboard.
std::wstring Settle(HostRecord *record, const std::wstring &piece);

// Sets the wait interval through the settings dialog: types the value into
// its field and presses OK, from a second thread, while this thread runs
// ZunTransSetting.
void SetWaitInterval(int milliseconds);

// The first Init, then SetWaitInterval, then one piece through the whole
// pipeline, so that the worker is sure to be on the new interval (the sleep
// under way when it was set is not shortened).
void StartWithInterval(HostRecord *record, int milliseconds);

// Finds the settings dialog by its caption, waiting up to the deadline.
inline HWND FindSettingsDialog() { return FindSettingsDialog(kDeadlineMs); }

// Opens the settings dialog with ZunTransSetting on this thread and runs
// actions on it from a second thread (cancelling it afterwards if it is
// still open); returns what ZunTransSetting returned.
int RunDialog(std::function<void(HWND)> actions);

// Waits until the dialog window has gone; true when it did. A dialog that
// has ended goes once its modal loop on the other thread has wound up.
bool WaitClosed(HWND dialog);

// nubrik_clipboard_holder.exe, beside this program, started and waiting
// with its window made (the first window of a session can take seconds).
// It holds the clipboard for hold_ms each time it is told to.
struct ClipboardHolder {
    explicit ClipboardHolder(int hold_ms);
    ~ClipboardHolder();
    // Returns once the holder has the clipboard open.
    bool Hold()
    {
        SetEvent(go);
        return WaitForSingleObject(held, kDeadlineMs) == WAIT_OBJECT_0;
    }
    bool WaitReleased() { return WaitForSingleObject(released, kDeadlineMs) == WAIT_OBJECT_0; }
    // How long the last hold really lasted, once released.
    int HeldMs() const { return int(*held_ms); }

    HANDLE process = nullptr;
    HANDLE ready, quit, go, held, released, mapping;
    volatile LONG *held_ms = nullptr;
    bool started = false;
};

// Programs run as a user runs them. StartProgram starts program with the
// command line "program" args and the given standard handles (inherited);
// null when it did not start. WaitExitCode closes the process and returns
// its exit code, -1 when it did not end within twice the deadline (it is
// ended then). ReadToEnd reads a pipe until its writers have gone.
HANDLE StartProgram(const std::wstring &program, const std::wstring &args, HANDLE in, HANDLE out,
                    HANDLE err);
int WaitExitCode(HANDLE process);
std::string ReadToEnd(HANDLE pipe);

// A program's exit code and the bytes of its standard output and error.
struct Ran {
    int code = -1;
    std::string out, err;
};

// Runs program with input on a pipe to its standard input and its standard
// output and error on pipes of their own (the input is small: the pipe's
// buffer takes it whole).
Ran RunThroughPipes(const std::wstring &program, const std::wstring &args,
                    const std::string &input);

// The lines of a console's screen buffer up to its cursor, without the
// blanks that fill each to its width, nor empty lines at the end.
std::vector<std::wstring> ConsoleLines(HANDLE console);

// What this process hands OutputDebugString while it lives, read as a
// debug viewer reads it (the DBWIN_BUFFER mapping and its two events).
// One at a time in a session.
struct DebugOutput {
    DebugOutput();
    ~DebugOutput();
    // Waits up to timeout_ms until the text read so far holds part; true
    // when it does.
    bool WaitFor(const std::string &part, int timeout_ms = kDeadlineMs);
    std::string Text(); // everything read so far
    HANDLE buffer_ready = nullptr, data_ready = nullptr, mapping = nullptr, thread = nullptr;
    const char *view = nullptr;
    volatile LONG stop = 0;
    CRITICAL_SECTION lock;
    std::string text;
};

// text with each LF as CR LF, as the tools write to files and pipes.
std::wstring WithCrLf(const std::wstring &text);

// Readable UTF-16 text for failure messages.
std::string Show(const std::wstring &text);

#endif
