# A POSIX-like system without shared libraries, for cmake/wasm32-wasi.cmake.
set(UNIX 1)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
set_property(GLOBAL PROPERTY TARGET_SUPPORTS_SHARED_LIBS FALSE)
