// What nubrik.dll and nubrik-demo.exe need of Windows: every function they
// import, read from the files' own import tables, must be one that Windows
// XP SP3 provides, and their PE headers must say 5.1. The release zip ships
// both, and XP refuses to load an image that names a missing function.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wine_test.h"

namespace {

// Windows versions as _WIN32_WINNT numbers them.
enum WindowsVersion : WORD {
    kWindows2000 = 0x0500,
    kWindowsXp = 0x0501,
    kWindowsVista = 0x0600,
    kWindows7 = 0x0601,
    kWindows8 = 0x0602,
};

const char *VersionName(WORD version)
{
    switch (version) {
    case kWindows2000:
        return "Windows 2000";
    case kWindowsXp:
        return "Windows XP";
    case kWindowsVista:
        return "Windows Vista";
    case kWindows7:
        return "Windows 7";
    default:
        return "Windows 8 or later";
    }
}

struct Provided {
    const char *dll;
    const char *function;
    WindowsVersion minimum; // the minimum client in the function's documentation
};

// For the system DLLs, the minimum client that Microsoft's documentation of
// each function gives (older functions are documented from Windows 2000 or
// from Windows XP, whichever the page names). msvcrt.dll is the C runtime
// that every Windows since 2000 carries; its functions are documented
// without Windows versions, so the rows below hold only names that XP's
// msvcrt.dll exports (the runtime of Visual C++ 6.0 and older), marked 2000.
//
// The rows after them name functions that a newer toolchain, runtime or
// lock type would bring in; they are here so that such an import fails with
// the version it needs rather than as unknown.
const Provided kProvided[] = {
    {"KERNEL32.dll", "CloseHandle", kWindows2000},
    {"KERNEL32.dll", "CreateEventW", kWindowsXp},
    {"KERNEL32.dll", "CreateFileW", kWindowsXp},
    {"KERNEL32.dll", "CreateThread", kWindowsXp},
    {"KERNEL32.dll", "DeleteCriticalSection", kWindowsXp},
    {"KERNEL32.dll", "EnterCriticalSection", kWindowsXp},
    {"KERNEL32.dll", "FreeLibrary", kWindowsXp},
    {"KERNEL32.dll", "GetConsoleMode", kWindows2000},
    {"KERNEL32.dll", "GetFileType", kWindowsXp},
    {"KERNEL32.dll", "GetLastError", kWindowsXp},
    {"KERNEL32.dll", "GetModuleHandleA", kWindowsXp},
    {"KERNEL32.dll", "GetProcAddress", kWindowsXp},
    {"KERNEL32.dll", "GetStartupInfoW", kWindowsXp},
    {"KERNEL32.dll", "GetStdHandle", kWindows2000},
    {"KERNEL32.dll", "GetSystemWindowsDirectoryW", kWindows2000},
    {"KERNEL32.dll", "GetTickCount", kWindows2000},
    {"KERNEL32.dll", "GlobalAlloc", kWindowsXp},
    {"KERNEL32.dll", "GlobalFree", kWindowsXp},
    {"KERNEL32.dll", "GlobalLock", kWindowsXp},
    {"KERNEL32.dll", "GlobalUnlock", kWindowsXp},
    {"KERNEL32.dll", "InitializeCriticalSection", kWindowsXp},
    {"KERNEL32.dll", "LeaveCriticalSection", kWindowsXp},
    {"KERNEL32.dll", "LoadLibraryA", kWindowsXp},
    {"KERNEL32.dll", "LoadLibraryW", kWindowsXp},
    {"KERNEL32.dll", "MultiByteToWideChar", kWindows2000},
    {"KERNEL32.dll", "OutputDebugStringW", kWindows2000},
    {"KERNEL32.dll", "ReadFile", kWindowsXp},
    {"KERNEL32.dll", "SetEvent", kWindowsXp},
    {"KERNEL32.dll", "SetUnhandledExceptionFilter", kWindowsXp},
    {"KERNEL32.dll", "Sleep", kWindowsXp},
    {"KERNEL32.dll", "TlsGetValue", kWindowsXp},
    {"KERNEL32.dll", "TryEnterCriticalSection", kWindowsXp},
    {"KERNEL32.dll", "VirtualProtect", kWindowsXp},
    {"KERNEL32.dll", "VirtualQuery", kWindowsXp},
    {"KERNEL32.dll", "WaitForSingleObject", kWindowsXp},
    {"KERNEL32.dll", "WideCharToMultiByte", kWindows2000},
    {"KERNEL32.dll", "WriteConsoleW", kWindows2000},
    {"KERNEL32.dll", "WriteFile", kWindowsXp},
    {"KERNEL32.dll", "lstrcmpW", kWindows2000},
    {"KERNEL32.dll", "lstrcpyW", kWindows2000},
    {"KERNEL32.dll", "lstrcpynW", kWindows2000},

    {"USER32.dll", "CloseClipboard", kWindows2000},
    {"USER32.dll", "DialogBoxParamW", kWindows2000},
    {"USER32.dll", "EmptyClipboard", kWindows2000},
    {"USER32.dll", "EndDialog", kWindows2000},
    {"USER32.dll", "FindWindowW", kWindows2000},
    {"USER32.dll", "GetClipboardData", kWindows2000},
    {"USER32.dll", "GetClipboardSequenceNumber", kWindows2000},
    {"USER32.dll", "GetDlgItem", kWindows2000},
    {"USER32.dll", "GetDlgItemTextW", kWindows2000},
    {"USER32.dll", "GetWindowTextW", kWindows2000},
    {"USER32.dll", "KillTimer", kWindows2000},
    {"USER32.dll", "MsgWaitForMultipleObjects", kWindows2000},
    {"USER32.dll", "OpenClipboard", kWindows2000},
    {"USER32.dll", "PeekMessageW", kWindows2000},
    {"USER32.dll", "SendMessageW", kWindows2000},
    {"USER32.dll", "SetClipboardData", kWindows2000},
    {"USER32.dll", "SetDlgItemTextW", kWindows2000},
    {"USER32.dll", "SetForegroundWindow", kWindows2000},
    {"USER32.dll", "SetTimer", kWindows2000},
    {"USER32.dll", "SetWindowTextW", kWindows2000},
    {"USER32.dll", "wsprintfW", kWindows2000},

    {"SHELL32.dll", "ShellExecuteW", kWindowsXp},

    // The WebSocket server's hash. CryptoAPI's pages name Windows XP.
    {"ADVAPI32.dll", "CryptAcquireContextW", kWindowsXp},
    {"ADVAPI32.dll", "CryptCreateHash", kWindowsXp},
    {"ADVAPI32.dll", "CryptDestroyHash", kWindowsXp},
    {"ADVAPI32.dll", "CryptGetHashParam", kWindowsXp},
    {"ADVAPI32.dll", "CryptHashData", kWindowsXp},
    {"ADVAPI32.dll", "CryptReleaseContext", kWindowsXp},

    // The WebSocket server's sockets: Winsock 2 as ws2_32.dll has had it
    // since Windows 2000. The pages of these functions now name Windows 8.1
    // and Vista, the first versions of their store-app builds; the desktop
    // functions are older than either. WSAPoll (Vista) is not among them.
    {"WS2_32.dll", "WSACleanup", kWindows2000},
    {"WS2_32.dll", "WSAGetLastError", kWindows2000},
    {"WS2_32.dll", "WSAStartup", kWindows2000},
    {"WS2_32.dll", "__WSAFDIsSet", kWindows2000},
    {"WS2_32.dll", "accept", kWindows2000},
    {"WS2_32.dll", "bind", kWindows2000},
    {"WS2_32.dll", "closesocket", kWindows2000},
    {"WS2_32.dll", "connect", kWindows2000},
    {"WS2_32.dll", "getsockname", kWindows2000},
    {"WS2_32.dll", "htonl", kWindows2000},
    {"WS2_32.dll", "htons", kWindows2000},
    {"WS2_32.dll", "ioctlsocket", kWindows2000},
    {"WS2_32.dll", "listen", kWindows2000},
    {"WS2_32.dll", "recv", kWindows2000},
    {"WS2_32.dll", "select", kWindows2000},
    {"WS2_32.dll", "send", kWindows2000},
    {"WS2_32.dll", "setsockopt", kWindows2000},
    {"WS2_32.dll", "shutdown", kWindows2000},
    {"WS2_32.dll", "socket", kWindows2000},

    {"msvcrt.dll", "__p__commode", kWindows2000},
    {"msvcrt.dll", "__p__fmode", kWindows2000},
    {"msvcrt.dll", "__p__wcmdln", kWindows2000},
    {"msvcrt.dll", "__set_app_type", kWindows2000},
    {"msvcrt.dll", "__setusermatherr", kWindows2000},
    {"msvcrt.dll", "__wgetmainargs", kWindows2000},
    {"msvcrt.dll", "__winitenv", kWindows2000},
    {"msvcrt.dll", "_amsg_exit", kWindows2000},
    {"msvcrt.dll", "_cexit", kWindows2000},
    {"msvcrt.dll", "_initterm", kWindows2000},
    {"msvcrt.dll", "_iob", kWindows2000},
    {"msvcrt.dll", "_lock", kWindows2000},
    {"msvcrt.dll", "_onexit", kWindows2000},
    {"msvcrt.dll", "_unlock", kWindows2000},
    {"msvcrt.dll", "_wfsopen", kWindows2000},
    {"msvcrt.dll", "abort", kWindows2000},
    {"msvcrt.dll", "calloc", kWindows2000},
    {"msvcrt.dll", "exit", kWindows2000},
    {"msvcrt.dll", "fclose", kWindows2000},
    {"msvcrt.dll", "fprintf", kWindows2000},
    {"msvcrt.dll", "fread", kWindows2000},
    {"msvcrt.dll", "fseek", kWindows2000},
    {"msvcrt.dll", "free", kWindows2000},
    {"msvcrt.dll", "fwrite", kWindows2000},
    {"msvcrt.dll", "malloc", kWindows2000},
    {"msvcrt.dll", "memcpy", kWindows2000},
    {"msvcrt.dll", "memmove", kWindows2000},
    {"msvcrt.dll", "memset", kWindows2000},
    {"msvcrt.dll", "realloc", kWindows2000},
    {"msvcrt.dll", "signal", kWindows2000},
    {"msvcrt.dll", "strlen", kWindows2000},
    {"msvcrt.dll", "strncmp", kWindows2000},
    {"msvcrt.dll", "vfprintf", kWindows2000},

    // Newer than XP: an import of one of these is a fault.
    {"KERNEL32.dll", "AcquireSRWLockExclusive", kWindowsVista},
    {"KERNEL32.dll", "ReleaseSRWLockExclusive", kWindowsVista},
    {"KERNEL32.dll", "InitializeSRWLock", kWindowsVista},
    {"KERNEL32.dll", "TryAcquireSRWLockExclusive", kWindows7},
    {"KERNEL32.dll", "InitializeConditionVariable", kWindowsVista},
    {"KERNEL32.dll", "SleepConditionVariableCS", kWindowsVista},
    {"KERNEL32.dll", "WakeAllConditionVariable", kWindowsVista},
    {"KERNEL32.dll", "InitOnceExecuteOnce", kWindowsVista},
    {"KERNEL32.dll", "InitializeCriticalSectionEx", kWindowsVista},
    {"KERNEL32.dll", "CreateEventExW", kWindowsVista},
    {"WS2_32.dll", "WSAPoll", kWindowsVista},
    {"WS2_32.dll", "inet_ntop", kWindowsVista},
    {"WS2_32.dll", "inet_pton", kWindowsVista},
    {"KERNEL32.dll", "GetTickCount64", kWindowsVista},
    {"KERNEL32.dll", "FlsAlloc", kWindowsVista},
    {"KERNEL32.dll", "GetSystemTimePreciseAsFileTime", kWindows8},
    {"USER32.dll", "AddClipboardFormatListener", kWindowsVista},
};

struct Import {
    std::string dll;
    std::string function;
};

// A PE image read from its file, with the relative virtual addresses of its
// headers mapped onto the file's bytes through the section table.
struct PeFile {
    std::string bytes;
    const IMAGE_NT_HEADERS32 *nt = nullptr;

