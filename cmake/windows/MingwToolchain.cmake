# Cross-builds the 64-bit Windows plug-in files with Debian's mingw-w64 (the
# posix-threads flavour, for std::thread and std::mutex). The runtime links
# statically, so the files import only DLLs that every Windows has.
#   cmake -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/windows/MingwToolchain.cmake

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SORBANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SORBANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SORBANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SORBANE_MINGW_TRIPLE}-windres)

# Libraries and headers come from the mingw tree only; programs (and the
# framework's CMake package with its native helper tool) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${SORBANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
file(GLOB SORBANE_JUCE_PACKAGE_DIRS LIST_DIRECTORIES true /usr/lib/*-linux-gnu/cmake/JUCE-*)
list(APPEND CMAKE_PREFIX_PATH ${SORBANE_JUCE_PACKAGE_DIRS})

set(SORBANE_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${SORBANE_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${SORBANE_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${SORBANE_STATIC_RUNTIME}")

# Tests run under wine, in a prefix of the build tree's own; ctest and test
# discovery put this in front of every test program.
find_program(SORBANE_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(SORBANE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        "${CMAKE_COMMAND};-E;env;WINEPREFIX=${CMAKE_BINARY_DIR}/wine;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;${SORBANE_WINE}")
endif()
