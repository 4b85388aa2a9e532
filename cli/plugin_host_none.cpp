// Builds without Windows cannot load the plug-in DLL.
#include "plugin_host.h"

using namespace vl_dren;

// Stands in for the plug-in host where there is no Windows: support is denied, and the other calls
// hand back one fixed reason, leaving session and image as they were.
bool PluginSupported()
{
    return false;
}

std::string OpenPlugin(const PluginJob&, PluginHandle&)
{
    return "the plug-in can only be run by the Windows build of vl-dren";
}

DialogOutcome RunOptionsDialog(PluginSession&, std::string& problem)
{
    problem = "the plug-in can only be run by the Windows build of vl-dren";
    return DialogOutcome::NotShown;
}

std::string ScatterThroughPlugin(PluginSession&, Image&, PictureProgress&)
{
    return "the plug-in can only be run by the Windows build of vl-dren";
}