    // Null when the range is not inside one section's data in the file.
    const BYTE *At(DWORD rva, DWORD size) const
    {
        const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; i++, section++) {
            DWORD start = section->VirtualAddress;
            if (rva < start || rva - start >= section->SizeOfRawData ||
                size > section->SizeOfRawData - (rva - start))
                continue;
            DWORD offset = section->PointerToRawData + (rva - start);
            if (offset > bytes.size() || size > bytes.size() - offset)
                return nullptr;
            return reinterpret_cast<const BYTE *>(bytes.data()) + offset;
        }
        return nullptr;
    }

    // The NUL-terminated string at rva, or "" when it runs off its section.
    std::string StringAt(DWORD rva) const
    {
        std::string out;
        for (DWORD i = 0; i < 256; i++) {
            const BYTE *c = At(rva + i, 1);
            if (c == nullptr)
                return "";
            if (*c == 0)
                return out;
            out += char(*c);
        }
        return "";
    }
};

// Reads the 32-bit image at path; a message in *error when it is none.
bool ReadPeFile(const std::wstring &path, PeFile *pe, std::string *error)
{
    pe->bytes = ReadFileBytes(path);
    const std::string &b = pe->bytes;
    if (b.size() < sizeof(IMAGE_DOS_HEADER)) {
        *error = "cannot read " + Show(path);
        return false;
    }
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(b.data());
    DWORD nt_offset = DWORD(dos->e_lfanew);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || nt_offset > b.size() ||
        b.size() - nt_offset < sizeof(IMAGE_NT_HEADERS32)) {
        *error = Show(path) + " is no PE image";
        return false;
    }
    pe->nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(b.data() + nt_offset);
    if (pe->nt->Signature != IMAGE_NT_SIGNATURE ||
        pe->nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        *error = Show(path) + " is no 32-bit PE image";
        return false;
    }
    return true;
}

