// Outputs in WebAssembly: the module writes only to the streams in memory its
// caller gives (FileJob::outputStream), never to a named file.
#include "output_file.h"

#include <cerrno>
#include <cstring>

namespace vl_dren {

void RemoveTemporaryFilesOnSignals() {}

std::string CheckOutput(const std::string&, std::string& folder)
{
    folder.clear();
    return "";
}

std::vector<std::string> RemoveStaleTemporaryFiles(const std::string&)
{
    return {};
}

std::string OpenOutput(const std::string&, OutputFile&, OutputFlush)
{
    return "cannot create the output: this build writes no files";
}

std::string FinishOutput(OutputFile& output)
{
    std::string problem;
    if (std::fflush(output.stream) != 0 || std::ferror(output.stream)) {
        problem = std::string("write failed: ") + std::strerror(errno);
    }
    DiscardOutput(output);
    return problem;
}

void DiscardOutput(OutputFile& output)
{
    if (output.stream != nullptr && !output.standardOutput) {
        std::fclose(output.stream);
    }
    output.stream = nullptr;
}

}  // namespace vl_dren
