// What the module's C++ needs beyond Debian's wasm32 libc++, which is built
// without exceptions, and wasi-libc (system): where a library would throw (memory exhausted, a
// container's length, a call of an empty std::function) the module stops
// with a trap, having written the reason where the package reads it
// (vl_dren_wasm_stopped_reason) before it makes the instance anew.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <typeinfo>

namespace {

char stoppedReason[256];

[[noreturn]] void Stop(const char* reason)
{
    std::snprintf(stoppedReason, sizeof stoppedReason, "%s", reason);
    __builtin_trap();
}

void* Allocate(std::size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        Stop("not enough memory");
    }
    return block;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment)
{
    const auto align = static_cast<std::size_t>(alignment);
    void* block = std::aligned_alloc(align, (size + align - 1) / align * align);
    if (block == nullptr) {
        Stop("not enough memory");
    }
    return block;
}

}  // namespace

// libc++'s own operator new returns null when built without exceptions.
void* operator new(std::size_t size)
{
    return Allocate(size);
}

void* operator new[](std::size_t size)
{
    return Allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return AllocateAligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return AllocateAligned(size, alignment);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::align_val_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::align_val_t) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t, std::align_val_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t, std::align_val_t) noexcept
{
    std::free(block);
}

extern "C" {

void* __cxa_allocate_exception(std::size_t size) noexcept
{
    return Allocate(size);
}

// Every exception libc++ throws is a std::exception.
[[noreturn]] void __cxa_throw(void* thrown, std::type_info*, void (*)(void*))
{
    const auto* failure = static_cast<const std::exception*>(thrown);
    Stop(dynamic_cast<const std::bad_alloc*>(failure) != nullptr ? "not enough memory" : failure->what());
}

// libjxl's debugging output of its trees may run a command; the module has none.
int system(const char*)
{
    return -1;
}

__attribute__((export_name("vl_dren_wasm_stopped_reason"))) const char* VlDrenWasmStoppedReason()
{
    return stoppedReason;
}

}  // extern "C"
