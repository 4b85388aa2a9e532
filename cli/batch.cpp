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

std::vector<Picture> BatchPictures(const Options& options)
{
    std::vector<Picture> pictures;
    std::set<std::string> names;
    const std::string directory = WithSeparator(options.outputDirectory);
    for (const std::string& input : options.operands) {
        Picture picture{input, "", ""};
        const std::string name = BaseName(input);
        if (input == kStandardStream) {
            picture.problem = "standard input has no name to write under in the output directory";
        } else if (name.empty() || name == "." || name == "..") {
            picture.problem = input.empty() ? "empty file name" : "no file name to write under in the output directory";
        } else if (!names.insert(name).second) {
            picture.problem = "another INPUT has the same name " + name + "; not written";
        }
        picture.output = directory + name;
        pictures.push_back(picture);
    }
    return pictures;
}

std::vector<Picture> InPlacePictures(const Options& options)
{
    std::vector<Picture> pictures;
    for (const std::string& input : options.operands) {
        Picture picture{input, input, ""};
        if (input == kStandardStream) {
            picture.problem = "standard input cannot be replaced in place";
        } else if (input.empty()) {
            picture.problem = "empty file name";
        }
        pictures.push_back(picture);
    }
    return pictures;
}

void RefuseOutputsThatAreInputs(std::vector<Picture>& pictures, bool inPlace)
{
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
            for (size_t j = 0; j < i; ++j) {
                if (pictures[j].problem.empty() && SameFile(inputs[i], inputs[j])) {
                    picture.problem = "the same file as the INPUT " + pictures[j].input + ", which is replaced once";
                    break;
                }
            }
            continue;
        }
        const FileIdentity output = IdentifyFile(picture.output);
        for (size_t j = 0; j < pictures.size(); ++j) {
            if (pictures[j].input != kStandardStream && SameFile(output, inputs[j])) {
                picture.problem = "the output " + picture.output + " would replace the INPUT " + pictures[j].input +
                                  "; nothing written (only --in-place replaces an input)";
                break;
            }
        }
    }
}

int ScatterPictures(Job& job, const std::vector<Picture>& pictures)
{
    std::atomic<size_t> next{0};
    std::atomic<int> failures{0};
    auto work = [&] {
        for (size_t index = next++; index < pictures.size(); index = next++) {
            const Picture& picture = pictures[index];
            PictureProgress progress = StartPicture(job.progress, job.options.passes);
            const int status = picture.problem.empty() ? ScatterPicture(job, picture.input, picture.output, progress)
                                                       : Fail(job, ShownName(picture.input, false), picture.problem);
            FinishPicture(progress, status == kExitSuccess);
            if (status != kExitSuccess) {
                ++failures;
            }
        }
    };
    size_t threads = job.options.jobs > 0 ? static_cast<size_t>(job.options.jobs) : std::thread::hardware_concurrency();
    threads = std::max<size_t>(1, std::min(threads, pictures.size()));
    // Pictures scattered side by side share the processors: without
    // --threads, each pass gets its share of them rather than one thread
    // per processor each.
    job.passThreads = job.options.threads;
    if (job.passThreads == 0 && threads > 1) {
        job.passThreads = std::max(1, ProcessorThreads() / static_cast<int>(threads));
    }
    // The calling thread is one of the workers; a worker the system refuses
    // (a process limit) leaves its share to the others.
    std::vector<std::thread> workers;
    for (size_t i = 1; i < threads; ++i) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& worker : workers) {
        worker.join();
    }
    return failures == 0 ? kExitSuccess : kExitFailure;
}
