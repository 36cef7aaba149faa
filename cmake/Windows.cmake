# Dependencies and settings of the Windows build (mingw-w64, see
# cmake/toolchains/). The libraries come from the prefix that
# scripts/build-windows-deps fills: static libzip and libcurl (Schannel, so
# no OpenSSL), zlib, libsodium, {fmt} header-only.
if(NOT EXISTS ${FETCHWELL_WINDOWS_DEPS}/lib/libzip.a)
  message(FATAL_ERROR "Windows dependencies missing in ${FETCHWELL_WINDOWS_DEPS}: run scripts/build-windows-deps")
endif()

# What the programs' version resources and the installer name: the product,
# its publisher (the maker named in the Linux package too) and the notice.
set(FETCHWELL_PRODUCT_NAME "Norvik Online Updater")
set(FETCHWELL_PUBLISHER "Brenmoor")
set(FETCHWELL_COPYRIGHT "Copyright (C) 2026 Brenmoor. All rights reserved.")
configure_file(${PROJECT_SOURCE_DIR}/src/res/version.rc.in ${PROJECT_BINARY_DIR}/generated/fetchwell_version.rc @ONLY)

# fetchwell_resource_script(RC_FILE [DIR...]): a program's resource script
# sees the shared version block (and DIR, for the files it names). Call it
# from the folder that lists RC_FILE.
function(fetchwell_resource_script rc_file)
  set_property(SOURCE ${rc_file} APPEND PROPERTY INCLUDE_DIRECTORIES ${PROJECT_BINARY_DIR}/generated ${ARGN})
  set_property(SOURCE ${rc_file} APPEND PROPERTY OBJECT_DEPENDS ${PROJECT_BINARY_DIR}/generated/fetchwell_version.rc)
endfunction()

# Wide-character Win32 calls, Windows 7 and newer.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
# mingw-w64 offers localtime_r (over localtime_s) to portable code under this name.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)

find_package(Threads REQUIRED)
find_package(CURL CONFIG REQUIRED)

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt INTERFACE ${FETCHWELL_WINDOWS_DEPS}/include)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

# Named like the target of CMake's FindZLIB, which the Linux build uses.
add_library(ZLIB::ZLIB STATIC IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES
  IMPORTED_LOCATION ${FETCHWELL_WINDOWS_DEPS}/lib/libz.a
  INTERFACE_INCLUDE_DIRECTORIES ${FETCHWELL_WINDOWS_DEPS}/include)

# Named like the pkg-config target of the Linux build, so targets link it alike.
add_library(PkgConfig::LIBZIP STATIC IMPORTED)
set_target_properties(PkgConfig::LIBZIP PROPERTIES
  IMPORTED_LOCATION ${FETCHWELL_WINDOWS_DEPS}/lib/libzip.a
  INTERFACE_INCLUDE_DIRECTORIES ${FETCHWELL_WINDOWS_DEPS}/include
  INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC
  INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)

# libsodium, static (SODIUM_STATIC keeps its declarations from asking for a DLL).
if(NOT EXISTS ${FETCHWELL_WINDOWS_DEPS}/lib/libsodium.a)
  message(FATAL_ERROR "libsodium missing in ${FETCHWELL_WINDOWS_DEPS}: run scripts/build-windows-deps")
endif()
add_library(Sodium::Sodium STATIC IMPORTED)
set_target_properties(Sodium::Sodium PROPERTIES
  IMPORTED_LOCATION ${FETCHWELL_WINDOWS_DEPS}/lib/libsodium.a
  INTERFACE_INCLUDE_DIRECTORIES ${FETCHWELL_WINDOWS_DEPS}/include
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)

# CLI11 and nlohmann-json: header-only, from Debian's headers, copied so that
# the cross build sees no other host header.
foreach(dir CLI nlohmann)
  file(COPY /usr/include/${dir} DESTINATION ${CMAKE_BINARY_DIR}/header-only)
endforeach()
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 INTERFACE ${CMAKE_BINARY_DIR}/header-only)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${CMAKE_BINARY_DIR}/header-only)

# A shipped executable carries no debug information; it is kept beside it in
# NAME.exe.debug, which the executable names (a debug link) for a debugger.
function(fetchwell_split_debug_info target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
