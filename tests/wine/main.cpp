// Entry of the Wine test host: loads nubrik.dll from --dll=PATH, then runs
// the tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "wine_test.h"

// LoadPlugin fills this in wmain before any test runs; the tests call the DLL through it.
PluginApi g_api;
std::wstring g_dll_path;
bool g_fresh_process = false;

int wmain(int argc, wchar_t **argv)
{
    std::vector<std::string> narrow;
    for (int i = 0; i < argc; i++) {
        std::wstring arg = argv[i];
        // The path comes from the wide argument, since the narrowing below cuts each unit to one
        // char.
        if (arg.rfind(L"--dll=", 0) == 0)
            g_dll_path = HostPathFromArgument(arg.c_str() + 6);
        if (arg == L"--fresh-process") {
            g_fresh_process = true;
            continue;
        }
        narrow.emplace_back(arg.begin(), arg.end());
    }
    // These point into the strings of narrow, which must neither grow nor go away while they are
    // used.
    std::vector<char *> pointers;
    for (std::string &s : narrow)
        pointers.push_back(&s[0]);
    int count = int(pointers.size());
    ::testing::InitGoogleTest(&count, pointers.data());

    if (g_dll_path.empty() || !LoadPlugin(g_dll_path, &g_api)) {
        fprintf(stderr, "cannot load the plug-in; pass --dll=PATH\\nubrik.dll\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
