# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX threads flavour, for std::thread).
# Third-party libraries come from the prefix that scripts/windows-deps fills (HINTO_WIN_DEPS,
# by default ${XDG_CACHE_HOME:-~/.cache}/hinto-win-deps).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HINTO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HINTO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HINTO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${HINTO_MINGW}-windres)
set(CMAKE_AR ${HINTO_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${HINTO_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT HINTO_WIN_DEPS)
  if(DEFINED ENV{HINTO_WIN_DEPS})
    set(HINTO_WIN_DEPS "$ENV{HINTO_WIN_DEPS}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(HINTO_WIN_DEPS "$ENV{XDG_CACHE_HOME}/hinto-win-deps")
  else()
    set(HINTO_WIN_DEPS "$ENV{HOME}/.cache/hinto-win-deps")
  endif()
endif()
set(HINTO_WIN_DEPS "${HINTO_WIN_DEPS}" CACHE PATH "Cross-compiled third-party libraries for Windows")
# try_compile projects read this file again: hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HINTO_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${HINTO_MINGW} ${HINTO_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config sees only the cross-compiled libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${HINTO_WIN_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# One self-contained .exe: the C and C++ runtimes and winpthreads linked in, no mingw DLLs to ship.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
