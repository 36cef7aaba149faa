# Cross build for 32-bit Windows, the form Fetchwell ships in. It is compiled
# and linked only: this machine's kernel does not run 32-bit programs, so
# there is no emulator and no test run.
set(FETCHWELL_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
# All 4 GB of address space on 64-bit Windows (2 GB otherwise): a large
# package's extraction buffers and the backup's must not run out of room.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--large-address-aware")
