// The built VL_DREN.dll loaded as a host loads it, with its three exports
// found by ordinal. The build passes the DLL's Unix path as VL_DREN_PATH.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

// Every call returns INT_PTR, so each result check compares all 64 bits.
using FilterGetTitleCall = INT_PTR (*)(INT_PTR, char*, int32_t*, int32_t*);
using FilterProcCall = INT_PTR (*)(HWND hostWindow, void* imageBlock, INT_PTR unused, const char* directory);
using FilterOptionCall = INT_PTR (*)(HWND hostWindow, const char* directory);

// Wine maps drive Z: to the Unix root.
inline std::string PluginPath()
{
    std::string path = std::string("Z:") + VL_DREN_PATH;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

struct Plugin {
    HMODULE module;
    FilterGetTitleCall filterGetTitle;  // ordinal 1
    FilterProcCall filterProc;          // ordinal 2
    FilterOptionCall filterOption;      // ordinal 3
};

// Through void*, as FARPROC has no parameters to match.
template <typename Function>
Function PluginExport(HMODULE module, const char* nameOrOrdinal)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, nameOrOrdinal)));
}

// A load of its own, for a test that frees it; every export is null when the load failed.
inline Plugin LoadPlugin()
{
    const HMODULE module = LoadLibraryA(PluginPath().c_str());
    if (module == nullptr) {
        return {nullptr, nullptr, nullptr, nullptr};
    }
    return {module, PluginExport<FilterGetTitleCall>(module, MAKEINTRESOURCEA(1)),
            PluginExport<FilterProcCall>(module, MAKEINTRESOURCEA(2)),
            PluginExport<FilterOptionCall>(module, MAKEINTRESOURCEA(3))};
}

// The plug-in loaded once for the whole test program.
inline const Plugin& LoadedPlugin()
{
    static const Plugin plugin = LoadPlugin();
    return plugin;
}
