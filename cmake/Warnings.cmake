# Warnings for every target of the project; FETCHWELL_WERROR makes them fatal (CI).
add_library(fetchwell_warnings INTERFACE)
target_compile_options(fetchwell_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wformat=2
  -Wimplicit-fallthrough -Wmisleading-indentation)
# GCC only; clang builds the fuzz targets.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(fetchwell_warnings INTERFACE -Wduplicated-cond -Wlogical-op)
endif()
if(FETCHWELL_WERROR)
  target_compile_options(fetchwell_warnings INTERFACE -Werror)
endif()
