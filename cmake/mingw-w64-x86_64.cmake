# Cross-builds the Windows programs (x86-64) with Debian's mingw-w64, the
# posix thread model (the win32 one has no std::thread in GCC 12). The
# programs and tests are linked statically: they need no DLL beyond the
# system's. Programs built here run under wine through cmake/wine-run, so
# ctest runs the test binaries unchanged.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(NOLK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NOLK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NOLK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NOLK_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${NOLK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# wine keeps its state (the prefix, a Japanese locale) in the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${CMAKE_BINARY_DIR}/wine)
