// A second process that holds the clipboard open through a window of its
// own, as a clipboard monitor does, for the reliability tests. Under Wine a
// holder with a null window would not keep anyone else out.
//
//   nubrik_clipboard_holder.exe NAME MILLISECONDS
//
// The test creates the events NAME-ready, NAME-go, NAME-held and
// NAME-released. The holder makes its window, sets ready, waits for go,
// opens the clipboard, sets held, keeps it open for MILLISECONDS, closes it,
// sets released and ends. Exit code 0 on success.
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
    if (!ready || !go || !held || !released)
        return 3;

    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"NubrikClipboardHolder";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, L"NubrikClipboardHolder", L"clipboard holder", WS_POPUP, 0, 0,
                                  1, 1, nullptr, nullptr, window_class.hInstance, nullptr);
    if (window == nullptr)
        return 4;

    SetEvent(ready);
    if (WaitForSingleObject(go, 60000) != WAIT_OBJECT_0)
        return 5;
    // The plug-in may be writing just now: it holds the clipboard only for
    // the length of one write.
    bool open = false;
    for (int attempt = 0; attempt < 2000 && !open; attempt++) {
        open = OpenClipboard(window) != 0;
        if (!open)
            Sleep(1);
    }
    if (!open)
        return 6;
    SetEvent(held);
    Sleep(hold_ms);
    CloseClipboard();
    SetEvent(released);
    DestroyWindow(window);
    return 0;
}
