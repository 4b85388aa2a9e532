// vl-dren's command line: parses it, opens the plug-in and its dialog when
// asked, and runs the picture or the batch.
#include "command.h"

#include <new>
#include <string>
#include <vector>

#include "batch.h"
#include "options.h"
#include "job.h"
#include "pipeline/output_file.h"
#include "platform.h"
#include "plugin_host.h"
#include "settings/settings.h"

using namespace vl_dren;

namespace {

// Carries a command line through to an exit status. RunVlDren parses and checks the options and
// answers help and version, RunJob checks the directories and settles the settings, and
// RunWithPlugin opens the plug-in, shows its dialog, then lists, checks and scatters the pictures.
// The Job made in RunJob is the state they share, and it also brings the final seed back to a
// host. Each stage ends the run with a message and a status when it cannot go on.
int RunWithPlugin(Job& job, bool keepSignals)
{
    const Options& options = job.options;
    if (!options.pluginPath.empty()) {
        PluginJob pluginJob;
        pluginJob.pluginPath = options.pluginPath;
        pluginJob.settingsDirectory = options.settingsDirectory.empty() ? "" : WithSeparator(options.settingsDirectory);
        pluginJob.spreads = options.spreads;
        pluginJob.passes = options.passes;
        const std::string problem = OpenPlugin(pluginJob, job.plugin);
        if (!problem.empty()) {
            return Fail(job.errors, options.pluginPath, problem, kExitFailure);
        }
        // The dialog belongs to the opened plug-in, so it is reached only when a plug-in path was
        // given. It runs before any picture is looked at, which is why a cancel leaves nothing
        // written.
        if (options.showOptions) {
            std::string dialogProblem;
            const DialogOutcome outcome = RunOptionsDialog(*job.plugin, dialogProblem);
            if (outcome == DialogOutcome::NotShown) {
                return Fail(job.errors, options.pluginPath, dialogProblem, kExitFailure);
            }
            if (outcome == DialogOutcome::Cancelled) {
                return Fail(job.errors, "", "the options dialog was cancelled; nothing was written", kExitCancelled);
            }
        }
    }
    if (options.operands.empty()) {
        return kExitSuccess;  // only the dialog was asked for
    }
    std::vector<Picture> pictures;
    if (options.inPlace) {
        pictures = InPlacePictures(options);
    } else if (options.outputDirectory.empty()) {
        // Relies on there being two operands, INPUT and OUTPUT; only the case of none has been
        // dealt with above.
        pictures.emplace_back(options.operands[0], options.operands[1]);
    } else {
        pictures = BatchPictures(options);
    }
    CheckPictures(options, pictures);
    // Set up just before the work that makes temporary files, and left out when the host keeps its
    // own handlers.
    if (!keepSignals) {
        RemoveTemporaryFilesOnSignals();
    }
    return ScatterPictures(job, pictures);
}

// Checks the directories before a plug-in is opened or a picture read. The length limit is
// measured with the separator added, the same form in which the path is handed on.
int RunJob(const Options& options, FILE* errors, InProcessRun* host)
{
    if (!options.settingsDirectory.empty() && !IsDirectory(options.settingsDirectory)) {
        return Fail(errors, options.settingsDirectory, "no such directory", kExitFailure);
    }
    // A directory too long for the settings path would silently fall back to
    // the defaults.
    if (!options.settingsDirectory.empty() &&
        WithSeparator(options.settingsDirectory).size() > kMaxSettingsDirectoryLength) {
        return Fail(errors, options.settingsDirectory,
                    "too long for a settings directory (at most " + std::to_string(kMaxSettingsDirectoryLength) +
                        " characters with its separator)",
                    kExitFailure);
    }
    if (!options.outputDirectory.empty() && !IsDirectory(options.outputDirectory)) {
        return Fail(errors, options.outputDirectory, "no such directory", kExitFailure);
    }
    // The values go in by position, so a change to the order of Job's members must be followed
    // here. The spreads start as the command line's.
    Job job{options, options.spreads, {}, {}, errors, {}, 0, 0};
    job.stop = host != nullptr ? host->stop : nullptr;
    // With a plug-in, the directory is passed on in its PluginJob instead, and the spreads here
    // stay as the options gave them.
    if (!options.settingsDirectory.empty() && options.pluginPath.empty()) {
        // A record of the command's own: moduleSettings is the plug-in's, and
        // the command may run on several threads of one process at once.
        ScatterSettings loaded{};
        LoadSettingsInto(WithSeparator(options.settingsDirectory).c_str(), loaded);
        job.spreads = UsableSettings(loaded);
    }
    const int status = RunWithPlugin(job, host != nullptr && host->keepSignals);
    if (host != nullptr) {
        // Copied whatever the status is, so a host should look at the status first.
        host->finalSeed = job.finalSeed;
    }
    return status;
}

}  // namespace

int RunVlDren(int argc, const char* const* argv, FILE* output, FILE* errors, InProcessRun* host)
{
    Options options;
    std::string problem = ParseOptions(argc, argv, options);
    // Help and version are answered before CheckOptions, so they work without operands. Help wins
    // when both are given, and a parsing error wins over either.
    if (problem.empty() && options.help) {
        PrintUsage(output);
        return kExitSuccess;
    }
    if (problem.empty() && options.version) {
        std::fprintf(output, "vl-dren %s\n", VL_DREN_VERSION);
        return kExitSuccess;
    }
    if (problem.empty()) {
        problem = CheckOptions(options);
    }
    if (!problem.empty()) {
        return Fail(errors, "", problem + " (see vl-dren --help)", kExitUsage);
    }
    try {
        return RunJob(options, errors, host);
    } catch (const std::bad_alloc&) {
        // Turns an allocation failure that comes up through the run into a message and a status,
        // so that a host calling this function does not get the exception.
        return Fail(errors, "", "not enough memory", kExitFailure);
    }
}
