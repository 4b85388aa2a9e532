// Builds without Windows cannot load the plug-in DLL.
#include "plugin_host.h"

bool PluginSupported()
{
    return false;
}

std::string RunPluginJob(const PluginJob&, Image*, ProgressBar&)
{
    return "the plug-in can only be run by the Windows build of vl-dren";
}
