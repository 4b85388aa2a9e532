// A run's pictures, one or a batch, scattered several at once.
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <system_error>
#include <thread>

#include "engine/processors.h"
#include "pipeline/output_file.h"
#include "platform.h"

using namespace vl_dren;

// Builds the list of pictures a run works on, refuses those that cannot go ahead, and scatters the
// rest on several threads. BatchPictures or InPlacePictures makes the list, CheckPictures vets it,
// and ScatterPictures reports the refused ones and does the work, so they run in that order. The
// problem string of a Picture carries the decision between them: once it is set, later steps pass
// the picture by. The workers share one atomic counter that hands out pictures and another that
// counts failures.
std::vector<Picture> BatchPictures(const Options& options)
{
    std::vector<Picture> pictures;
    std::set<std::string> names;
    const std::string directory = WithSeparator(options.outputDirectory);
    for (const std::string& input : options.operands) {
        Picture picture{input, ""};
        const std::string name = BaseName(input);
        if (input == kStandardStream) {
            picture.problem = "standard input has no name to write under in the output directory";
        } else if (name.empty() || name == "." || name == "..") {
            picture.problem = input.empty() ? "empty file name" : "no file name to write under in the output directory";
        } else if (!names.insert(name).second) {
            // The insertion is itself the duplicate test, and only usable names reach it. With
            // a/x.bmp and b/x.bmp, the first takes x.bmp and the second is refused.
            picture.problem = "another INPUT has the same name " + name + "; not written";
        }
        // Set for refused pictures too; it is the problem, not an empty output, that keeps them
        // from being written.
        picture.output = directory + name;
        pictures.push_back(picture);
    }
    return pictures;
}

std::vector<Picture> InPlacePictures(const Options& options)
{
    std::vector<Picture> pictures;
    for (const std::string& input : options.operands) {
        Picture picture{input, input};
        if (input == kStandardStream) {
            picture.problem = "standard input cannot be replaced in place";
        } else if (input.empty()) {
            picture.problem = "empty file name";
        }
        pictures.push_back(picture);
    }
    return pictures;
}

namespace {

// No picture's output may be an input of the run, by any name, hard link or
// symbolic link: writing it would destroy a picture before (or after) it is
// read. In place, each output is its own input, and a file named twice is
// replaced once.
void RefuseOutputsThatAreInputs(std::vector<Picture>& pictures, bool inPlace)
{
    // Runs parallel to pictures, index for index. Standard input gets a blank identity to keep the
    // positions aligned.
    std::vector<FileIdentity> inputs;
    for (const Picture& picture : pictures) {
        inputs.push_back(picture.input == kStandardStream ? FileIdentity{} : IdentifyFile(picture.input));
    }
    for (size_t i = 0; i < pictures.size(); ++i) {
        Picture& picture = pictures[i];
        if (!picture.problem.empty() || picture.output == kStandardStream) {
            continue;
        }
        if (inPlace) {
            // Only earlier pictures are compared, so the first mention of a file is the one
            // replaced: for a, b, a the third is refused. An earlier picture that was itself
            // refused does not count, since it will not be replaced.
            for (size_t j = 0; j < i; ++j) {
                if (pictures[j].problem.empty() && SameFile(inputs[i], inputs[j])) {
                    picture.problem = "the same file as the INPUT " + pictures[j].input + ", which is replaced once";
                    break;
                }
            }
            continue;
        }
        const FileIdentity output = IdentifyFile(picture.output);
        // Goes through the whole run, the picture's own input and refused inputs included: a
        // picture that will not be read must not be overwritten either.
        for (size_t j = 0; j < pictures.size(); ++j) {
            if (pictures[j].input != kStandardStream && SameFile(output, inputs[j])) {
                picture.problem = "the output " + picture.output + " would replace the INPUT " + pictures[j].input +
                                  "; nothing written (only --in-place replaces an input)";
                break;
            }
        }
    }
}

// Removes what ended runs left in each folder the run writes, once, and says so.
void RemoveStaleFiles(Job& job, const std::vector<Picture>& pictures)
{
    std::set<std::string> folders;
    for (const Picture& picture : pictures) {
        // The insertion comes last in the test, so a folder is marked as seen only by a picture
        // that is going ahead.
        if (!picture.problem.empty() || picture.folder.empty() || !folders.insert(picture.folder).second) {
            continue;
        }
        std::vector<std::string> removed = RemoveStaleTemporaryFiles(picture.folder);
        if (removed.empty()) {
            continue;
        }
        // Sorted so that the names shown do not depend on the order of removal. Five files give
        // the first three names and "and 2 more".
        std::sort(removed.begin(), removed.end());
        constexpr size_t kNamesShown = 3;
        std::string names;
        for (size_t i = 0; i < removed.size() && i < kNamesShown; ++i) {
            names += (i > 0 ? ", " : "") + removed[i];
        }
        if (removed.size() > kNamesShown) {
            names += " and " + std::to_string(removed.size() - kNamesShown) + " more";
        }
        Report(job, picture.folder,
               "removed " + std::to_string(removed.size()) + " temporary file" + (removed.size() > 1 ? "s" : "") +
                   " that ended runs of vl-dren left (" + names + ")");
    }
}

}  // namespace

