// The strip list inside the loaded DLL: the file in the host's current
// directory, read at the first Init and again after a Destroy.
#include <gtest/gtest.h>

#include "wine_test.h"

namespace {

std::wstring Settle(HostRecord *record, const std::wstring &piece)
{
    DWORD seen = GetClipboardSequenceNumber();
    g_api.Translate(record, piece.c_str(), int(piece.size()));
    EXPECT_TRUE(WaitClipboardChange(seen)) << "nothing reached the clipboard";
    Sleep(20);
    return ReadClipboardText();
}

TEST(StripList, FileIsReadAtInitAndAgainAfterADestroy)
{
    TempDirectory dir;
    const std::wstring header = StripListHeader();
    WriteFileBytes(L"nubrik.cfg", LittleEndian(header + L"<b>\r\n</b>\r\n"));

    HostRecord first = {};
    g_api.Init(&first);
    EXPECT_EQ(Settle(&first, L"\u300C<b>bold</b> text\u300D"), L"bold text\r\n");

    // The user edits the file; a second instance ends, and the worker reads
    // the file again before its next text.
    WriteFileBytes(L"nubrik.cfg", LittleEndian(header + L"text\r\n"));
    HostRecord second = {};
    g_api.Init(&second);
    EXPECT_EQ(Settle(&first, L"<b>still</b> text"), L"still text")
        << "edits wait for the next load";
    g_api.Destroy(&second);
    EXPECT_EQ(Settle(&first, L"<b>new</b> text"), L"<b>new</b> ");

    DeleteFileW(L"nubrik.cfg");
    g_api.Destroy(&first);
}

} // namespace
