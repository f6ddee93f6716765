// The built nubrik.dll as a file: its export and import tables, its version
// resource and its dialog template, read back from the loaded image.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "build_identity.h"
#include "resources/resource.h"
#include "wine_test.h"

namespace {

// Checks the built DLL by reading the copy the loader has mapped at g_api.module. The export and
// import tests start from the PE headers and add relative virtual addresses to the image base,
// which works because sections sit at their virtual addresses in memory. The resource tests get a
// block of bytes from the module and decode it field by field, one recursively as nested version
// blocks, the other with a cursor that each read moves on. The last test instead opens the DLL by
// its path, through the system's version functions.
const BYTE *Image() { return reinterpret_cast<const BYTE *>(g_api.module); }

const IMAGE_NT_HEADERS32 *NtHeaders()
{
    // The module handle is the image's base address, where the DOS header lies. e_lfanew is an
    // offset from that same point, so it holds in memory as in the file.
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(Image());
    return reinterpret_cast<const IMAGE_NT_HEADERS32 *>(Image() + dos->e_lfanew);
}

TEST(Binary, IsA32BitDll)
{
    const IMAGE_NT_HEADERS32 *nt = NtHeaders();
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_TRUE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
    // The magic tells PE32 from PE32+, whose optional header is laid out differently. The
    // directory lookups below depend on this 32-bit layout.
    EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
}

TEST(Binary, ExportsExactlyTheFiveDecoratedNames)
{
    const IMAGE_DATA_DIRECTORY &dir =
        NtHeaders()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // Stop here when there is no export directory: address 0 would make the pointers below read
    // the DOS header as a table.
    ASSERT_NE(dir.VirtualAddress, 0u);
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(Image() + dir.VirtualAddress);
    auto names = reinterpret_cast<const DWORD *>(Image() + exports->AddressOfNames);
    // Runs parallel to names: entry i holds the index of name i in the function table, not yet its
    // ordinal.
    auto ordinals = reinterpret_cast<const WORD *>(Image() + exports->AddressOfNameOrdinals);

    // Listed in the byte order of the sorted name table, where upper case precedes lower case, so
    // "S" comes before "l". The loop compares by position, so a new export must go in its sorted
    // place. The number after @ is the stdcall argument size in bytes.
    const std::pair<const char *, DWORD> expected[] = {
        {"_ZunTransCopySetting@8", 1}, {"_ZunTransDestroy@4", 2}, {"_ZunTransInit@4", 3},
        {"_ZunTransSetting@4", 4},     {"_ZunTranslate@12", 5},
    };
    EXPECT_EQ(exports->Base, 1u);
    EXPECT_EQ(exports->NumberOfFunctions, 5u);
    // Must be fatal, since the loop uses the image's own count to index the five expected entries.
    ASSERT_EQ(exports->NumberOfNames, 5u);
    for (DWORD i = 0; i < exports->NumberOfNames; i++) {
        std::string name = reinterpret_cast<const char *>(Image() + names[i]);
        // Base turns the table index into the public ordinal: index 2 with base 1 gives 3 for
        // _ZunTransInit@4.
        DWORD ordinal = exports->Base + ordinals[i];
        EXPECT_EQ(name, expected[i].first);
        EXPECT_EQ(ordinal, expected[i].second) << name;
    }
    EXPECT_EQ(GetProcAddress(g_api.module, "ZunTransInit"), nullptr) << "no undecorated alias";
    EXPECT_EQ(GetProcAddress(g_api.module, "ZunTransInit@4"), nullptr);
}

TEST(Binary, ImportsOnlySystemDlls)
{
    const IMAGE_DATA_DIRECTORY &dir =
        NtHeaders()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(Image() + dir.VirtualAddress);
    const char *allowed[] = {"KERNEL32.dll", "USER32.dll",   "SHELL32.dll",
                             "msvcrt.dll",   "ADVAPI32.dll", "WS2_32.dll"};
    int count = 0;
    // The import table carries no count; a descriptor whose Name is 0 ends it.
    for (; import->Name != 0; import++, count++) {
        std::string name = reinterpret_cast<const char *>(Image() + import->Name);
        bool ok = false;
        // Compared without regard to case, as Windows treats DLL names.
        for (const char *a : allowed)
            ok = ok || lstrcmpiA(a, name.c_str()) == 0;
        EXPECT_TRUE(ok) << "imports " << name;
    }
    // An empty table would pass the loop without a single check.
    EXPECT_GT(count, 0);
}

// Reads the blocks of a version resource: length, value length, type, key,
// value, children, each aligned to 32 bits.
struct VersionBlock {
    std::wstring key;
    // Points into the resource itself, so it is good only while the module stays loaded.
    const BYTE *value;
    // Kept as stored: 16-bit units for a text value, bytes for a binary one.
    WORD value_length;
    std::vector<VersionBlock> children;
};

// Rounds up the offset from base, not the address: offset 38 becomes 40, and 40 stays 40.
const BYTE *Align4(const BYTE *base, const BYTE *p) { return base + ((p - base + 3) & ~3); }

// Parses the block at p and, by recursion, its children. Base stays the start of the whole
// resource at every depth, because padding is counted from there.
VersionBlock ParseBlock(const BYTE *base, const BYTE *p)
{
    VersionBlock block;
    WORD length = *reinterpret_cast<const WORD *>(p);
    block.value_length = *reinterpret_cast<const WORD *>(p + 2);
    WORD type = *reinterpret_cast<const WORD *>(p + 4);
    const wchar_t *key = reinterpret_cast<const wchar_t *>(p + 6);
    block.key = key;
    // Skips the three header words and the key with its closing zero. For the root, 6 + (15 + 1) *
    // 2 = 38, so its value starts at offset 40.
    const BYTE *q = Align4(base, p + 6 + (block.key.size() + 1) * 2);
    block.value = q;
    // Type 1 marks text, whose length counts 16-bit units and must be doubled to give bytes.
    q += type == 1 ? block.value_length * 2 : block.value_length;
    q = Align4(base, q);
    const BYTE *end = p + length;
    // A child needs at least its 6 header bytes, so a shorter rest is not read as one.
    while (q + 6 <= end) {
        WORD child_length = *reinterpret_cast<const WORD *>(q);
        // A zero length would leave q where it is and the loop would not end.
        if (child_length == 0)
            break;
        block.children.push_back(ParseBlock(base, q));
        // A child's length leaves out the padding after it, so the next child is found by aligning
        // again.
        q = Align4(base, q + child_length);
    }
    return block;
}

TEST(Binary, VersionResource)
{
    HRSRC found = FindResourceExW(g_api.module, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1),
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_NE(found, nullptr);
    const BYTE *data = static_cast<const BYTE *>(LockResource(LoadResource(g_api.module, found)));
    VersionBlock root = ParseBlock(data, data);
    EXPECT_EQ(root.key, L"VS_VERSION_INFO");
    // Fatal, because the copy below takes exactly this many bytes from the value.
    ASSERT_EQ(root.value_length, sizeof(VS_FIXEDFILEINFO));

    VS_FIXEDFILEINFO fixed;
    memcpy(&fixed, root.value, sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed.dwStrucVersion, 0x00010000u);
    // Each half packs two numbers, high word first: 0x00000001 is 0 and 1, 0x002D0000 is 45 and 0.
    // Together they are the "0, 1, 45, 0" of the strings below, so a version change touches both.
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00000001u);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x002D0000u);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00000001u);
    EXPECT_EQ(fixed.dwProductVersionLS, 0x002D0000u);
    EXPECT_EQ(fixed.dwFileFlagsMask, 0x17u);
    EXPECT_EQ(fixed.dwFileFlags, 0u);
    EXPECT_EQ(fixed.dwFileOS, 4u);
    EXPECT_EQ(fixed.dwFileType, 2u);
    EXPECT_EQ(fixed.dwFileSubtype, 0u);
    EXPECT_EQ(fixed.dwFileDateMS, 0u);
    EXPECT_EQ(fixed.dwFileDateLS, 0u);

    ASSERT_EQ(root.children.size(), 2u);
    const VersionBlock &strings = root.children[0];
    EXPECT_EQ(strings.key, L"StringFileInfo");
    ASSERT_EQ(strings.children.size(), 1u);
    const VersionBlock &table = strings.children[0];
    // Language 0409 and code page 04b0 in hexadecimal, which is 1200; the Translation pair below
    // must name the same two.
    EXPECT_EQ(table.key, L"040904b0");
    const std::pair<std::wstring, std::wstring> expected[] = {
        {L"Comments", L"Plugin for text-hooking hosts - Copies Text to Clipboard"},
        {L"CompanyName", L"nubrik"},
        {L"FileDescription", L"nubrik Dynamic Link Library"},
        {L"FileVersion", L"0, 1, 45, 0"},
        {L"InternalName", L"nubrik"},
        {L"OriginalFilename", L"nubrik.dll"},
        {L"PrivateBuild", L"" NUBRIK_BUILD_IDENTITY},
        {L"ProductName", L" nubrik Dynamic Link Library"},
        {L"ProductVersion", L"0, 1, 45, 0"},
    };
    ASSERT_EQ(table.children.size(), 9u);
    for (size_t i = 0; i < 9; i++) {
        EXPECT_EQ(table.children[i].key, expected[i].first);
        // Read up to its closing zero, not by value_length.
        std::wstring value = reinterpret_cast<const wchar_t *>(table.children[i].value);
        EXPECT_EQ(value, expected[i].second) << "value of " << Show(expected[i].first);
    }

    const VersionBlock &vars = root.children[1];
    EXPECT_EQ(vars.key, L"VarFileInfo");
    ASSERT_EQ(vars.children.size(), 1u);
    EXPECT_EQ(vars.children[0].key, L"Translation");
    // Counted in bytes, as the value is binary: two words, language then code page.
    ASSERT_EQ(vars.children[0].value_length, 4);
    const WORD *translation = reinterpret_cast<const WORD *>(vars.children[0].value);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200);
}

} // namespace