// Works in stages, each looking only at pictures still without a problem. The comparison of
// outputs with inputs needs the whole list, so it stands between the two loops. CheckOutput comes
// last and is handed the folder that RemoveStaleFiles later reads. Format and known are dropped
// here; only the refusal matters.
void CheckPictures(const Options& options, std::vector<Picture>& pictures)
{
    for (Picture& picture : pictures) {
        if (picture.problem.empty()) {
            picture.problem = InputProblem(picture.input);
        }
        ImageFormat format{};
        bool known = false;
        if (picture.problem.empty()) {
            picture.problem = ChooseOutputFormat(FileJobOf(options, picture.input, picture.output), format, known);
            picture.outputRefused = !picture.problem.empty();
        }
    }
    RefuseOutputsThatAreInputs(pictures, options.inPlace);
    for (Picture& picture : pictures) {
        if (picture.problem.empty()) {
            picture.problem = CheckOutput(picture.output, picture.folder);
            picture.outputRefused = !picture.problem.empty();
        }
    }
}

int ScatterPictures(Job& job, const std::vector<Picture>& pictures)
{
    // Holds positions in pictures, not copies, so the list must stay unchanged until the workers
    // are joined.
    std::vector<size_t> work;
    int refused = 0;
    for (size_t index = 0; index < pictures.size(); ++index) {
        const Picture& picture = pictures[index];
        if (picture.problem.empty()) {
            work.push_back(index);
        } else {
            Fail(job.errors, ShownName(picture.outputRefused ? picture.output : picture.input, picture.outputRefused),
                 picture.problem, kExitFailure);
            ++refused;
        }
    }
    // Done before a worker starts, so the clearing does not run alongside this run's own writing.
    RemoveStaleFiles(job, pictures);
    StartProgress(job.progress, job.errors, !job.options.quiet, static_cast<int>(work.size()));
    std::atomic<size_t> next{0};
    // Starts at the refused count, so a run whose accepted pictures succeed still fails if one was
    // refused.
    std::atomic<int> failures{refused};
    auto scatter = [&] {
        // Each fetch-and-increment gives a position to one thread only. A quick worker simply
        // takes more pictures, and a position past the end stops it.
        for (size_t at = next++; at < work.size(); at = next++) {
            const Picture& picture = pictures[work[at]];
            PictureProgress progress = StartPicture(job.progress, job.options.passes);
            const int status = ScatterPicture(job, picture.input, picture.output, progress);
            FinishPicture(progress, status == kExitSuccess);
            if (status != kExitSuccess) {
                ++failures;
            }
        }
    };
    size_t threads = job.options.jobs > 0 ? static_cast<size_t>(job.options.jobs) : std::thread::hardware_concurrency();
    // No more threads than pictures, and at least one, since hardware_concurrency may return 0.
    // With 8 processors and 3 pictures this gives 3.
    threads = std::max<size_t>(1, std::min(threads, work.size()));
    // Pictures scattered side by side share the processors: without
    // --threads, each pass gets its share of them rather than one thread
    // per processor each.
    job.passThreads = job.options.threads;
    if (job.passThreads == 0 && threads > 1) {
        // For 8 processor threads and 3 pictures each pass gets 2. More pictures at once than
        // processors would divide to 0, hence the floor of 1.
        job.passThreads = std::max(1, ProcessorThreads() / static_cast<int>(threads));
    }
    // The calling thread is one of the workers; a worker the system refuses
    // (a process limit) leaves its share to the others.
    std::vector<std::thread> workers;
    for (size_t i = 1; i < threads; ++i) {
        try {
            workers.emplace_back(scatter);
        } catch (const std::system_error&) {
            break;
        }
    }
    scatter();
    // The workers hold references to this function's locals, and the failure count is final only
    // after the last join.
    for (std::thread& worker : workers) {
        worker.join();
    }
    EndProgress(job.progress, failures == 0);
    if (failures > 0 && pictures.size() > 1) {
        // Refused pictures count as failed: 5 pictures with 1 refused and 1 failing give "3
        // written, 2 failed".
        Fail(job.errors, "",
             std::to_string(static_cast<int>(pictures.size()) - failures) + " written, " + std::to_string(failures) +
                 " failed",
             kExitFailure);
    }
    return failures == 0 ? kExitSuccess : kExitFailure;
}
