// Running the scatter through the plug-in DLL itself, as a host application does.
#pragma once

#include <string>

#include "image.h"
#include "progress_bar.h"
#include "settings/scatter_settings.h"

struct PluginJob {
    std::string pluginPath;
    // The directory whose vl_dren.dat the plug-in reads. Empty: a private
    // temporary directory holding the spreads below, removed afterwards.
    std::string settingsDirectory;
    ScatterSettings spreads{16, 16};
    int passes = 1;
    bool showOptions = false;  // open the plug-in's options dialog first
};

bool PluginSupported();

// Loads the plug-in, checks its title, optionally runs its options dialog and,
// when image is not null, scatters the image through FilterProc job.passes
// times on this thread. Returns an empty string on success, otherwise the
// reason.
std::string RunPluginJob(const PluginJob& job, Image* image, ProgressBar& progress);
