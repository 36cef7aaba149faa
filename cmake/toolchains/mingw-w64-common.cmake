# Shared part of the mingw-w64 toolchain files: the -posix compilers (std::thread
# needs the POSIX threading model) and the dependencies that
# scripts/build-windows-deps builds into build/windows-deps/TRIPLET/prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${FETCHWELL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FETCHWELL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${FETCHWELL_MINGW_TRIPLET}-windres)

get_filename_component(_fetchwell_top ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(FETCHWELL_WINDOWS_DEPS ${_fetchwell_top}/build/windows-deps/${FETCHWELL_MINGW_TRIPLET}/prefix)
set(CMAKE_FIND_ROOT_PATH /usr/${FETCHWELL_MINGW_TRIPLET} ${FETCHWELL_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The executables run on their own: libstdc++, libgcc and winpthread are linked
# in, only system DLLs are imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
