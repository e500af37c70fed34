# 32-bit Linux build on a 64-bit host (Debian's g++-multilib), with SSE2
# arithmetic as on any i686 host the tool supports:
#   cmake -S . -B build-32 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
# GoogleTest is built from Debian's sources for this target.
set(TEMBRIX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
# The XM engines are installed for the host only: this build has no tracker tests.
set(TEMBRIX_TRACKER_TESTS OFF CACHE BOOL "Judge the XI files with libopenmpt and libxmp")
