# nubrik.dll, the demo host and the tests that load the DLL under Wine.
enable_language(RC)

# The release build (make dll, make dist) has neither: it needs no
# GoogleTest and no Wine.
option(NUBRIK_WINE_TESTS "Build the tests that load nubrik.dll under Wine (GoogleTest sources)" OFF)
option(NUBRIK_BENCH "Build the bench host" OFF)

# Windows XP SP3 and later: the headers hide what XP lacks, and the PE
# header says 5.1, the version the DLL and the programs need (XP refuses to
# start a program whose subsystem version is above 5.1). The imports are
# checked against what XP SP3 provides by the Wine test Binary.*Imports*.
set(NUBRIK_WIN32_DEFINITIONS UNICODE _UNICODE _WIN32_WINNT=0x0501 WIN32_LEAN_AND_MEAN)
# The runtime goes into the DLL, so it needs no MinGW DLLs beside it.
if(MINGW)
    set(NUBRIK_STATIC_RUNTIME -static -static-libgcc -static-libstdc++
        -Wl,--major-os-version,5,--minor-os-version,1
        -Wl,--major-subsystem-version,5,--minor-subsystem-version,1)
    set(NUBRIK_WIDE_MAIN -municode)
    # The DWARF sections the static runtime brings (about half the DLL)
    # describe only MinGW's libraries and their build paths; nubrik's own
    # code is compiled without debug info. The symbol table stays: it names
    # every function, so a crash report's fault offset maps to one with nm
    # on the released file itself.
    set(NUBRIK_STRIP_DEBUG -Wl,--strip-debug)
endif()

# Reproducible output: the source and build folders are mapped out of all
# that is compiled (__FILE__, debug info). The PE header's time stamp comes
# from SOURCE_DATE_EPOCH at link time (the Makefile sets it from the last
# commit and writes it to source-date-epoch, which every program and the DLL
# are linked again after); windres output holds no path.
add_compile_options(
    $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>
    $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=>)
include(cmake/pcre2.cmake)

set(NUBRIK_EPOCH_STAMP ${PROJECT_BINARY_DIR}/source-date-epoch)
if(NOT EXISTS ${NUBRIK_EPOCH_STAMP})
    file(WRITE ${NUBRIK_EPOCH_STAMP} "$ENV{SOURCE_DATE_EPOCH}\n")
endif()

# The build identity (make writes it, see the Makefile), for the version
# resource's PrivateBuild; a build configured without make says unknown.
set(NUBRIK_IDENTITY_HEADER ${PROJECT_BINARY_DIR}/build_identity.h)
if(NOT EXISTS ${NUBRIK_IDENTITY_HEADER})
    file(WRITE ${NUBRIK_IDENTITY_HEADER}
        "#define NUBRIK_BUILD_IDENTITY \"commit unknown, built on an unknown system\"\n")
endif()
set_source_files_properties(resources/nubrik.rc PROPERTIES OBJECT_DEPENDS ${NUBRIK_IDENTITY_HEADER})

add_library(nubrik SHARED
    ${NUBRIK_CORE_SOURCES}
    platform/win32.cpp
    platform/clock_win32.cpp
    pipeline/clipboard_win32.cpp
    settings/dialog_win32.cpp
    serve/server_win32.cpp
    plugin/exports_win32.cpp
    plugin/nubrik.def
    resources/nubrik.rc)
set_target_properties(nubrik PROPERTIES PREFIX "" OUTPUT_NAME nubrik)
target_include_directories(nubrik PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
target_compile_definitions(nubrik PRIVATE ${NUBRIK_WIN32_DEFINITIONS})
target_link_options(nubrik PRIVATE ${NUBRIK_STATIC_RUNTIME} ${NUBRIK_STRIP_DEBUG})
target_link_libraries(nubrik PRIVATE user32 shell32 ws2_32 advapi32 pcre2-16-static)
set_property(TARGET nubrik APPEND PROPERTY LINK_DEPENDS ${NUBRIK_EPOCH_STAMP})

# Programs that load nubrik.dll by path, as a host does.
function(nubrik_host_program name)
    add_executable(${name} ${ARGN})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${name} PRIVATE ${NUBRIK_WIN32_DEFINITIONS})
    target_link_options(${name} PRIVATE ${NUBRIK_STATIC_RUNTIME} ${NUBRIK_WIDE_MAIN} ${NUBRIK_STRIP_DEBUG})
    target_link_libraries(${name} PRIVATE user32 version)
    add_dependencies(${name} nubrik)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${NUBRIK_EPOCH_STAMP})
endfunction()

nubrik_host_program(nubrik-demo tools/demo_host.cpp tools/console_win32.cpp text/utf8.cpp)
# nubrik-check.exe: the core and the strip-list file reader without the DLL.
add_subdirectory(check)

if(NUBRIK_WINE_TESTS)
    add_subdirectory(tests/wine)
endif()
if(NUBRIK_BENCH)
    add_subdirectory(bench/wine)
endif()