// Every function the import directory names, by DLL; an import by ordinal
// is listed as "#n".
bool ReadImports(const PeFile &pe, std::vector<Import> *imports, std::string *error)
{
    const IMAGE_DATA_DIRECTORY &dir =
        pe.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (DWORD at = dir.VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        auto descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(
            pe.At(at, sizeof(IMAGE_IMPORT_DESCRIPTOR)));
        if (descriptor == nullptr) {
            *error = "the import directory runs off its section";
            return false;
        }
        if (descriptor->Name == 0)
            return true;
        std::string dll = pe.StringAt(descriptor->Name);
        DWORD thunks = descriptor->OriginalFirstThunk != 0 ? descriptor->OriginalFirstThunk
                                                           : descriptor->FirstThunk;
        for (DWORD t = thunks;; t += 4) {
            const BYTE *entry = pe.At(t, 4);
            if (entry == nullptr) {
                *error = "the import list of " + dll + " runs off its section";
                return false;
            }
            DWORD value;
            memcpy(&value, entry, 4);
            if (value == 0)
                break;
            if (value & IMAGE_ORDINAL_FLAG32)
                imports->push_back({dll, "#" + std::to_string(value & 0xFFFF)});
            else
                imports->push_back({dll, pe.StringAt(value + 2)}); // after the hint
        }
    }
}

