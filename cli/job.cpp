// One picture of a vl-dren run through the pipeline, its progress on the
// bar and its outcome in vl-dren's words.
#include "job.h"

#include "picture/system_calls.h"
#include "platform.h"

using namespace vl_dren;

namespace {

// The bar's share of one picture.
class BarReporter : public Reporter {
public:
    // The reporter keeps a reference, so the PictureProgress has to outlive it; in ScatterPicture
    // it is the caller's and the reporter a local.
    explicit BarReporter(PictureProgress& progress) : progress_(progress) {}
    void StageReached(Stage stage, uint64_t done, uint64_t total) override
    {
        ReportStage(progress_, stage, done, total);
    }
    void PassReached(int pass, int percent) override
    {
        // One block per pass turns the block count into a count of passes, so pass goes in as the
        // current block and percent is the share of that pass alone.
        progress_.blocksPerPass = 1;
        progress_.currentBlock = pass;
        ReportPassProgress(progress_, percent);
    }
    // A picture may have no bar and a bar no stream, so the pointer is tested before its stream is
    // read.
    bool ShowsStages() const override { return progress_.bar != nullptr && progress_.bar->stream != nullptr; }

private:
    PictureProgress& progress_;
};

}  // namespace

// The result can be put straight before a file name; a directory that already ends in a separator
// comes back unchanged, so none is doubled.
std::string WithSeparator(const std::string& directory)
{
    return EndsWithPathSeparator(directory) ? directory : directory + PathSeparator();
}

std::string InputProblem(const std::string& path)
{
    if (path.empty()) {
        return "empty file name";
    }
    // Standard input has no path to test, so it counts as readable here; 0 stands for no error.
    const int error = path == kStandardStream ? 0 : ReadableError(path);
    return error != 0 ? CannotOpen(error) : "";
}

int Fail(FILE* errors, const std::string& subject, const std::string& reason, int status)
{
    const StandardErrorWriting writing;
    if (subject.empty()) {
        std::fprintf(errors, "vl-dren: %s\n", reason.c_str());
    } else {
        std::fprintf(errors, "vl-dren: %s: %s\n", subject.c_str(), reason.c_str());
    }
    return status;
}

void Report(Job& job, const std::string& subject, const std::string& message)
{
    // The locks are taken in the order reporting, then drawing. Neither mutex is recursive, so a
    // thread that holds one of them must not call Report.
    std::lock_guard<std::mutex> reporting(job.reporting);
    if (job.progress.stream != nullptr) {
        std::lock_guard<std::mutex> drawing(job.progress.drawing);
        // A percentage of 0 or more means the bar stands on an unfinished line, which the newline
        // ends before the message is printed.
        if (job.progress.shownPercent >= 0) {
            WriteAtOnce(job.progress.stream, "\n", 1);
            job.progress.shownPercent = -1;  // drawn again on a fresh line
        }
    }
    // Four arguments select the overload that prints to a stream. It runs with reporting still
    // locked, so messages of several pictures do not mix, and its status is dropped.
    Fail(job.errors, subject, message, kExitFailure);
}

int Fail(Job& job, const std::string& subject, const std::string& reason)
{
    Report(job, subject, reason);
    return kExitFailure;
}

FileJob FileJobOf(const Options& options, const std::string& inputPath, const std::string& outputPath)
{
    FileJob file;
    file.input = inputPath;
    file.output = outputPath;
    file.spreads = options.spreads;
    file.seed = options.seed;
    file.passes = options.passes;
    file.sameSeed = options.sameSeed;
    file.threads = options.threads;
    file.formatGiven = options.formatGiven;
    file.format = options.format;
    file.writing = options.writing;
    file.maxPixels = options.maxPixels;
    file.maxMemory = options.maxMemory;
    file.keepDamaged = options.keepDamaged;
    file.flush = options.flush;
    file.keepsInputFormat = options.inPlace;
    file.namedLikeInput = !options.outputDirectory.empty();
    return file;
}

int ScatterPicture(Job& job, const std::string& inputPath, const std::string& outputPath, PictureProgress& progress)
{
    const Options& options = job.options;
    FileJob file = FileJobOf(options, inputPath, outputPath);
    // The job's spreads and thread count replace those FileJobOf copied from the options, so these
    // lines must come after that call.
    file.spreads = job.spreads;
    file.threads = job.passThreads;
    file.stop = job.stop;
    if (job.plugin) {
        PluginSession& plugin = *job.plugin;
        // The lambda holds references to the session and the progress; both outlive file, which is
        // local to this call.
        file.externalPass = [&plugin, &progress](Image& image) {
            return ScatterThroughPlugin(plugin, image, progress);
        };
        file.externalPassName = options.pluginPath;
    }
    BarReporter reporter(progress);
    const Result result = ScatterFile(file, reporter);
    // Warnings are told before the outcome is looked at, so a picture that fails still shows them.
    for (const std::string& warning : result.warnings) {
        Report(job, "", warning);
    }
    // The plug-in's run yields no generator state to keep, and a failed picture leaves the earlier
    // value standing. In a batch the last picture to store its state wins.
    if (!job.plugin && result.written) {
        job.finalSeed = result.finalState;
    }
    return result.written ? kExitSuccess : Fail(job, result.subject, result.reason);
}
