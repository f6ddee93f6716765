# The portable core built for this machine: tests under the sanitizers,
# fuzz targets and benchmarks.
set(NUBRIK_SANITIZE "" CACHE STRING "Sanitizers for the native build, e.g. address,undefined or thread")
option(NUBRIK_FUZZ "Build the libFuzzer targets (clang)" OFF)
option(NUBRIK_BENCH "Build the benchmarks" OFF)
option(NUBRIK_TESTS "Build the native tests (make check-tool builds the tool alone)" ON)

if(NUBRIK_SANITIZE)
    add_compile_options(-fsanitize=${NUBRIK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all -g)
    add_link_options(-fsanitize=${NUBRIK_SANITIZE})
endif()

find_package(Threads REQUIRED)
include(cmake/pcre2.cmake)

add_library(nubrik_core STATIC ${NUBRIK_CORE_SOURCES} platform/native.cpp)
target_include_directories(nubrik_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(nubrik_core PUBLIC Threads::Threads pcre2-16-static)
# The core's ...ForTest accessors exist only here, for the tests, fuzzers and
# benchmarks that link this library; nubrik.dll is built without them.
target_compile_definitions(nubrik_core PUBLIC NUBRIK_TEST_ACCESSORS)

# nubrik-check, which the native tests run as a user does.
if(NOT NUBRIK_FUZZ)
    add_subdirectory(check)
endif()

if(NUBRIK_FUZZ)
    # Only the core gets libFuzzer's coverage and comparison hooks; the fuzz
    # targets link libFuzzer itself (fuzz/CMakeLists.txt).
    target_compile_options(nubrik_core PRIVATE -fsanitize=fuzzer-no-link -O2)
    add_subdirectory(fuzz)
elseif(NUBRIK_BENCH)
    add_subdirectory(bench/native)
elseif(NUBRIK_TESTS)
    add_subdirectory(tests/native)
endif()
