# Cross build for 64-bit Windows with Debian's mingw-w64 (scripts/test windows).
# The tests run under Wine through CMAKE_CROSSCOMPILING_EMULATOR.
set(FETCHWELL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run)
