# WebAssembly for WASI with Debian's clang 16, wasi-libc and the wasm32 libc++
# of clang 14 (Debian's libc++ 16 for wasm32 cannot be installed beside it,
# and clang 16 builds with it): the codec libraries (scripts/wasm-codecs.sh)
# and the module of the page and the npm package (web/wasi/). Only those
# headers, never the machine's own: clang 16 would search /usr/include and
# skip libc++. setjmp
# and longjmp go through WebAssembly's exception handling, with their
# declarations and runtime in web/wasi/.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_VERSION 1)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_AR llvm-ar-16 CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib-16 CACHE FILEPATH "")
get_filename_component(wasi_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(wasi_flags "-nostdlibinc -idirafter /usr/include/wasm32-wasi -idirafter ${wasi_root}/web/wasi/include -mllvm -wasm-enable-sjlj")
set(CMAKE_C_FLAGS_INIT "${wasi_flags}")
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem /usr/lib/llvm-14/include/wasm32-wasi/c++/v1 ${wasi_flags}")
# The compiler flags come along when linking, where the include ones mean nothing.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L/usr/lib/llvm-14/lib/wasm32-wasi -Wno-unused-command-line-argument")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
