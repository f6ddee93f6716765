# PCRE2 for the pattern rules: its 16-bit library alone, with Unicode, no
# JIT, static, built here from the sources scripts/fetch-pcre2 takes from
# the running Debian release's source package (checked against the SHA-256
# in scripts/pcre2.pins). Every build of the core, the DLL and the native
# builds under the sanitizers alike, compiles it with the flags of its
# folder. Nothing of PCRE2 is kept in the repository.
set(NUBRIK_PCRE2_DIR "${PROJECT_SOURCE_DIR}/build/pcre2" CACHE PATH
    "Where scripts/fetch-pcre2 downloads and unpacks PCRE2")
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-pcre2 ${NUBRIK_PCRE2_DIR}
    OUTPUT_VARIABLE NUBRIK_PCRE2_SOURCE OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE NUBRIK_PCRE2_FETCHED)
if(NOT NUBRIK_PCRE2_FETCHED EQUAL 0)
    message(FATAL_ERROR "scripts/fetch-pcre2 could not give PCRE2's sources (see above)")
endif()

# PCRE2's licence goes into the release zip beside nubrik's (scripts/dist).
# Its name changes between releases (LICENCE in 10.42, LICENCE.md in 10.46):
# the first file of the tarball's top folder whose name begins with LICENCE
# or LICENSE is it.
file(GLOB NUBRIK_PCRE2_LICENCE LIST_DIRECTORIES false
    ${NUBRIK_PCRE2_SOURCE}/LICENCE* ${NUBRIK_PCRE2_SOURCE}/LICENSE*)
list(SORT NUBRIK_PCRE2_LICENCE)
list(LENGTH NUBRIK_PCRE2_LICENCE NUBRIK_PCRE2_LICENCE_COUNT)
if(NUBRIK_PCRE2_LICENCE_COUNT EQUAL 0)
    message(FATAL_ERROR "no LICENCE or LICENSE file in ${NUBRIK_PCRE2_SOURCE}")
endif()
list(GET NUBRIK_PCRE2_LICENCE 0 NUBRIK_PCRE2_LICENCE)
configure_file(${NUBRIK_PCRE2_LICENCE} ${PROJECT_BINARY_DIR}/LICENSE-PCRE2.txt COPYONLY)

set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(BUILD_STATIC_LIBS ON CACHE BOOL "" FORCE)
set(PCRE2_BUILD_PCRE2_8 OFF CACHE BOOL "" FORCE)
set(PCRE2_BUILD_PCRE2_16 ON CACHE BOOL "" FORCE)
set(PCRE2_BUILD_PCRE2_32 OFF CACHE BOOL "" FORCE)
set(PCRE2_SUPPORT_JIT OFF CACHE BOOL "" FORCE)
set(PCRE2_SUPPORT_UNICODE ON CACHE BOOL "" FORCE)
set(PCRE2_BUILD_PCRE2GREP OFF CACHE BOOL "" FORCE)
set(PCRE2_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(PCRE2_SHOW_REPORT OFF CACHE BOOL "" FORCE)
set(PCRE2_SUPPORT_LIBBZ2 OFF CACHE BOOL "" FORCE)
set(PCRE2_SUPPORT_LIBZ OFF CACHE BOOL "" FORCE)
set(PCRE2_SUPPORT_LIBREADLINE OFF CACHE BOOL "" FORCE)
set(PCRE2_SUPPORT_LIBEDIT OFF CACHE BOOL "" FORCE)
set(PCRE2_STATIC_PIC ON CACHE BOOL "" FORCE)
# PCRE2 gets the folder's options (sanitizers, path maps) but none of
# nubrik's warnings, some of which GCC refuses for C under -Werror.
get_directory_property(NUBRIK_OPTIONS_BEFORE_PCRE2 COMPILE_OPTIONS)
set(NUBRIK_OPTIONS_FOR_PCRE2 ${NUBRIK_OPTIONS_BEFORE_PCRE2})
list(FILTER NUBRIK_OPTIONS_FOR_PCRE2 EXCLUDE REGEX "-W")
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${NUBRIK_OPTIONS_FOR_PCRE2}")
add_subdirectory(${NUBRIK_PCRE2_SOURCE} ${PROJECT_BINARY_DIR}/pcre2 EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${NUBRIK_OPTIONS_BEFORE_PCRE2}")
# Third-party code keeps its own warnings out of nubrik's -Werror.
target_compile_options(pcre2-16-static PRIVATE -w)
target_compile_definitions(pcre2-16-static INTERFACE PCRE2_CODE_UNIT_WIDTH=16)
