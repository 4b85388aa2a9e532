# A POSIX-like system without shared libraries, for cmake/wasm32-wasi.cmake;
# libraries and headers are found in CMAKE_FIND_ROOT_PATH's include and lib.
set(UNIX 1)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
set(CMAKE_SYSTEM_PREFIX_PATH /)
set_property(GLOBAL PROPERTY TARGET_SUPPORTS_SHARED_LIBS FALSE)
