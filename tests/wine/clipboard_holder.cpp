// A second process that holds the clipboard open through a window of its
// own, as a clipboard monitor does, for the reliability tests. Under Wine a
// holder with a null window would not keep anyone else out.
//
//   nubrik_clipboard_holder.exe NAME MILLISECONDS
//
// The test creates the events NAME-ready, NAME-go, NAME-held and
// NAME-released. The holder makes its window and sets ready; when go is
// set, it opens the clipboard, sets held, keeps it open for MILLISECONDS,
// closes it and sets released. With no event NAME-quit it then ends. A test
// that holds more than once also creates NAME-quit (manual reset, with go,
// held and released auto reset) and the mapping NAME-held-ms of one LONG:
// the holder then holds each time go is set, stores how long it really
// held (a loaded machine oversleeps) before it sets released, and ends when
// quit is set. Exit code 0 on success.
#include <windows.h>

#include <string>

static HANDLE OpenNamedEvent(const std::wstring &name)
{
    return OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name.c_str());
}

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3)
        return 2;
    std::wstring name = argv[1];
    DWORD hold_ms = DWORD(_wtoi(argv[2]));
    HANDLE ready = OpenNamedEvent(name + L"-ready");
    HANDLE go = OpenNamedEvent(name + L"-go");
    HANDLE held = OpenNamedEvent(name + L"-held");
    HANDLE released = OpenNamedEvent(name + L"-released");
    HANDLE quit = OpenNamedEvent(name + L"-quit");
    if (!ready || !go || !held || !released)
        return 3;
    const bool repeat = quit != nullptr;
    volatile LONG *held_ms = nullptr;
    if (repeat) {
        HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, (name + L"-held-ms").c_str());
        if (mapping != nullptr)
            held_ms = static_cast<volatile LONG *>(
                MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(LONG)));
        if (held_ms == nullptr)
            return 3;
    }

    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"NubrikClipboardHolder";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, L"NubrikClipboardHolder", L"clipboard holder", WS_POPUP, 0, 0,
                                  1, 1, nullptr, nullptr, window_class.hInstance, nullptr);
    if (window == nullptr)
        return 4;

    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    SetEvent(ready);
    for (;;) {
        HANDLE either[2] = {go, quit};
        DWORD woke = WaitForMultipleObjects(repeat ? 2 : 1, either, FALSE, repeat ? 300000 : 60000);
        if (woke == WAIT_OBJECT_0 + 1)
            break;
        if (woke != WAIT_OBJECT_0)
            return 5;
        // The plug-in may be writing just now: it holds the clipboard only
        // for the length of one write.
        bool open = false;
        for (int attempt = 0; attempt < 2000 && !open; attempt++) {
            open = OpenClipboard(window) != 0;
            if (!open)
                Sleep(1);
        }
        if (!open)
            return 6;
        LARGE_INTEGER from, to;
        QueryPerformanceCounter(&from);
        SetEvent(held);
        Sleep(hold_ms);
        CloseClipboard();
        QueryPerformanceCounter(&to);
        if (held_ms != nullptr)
            *held_ms = LONG((to.QuadPart - from.QuadPart) * 1000 / frequency.QuadPart);
        SetEvent(released);
        if (!repeat)
            break;
    }
    DestroyWindow(window);
    return 0;
}