const Provided *FindProvided(const Import &import)
{
    for (const Provided &p : kProvided)
        if (lstrcmpiA(p.dll, import.dll.c_str()) == 0 && import.function == p.function)
            return &p;
    return nullptr;
}

TEST(Binary, ImportsOnlyWhatWindowsXpSp3Provides)
{
    const struct {
        const char *what;
        std::wstring path;
    } files[] = {
        {"nubrik.dll", g_dll_path},
        {"nubrik-demo.exe", BesideTheDll(L"nubrik-demo.exe")},
    };
    for (const auto &file : files) {
        SCOPED_TRACE(file.what);
        PeFile pe;
        std::string error;
        ASSERT_TRUE(ReadPeFile(file.path, &pe, &error)) << error;
        const IMAGE_OPTIONAL_HEADER32 &header = pe.nt->OptionalHeader;
        EXPECT_EQ(header.MajorOperatingSystemVersion * 100 + header.MinorOperatingSystemVersion,
                  501)
            << "the PE header's OS version is not 5.1";
        EXPECT_EQ(header.MajorSubsystemVersion * 100 + header.MinorSubsystemVersion, 501)
            << "the PE header's subsystem version is not 5.1";
        EXPECT_EQ(header.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].VirtualAddress, 0u)
            << "delay-loaded imports, which this list does not read";

        std::vector<Import> imports;
        ASSERT_TRUE(ReadImports(pe, &imports, &error)) << error;
        EXPECT_GT(imports.size(), 10u) << "the import table was not read";
        for (const Import &import : imports) {
            const Provided *provided = FindProvided(import);
            if (provided == nullptr)
                ADD_FAILURE() << import.dll << " " << import.function
                              << " is not in the table of what Windows XP SP3 provides";
            else if (provided->minimum > kWindowsXp)
                ADD_FAILURE() << import.dll << " " << import.function << " needs "
                              << VersionName(provided->minimum);
        }
    }
}

} // namespace
