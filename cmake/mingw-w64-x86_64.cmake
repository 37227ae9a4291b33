# Cross build for 64-bit Windows with Debian's MinGW-w64 GCC, posix thread model
# (g++-mingw-w64-x86-64-posix): GCC 12's win32 model has no std::thread or std::mutex.
#   cmake --preset windows   (or -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
# The GCC runtime, the C++ library and winpthread are linked statically, so the programs and
# the module need only the FFmpeg DLLs, python3.dll and the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# Libraries are also found outside the MinGW root: FFmpeg's import libraries sit where
# scripts/ffmpeg8.sh built them, and pkg-config names that directory.
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static: the libraries the compiler driver adds (libgcc, libstdc++, winpthread) are taken
# from their static archives. DLLs named by the full path of their import libraries (FFmpeg's,
# python3.dll's) and the system's import libraries are still imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
