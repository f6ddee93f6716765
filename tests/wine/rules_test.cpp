// Pattern rules of nubrik.cfg through the loaded DLL: what the clipboard
// holds for each form, a text a rule drops, a pattern that backtracks
// without end, and the first error as the settings dialog shows it.
#include <gtest/gtest.h>

#include "resources/resource.h"
#include "wine_test.h"

namespace {

// The header as the Edit button writes it, then the lines, in UTF-16 LE.
void WriteList(const std::wstring &lines)
{
    WriteFileBytes(L"nubrik.cfg", LittleEndian(StripListHeader() + lines));
}

TEST(Rules, EachFormOnTheClipboard)
{
    TempDirectory dir;
    WriteList(L"<c1>\r\n"
              L";nubrik: remove /<[^>]+>/g\r\n"
              L";nubrik: replace /\u3010(.+?)\u3011/$1: /\r\n"
              L";nubrik: drop /^\u25BC$/\r\n"
              L";nubrik: remove /(a+)+$/\r\n");
    HostRecord record = {};
    StartWithInterval(&record, 50);

    const std::wstring endless = std::wstring(700, L'a') + L"b";
    const struct {
        const char *what;
        std::wstring piece;
        std::wstring expect;
    } cases[] = {
        {"remove, after the strings", L"<c1><color=#ff8000>Hello</color>", L"Hello"},
        {"replace with a group, before the break characters become line breaks",
         L"\u3010\u9686\u6210\u3011\u300C\u884C\u3053\u3046\u300D",
         L"\u9686\u6210: \r\n\u884C\u3053\u3046\r\n"},
        {"a pattern that backtracks without end: the text goes on as it came", endless, endless},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring text = Settle(&record, c.piece);
        EXPECT_EQ(text, c.expect) << "clipboard holds " << Show(text) << ", expected "
                                  << Show(c.expect);
    }

    // A dropped text is not written: the next text arrives alone.
    DWORD seen = GetClipboardSequenceNumber();
    Hand(&record, L"\u25BC");
    Sleep(1000); // twenty wait intervals: long settled
    EXPECT_EQ(GetClipboardSequenceNumber(), seen) << "the dropped text was written";
    EXPECT_EQ(Settle(&record, L"next"), L"next");
    g_api.Destroy(&record);
}

TEST(Rules, TheFirstErrorShowsInTheDialog)
{
    TempDirectory dir;
    // Lines 1 to 3 are the header.
    WriteList(L";nubrik: remove /x/\r\n"
              L";nubrik: remove /(a+/\r\n"
              L";nubrik: remove /[b/\r\n");
    HostRecord record = {};
    g_api.Init(&record);
    std::wstring shown;
    RunDialog([&](HWND d) {
        wchar_t text[512] = {};
        GetDlgItemTextW(d, IDC_LOAD_REPORT, text, 512);
        shown = text;
        PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
    });
    const std::wstring expect =
        L"Read: 0 strings, 0 switches, 1 rule, 2 errors\r\nline 5: missing closing parenthesis at character 1 of the pattern";
    EXPECT_EQ(Show(shown), Show(expect));
    g_api.Destroy(&record);
}

} // namespace
