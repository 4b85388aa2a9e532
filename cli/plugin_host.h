// Running the scatter through the plug-in DLL itself, as a host application does.
#pragma once

#include <memory>
#include <string>

#include "picture/formats.h"
#include "picture/picture.h"
#include "progress_bar.h"
#include "settings/scatter_settings.h"

struct PluginJob {
    std::string pluginPath;
    // The directory whose vl_dren.dat the plug-in reads, ending in its
    // separator and within kMaxSettingsDirectoryLength. Empty: a private
    // temporary directory holding the spreads below, removed afterwards.
    std::string settingsDirectory;
    vl_dren::ScatterSettings spreads = vl_dren::kDefaultSettings;
    int passes = 1;
};

// A loaded plug-in with its settings directory; the last handle's end
// unloads the DLL and removes a private directory with its settings file.
// A shared_ptr binds that clean-up where the session is made, so holders
// never need the session's definition.
struct PluginSession;
using PluginHandle = std::shared_ptr<PluginSession>;

bool PluginSupported();

// Loads the plug-in, checks its title and prepares its settings directory.
// Returns an empty string with the session in session, or the reason.
std::string OpenPlugin(const PluginJob& job, PluginHandle& session);

// How the plug-in's options dialog ended. FilterOption returns 1 whatever
// happened, so vl-dren watches the dialog's windows on its own thread.
enum class DialogOutcome { Confirmed, Cancelled, NotShown };

// Runs FilterOption. NotShown comes with the reason in problem.
DialogOutcome RunOptionsDialog(PluginSession& session, std::string& problem);

// Scatters the image through FilterProc job.passes times, on a thread of its
// own so that the plug-in's generator starts where a fresh host thread's
// does; calls from several threads take turns. Returns an empty string on
// success, otherwise the reason.
std::string ScatterThroughPlugin(PluginSession& session, vl_dren::Image& image, PictureProgress& progress);