namespace {

// Reads the fields of the extended dialog template one after another.
struct TemplateReader {
    const BYTE *p;
    WORD Word()
    {
        WORD v;
        // Copied, not cast, so that p need not be aligned for the type being read.
        memcpy(&v, p, 2);
        p += 2;
        return v;
    }
    DWORD Dword()
    {
        DWORD v;
        memcpy(&v, p, 4);
        p += 4;
        return v;
    }
    short Short() { return short(Word()); }
    BYTE Byte() { return *p++; }
    std::wstring String()
    {
        std::wstring s;
        // Consumes the closing zero too, leaving p on the next field.
        for (WORD u; (u = Word()) != 0;)
            s += wchar_t(u);
        return s;
    }
    // A class, menu or title: nothing, an ordinal (shown as "#n") or a string.
    std::wstring StringOrOrdinal()
    {
        WORD first;
        // Looks at the first word without moving p, since for a plain string it is already the
        // first character and String() has to read it.
        memcpy(&first, p, 2);
        if (first == 0x0000) {
            p += 2;
            return L"";
        }
        // The word after 0xFFFF is the ordinal: FFFF 0080 is returned as "#128".
        if (first == 0xFFFF) {
            p += 2;
            return L"#" + std::to_wstring(Word());
        }
        return String();
    }
    void AlignDword(const BYTE *base) { p = base + ((p - base + 3) & ~3); }
};

TEST(Binary, SettingsDialogTemplate)
{
    HRSRC found = FindResourceExW(g_api.module, MAKEINTRESOURCEW(5), MAKEINTRESOURCEW(IDD_SETTINGS),
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_NE(found, nullptr) << "RT_DIALOG 101 in language 0x0409";
    const BYTE *base = static_cast<const BYTE *>(LockResource(LoadResource(g_api.module, found)));
    TemplateReader r = {base};
    EXPECT_EQ(r.Word(), 1) << "dlgVer";
    EXPECT_EQ(r.Word(), 0xFFFF) << "DIALOGEX signature";
    EXPECT_EQ(r.Dword(), 0u) << "help id";
    EXPECT_EQ(r.Dword(), 0u) << "extended style";
    EXPECT_EQ(r.Dword(), 0x80C808C8u) << "style";
    WORD items = r.Word();
    EXPECT_EQ(items, 10);
    EXPECT_EQ(r.Short(), 0);
    EXPECT_EQ(r.Short(), 0);
    EXPECT_EQ(r.Short(), 232);
    EXPECT_EQ(r.Short(), 100);
    EXPECT_EQ(r.StringOrOrdinal(), L"") << "menu";
    EXPECT_EQ(r.StringOrOrdinal(), L"") << "class";
    EXPECT_EQ(r.String(), L"Nubrik Settings");
    EXPECT_EQ(r.Word(), 8) << "point size";
    EXPECT_EQ(r.Word(), 400) << "weight";
    EXPECT_EQ(r.Byte(), 0) << "italic";
    EXPECT_EQ(r.Byte(), 1) << "character set";
    EXPECT_EQ(r.String(), L"MS Shell Dlg");

    struct Control {
        DWORD id;
        const wchar_t *klass;
        const wchar_t *text;
        DWORD style, ex_style;
        short x, y, cx, cy;
    };
    const Control expected[] = {
        {IDOK, L"#128", L"OK", 0x50010001, 0, 184, 6, 42, 12},
        {IDCANCEL, L"#128", L"Cancel", 0x50010000, 0, 184, 24, 42, 12},
        {IDC_EDIT_CFG, L"#128", L"Edit Nubrik.cfg", 0x50010000, 0, 6, 6, 60, 12},
        {IDC_LOAD_CFG, L"#128", L"Load Nubrik.cfg", 0x50010000, 0, 6, 24, 60, 12},
        {IDC_WAIT_MS, L"#129", L"", 0x50812080, 0x00001000, 78, 13, 36, 12},
        {0xFFFFFFFF, L"#128", L"Text Wait", 0x50000007, 0, 72, 2, 60, 36},
        {0xFFFFFFFF, L"#130", L"ms", 0x50020000, 0, 117, 16, 10, 8},
        {0xFFFFFFFF, L"#130", L"50-30000 ms", 0x58020000, 0, 81, 27, 42, 8},
        // The load report: a static without & prefixes, wrapped, below the rest.
        {IDC_LOAD_REPORT, L"#130", L"", 0x50020080, 0, 6, 42, 220, 32},
        // the WebSocket server's state, SS_NOPREFIX (a port or address
        // holds no mnemonic), along the foot of the dialog
        {IDC_SERVE_STATUS, L"#130", L"", 0x50000080, 0, 6, 78, 220, 16},
    };
    for (int i = 0; i < items && i < 10; i++) {
        const Control &c = expected[i];
        SCOPED_TRACE("control " + std::to_string(i + 1) + " " + Show(c.text));
        r.AlignDword(base);
        EXPECT_EQ(r.Dword(), 0u) << "help id";
        EXPECT_EQ(r.Dword(), c.ex_style) << "extended style";
        EXPECT_EQ(r.Dword(), c.style) << "style";
        EXPECT_EQ(r.Short(), c.x);
        EXPECT_EQ(r.Short(), c.y);
        EXPECT_EQ(r.Short(), c.cx);
        EXPECT_EQ(r.Short(), c.cy);
        EXPECT_EQ(r.Dword(), c.id);
        EXPECT_EQ(r.StringOrOrdinal(), c.klass) << "class";
        EXPECT_EQ(r.StringOrOrdinal(), c.text) << "text";
        EXPECT_EQ(r.Word(), 0) << "no creation data";
    }
}

// The build's identity as a user's tools read it (Explorer's Details tab,
// GetFileVersionInfo): the commit the DLL was built from, and the Debian
// release it was built on, as make wrote them for this build (check-repro
// checks that they are the tree's commit).
TEST(Binary, VersionResourceNamesTheBuild)
{
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(g_dll_path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(g_dll_path.c_str(), 0, size, info.data()));
    wchar_t *value = nullptr;
    UINT length = 0;
    // On success value points into info, so the buffer must outlive it.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\PrivateBuild",
                               reinterpret_cast<void **>(&value), &length));
    // The reported length can include the closing zero; cutting there keeps it out of the string,
    // where it would break the comparison.
    std::wstring identity(value, wcsnlen(value, length));
    EXPECT_EQ(identity, L"" NUBRIK_BUILD_IDENTITY);
    // Checks the form of the text as well, since the comparison above would also pass if the macro
    // itself were malformed.
    EXPECT_EQ(identity.compare(0, 7, L"commit "), 0) << Show(identity);
    EXPECT_NE(identity.find(L", built on "), std::wstring::npos) << Show(identity);
}

} // namespace
