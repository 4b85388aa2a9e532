// The extension behind vl_dren: the library's pass over a numpy array's own
// memory, its file calls for picture files, vl-dren's own command and its
// way of writing an output file, all run with the interpreter's lock
// released. The Python layer checks the arguments and gives
// the messages; this checks only what it relies on.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/command.h"
#include "pipeline/output_file.h"
#include "vl_dren.h"

namespace py = pybind11;

namespace {

// Whether a signal handler of the interpreter raised (Ctrl-C's
// KeyboardInterrupt), asked with the lock taken back for a moment, at most
// every 50 ms; the exception stays set for the caller to raise once the
// lock is held again. Only the main thread runs the handlers.
class SignalCheck {
public:
    bool Raised()
    {
        const auto now = std::chrono::steady_clock::now();
        if (!raised_ && now >= next_) {
            next_ = now + std::chrono::milliseconds(50);
            py::gil_scoped_acquire locked;
            raised_ = PyErr_CheckSignals() != 0;
        }
        return raised_;
    }

    static bool Raised(void* check) { return static_cast<SignalCheck*>(check)->Raised(); }

private:
    std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now();
    bool raised_ = false;
};

// Runs pass (which returns a library result) passes times with the lock
// released by the caller, until one fails or a signal handler raises.
template <typename Pass>
int RunPasses(int64_t passes, SignalCheck& signals, const Pass& pass)
{
    int result = VL_DREN_OK;
    for (int64_t done = 0; done < passes && result == VL_DREN_OK && !signals.Raised(); ++done) {
        result = pass();
    }
    return result;
}

// Scatters a (height, width) or (height, width, channels) array whose pixels
// are packed within each row, passes times from state; returns the state
// after the last pass.
uint32_t ScatterArray(py::array pixels, int32_t spreadWidth, int32_t spreadHeight, uint32_t state, int64_t passes)
{
    if (pixels.ndim() != 2 && pixels.ndim() != 3) {
        throw py::value_error("pixels must have 2 or 3 dimensions");
    }
    const py::ssize_t height = pixels.shape(0);
    const py::ssize_t width = pixels.shape(1);
    const py::ssize_t bytesPerPixel = pixels.itemsize() * (pixels.ndim() == 3 ? pixels.shape(2) : 1);
    if (height > std::numeric_limits<int32_t>::max() || width > std::numeric_limits<int32_t>::max()) {
        throw py::value_error("the picture is too large");
    }
    if (height == 0 || width == 0) {
        return state;  // no pixel, no draw
    }
    // A single row's stride may be anything in numpy; the library wants one
    // that holds the row.
    const ptrdiff_t rowStride = height > 1 ? pixels.strides(0) : width * bytesPerPixel;
    void* first = pixels.mutable_data();

    int result = VL_DREN_OK;
    SignalCheck signals;
    {
        py::gil_scoped_release unlocked;
        result = RunPasses(passes, signals, [&] {
            return vl_dren_scatter(first, static_cast<int32_t>(width), static_cast<int32_t>(height), rowStride,
                                   static_cast<int32_t>(bytesPerPixel), spreadWidth, spreadHeight, &state, nullptr,
                                   nullptr);
        });
    }
    if (signals.Raised()) {
        throw py::error_already_set();  // the array holds the passes done
    }
    if (result != VL_DREN_OK) {
        throw py::value_error(vl_dren_error_message(result));
    }
    return state;
}

// A Pillow image's pixels lie in rows that the image's row table points to,
// not always at one stride. They are copied once into block (a contiguous
// array of height rows of width pixels), scattered there, and copied once into
// the rows of the new image (both tables as Pillow gives their addresses).
// Returns the state after the last pass.
// Asks for large pages under the new image's rows before they are first
// written: Pillow's fresh memory would otherwise take a page fault every 4 KiB
// of the copy, which costs more than the copy itself.
void PreferLargePages(uint8_t* const* rows, int32_t height, size_t rowBytes)
{
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    int32_t runStart = 0;
    for (int32_t row = 1; row <= height; ++row) {
        if (row < height && rows[row] == rows[row - 1] + rowBytes) {
            continue;  // the run of rows at one stride goes on
        }
        const auto first = (reinterpret_cast<uintptr_t>(rows[runStart]) + page - 1) / page * page;
        const auto end = (reinterpret_cast<uintptr_t>(rows[row - 1]) + rowBytes) / page * page;
        if (end > first) {
            madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);  // only a hint
        }
        runStart = row;
    }
}

uint32_t ScatterImageRows(uintptr_t sourceRows, uintptr_t targetRows, py::array block, int32_t width, int32_t height,
                          int32_t pixelBytes, int32_t spreadWidth, int32_t spreadHeight, uint32_t state, int64_t passes)
{
    const auto* const* source = reinterpret_cast<const uint8_t* const*>(sourceRows);
    auto* const* target = reinterpret_cast<uint8_t* const*>(targetRows);
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(pixelBytes);
    if (static_cast<size_t>(block.nbytes()) != rowBytes * static_cast<size_t>(height) ||
        !(block.flags() & py::array::c_style)) {
        throw py::value_error("the block does not hold the picture");
    }
    auto* pixels = static_cast<uint8_t*>(block.mutable_data());
    int result = VL_DREN_OK;
    SignalCheck signals;
    {
        py::gil_scoped_release unlocked;
        PreferLargePages(target, height, rowBytes);
        for (int32_t row = 0; row < height; ++row) {
            std::memcpy(pixels + rowBytes * row, source[row], rowBytes);
        }
        result = RunPasses(passes, signals, [&] {
            return vl_dren_scatter(pixels, width, height, static_cast<ptrdiff_t>(rowBytes), pixelBytes, spreadWidth,
                                   spreadHeight, &state, nullptr, nullptr);
        });
        for (int32_t row = 0; row < height && result == VL_DREN_OK; ++row) {
            std::memcpy(target[row], pixels + rowBytes * row, rowBytes);
        }
    }
    if (signals.Raised()) {
        throw py::error_already_set();
    }
    if (result != VL_DREN_OK) {
        throw py::value_error(vl_dren_error_message(result));
    }
    return state;
}

// vl-dren takes C strings, which end at their first NUL: an argument holding
// one would be cut there ("victim.png\0.x" would name victim.png), so it is
// refused, as Python's own open() refuses such a path.
std::vector<const char*> ArgumentPointers(const std::vector<std::string>& arguments)
{
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) {
        if (argument.find('\0') != std::string::npos) {
            std::string shown;
            for (const char c : argument) {
                shown += c == '\0' ? std::string("\\0") : std::string(1, c);
            }
            throw py::value_error("a path or option cannot hold a NUL character: \"" + shown + "\"");
        }
        pointers.push_back(argument.c_str());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// vl-dren itself: arguments[0] is the program's name. Its messages go to the
// process's standard error, its help to standard output, and its signal
// handlers are installed as the native program installs them. Returns the
// exit status.
int RunCommand(const std::vector<std::string>& arguments)
{
    const std::vector<const char*> argv = ArgumentPointers(arguments);
    py::gil_scoped_release unlocked;
    const int status = RunVlDren(static_cast<int>(arguments.size()), argv.data(), stdout, stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}

// One run of vl-dren inside a host that keeps its own signal handlers (the
// Dask batch's check of its vl-dren options): returns (status, what vl-dren wrote to
// standard error, the generator state after the last pass).
std::tuple<int, py::bytes, uint32_t> RunInProcess(const std::vector<std::string>& arguments)
{
    const std::vector<const char*> argv = ArgumentPointers(arguments);
    char* messages = nullptr;
    size_t messagesSize = 0;
    InProcessRun host;
    host.keepSignals = true;
    SignalCheck signals;
    vl_dren::StopRequest stop;
    stop.requested = SignalCheck::Raised;
    stop.context = &signals;
    host.stop = &stop;
    int status = kExitFailure;
    {
        py::gil_scoped_release unlocked;
        FILE* errors = open_memstream(&messages, &messagesSize);
        if (errors == nullptr) {
            throw std::bad_alloc();
        }
        status = RunVlDren(static_cast<int>(arguments.size()), argv.data(), errors, errors, &host);
        std::fclose(errors);
    }
    py::bytes text(messages, messagesSize);
    std::free(messages);
    if (signals.Raised()) {
        throw py::error_already_set();  // nothing was written
    }
    return {status, text, host.finalSeed};
}

int StopAsked(void* check)
{
    return SignalCheck::Raised(check) ? 1 : 0;
}

// The file calls' options from the Python layer's checked values; a
// signal handler that raises (Ctrl-C) stops the call.
vl_dren_file_options FileOptions(const py::dict& given, SignalCheck& signals)
{
    vl_dren_file_options options;
    vl_dren_file_options_init(&options);
    options.spread_width = given["width"].cast<int32_t>();
    options.spread_height = given["height"].cast<int32_t>();
    options.seed = given["seed"].cast<uint32_t>();
    options.passes = given["passes"].cast<int32_t>();
    options.quality = given["quality"].cast<int32_t>();
    options.compression = given["compression"].cast<int32_t>();
    options.threads = given["threads"].cast<int32_t>();
    options.max_pixels = given["max_pixels"].cast<int64_t>();
    options.same_seed = given["same_seed"].cast<bool>() ? 1 : 0;
    options.strip = given["strip"].cast<bool>() ? 1 : 0;
    options.stop = StopAsked;
    options.stop_context = &signals;
    return options;
}

// The call's outcome: (status, final state, message).
py::tuple Outcome(const vl_dren_file_result& result, SignalCheck& signals)
{
    if (signals.Raised()) {
        throw py::error_already_set();  // nothing was written
    }
    return py::make_tuple(result.status, result.final_state, py::bytes(result.message));
}

py::tuple FileCall(const std::string& input, const std::string& output, const std::string& format,
                   const py::dict& given)
{
    SignalCheck signals;
    vl_dren_file_options options = FileOptions(given, signals);
    options.format = format.empty() ? nullptr : format.c_str();
    vl_dren_file_result result{};
    {
        py::gil_scoped_release unlocked;
        vl_dren_scatter_file(input.c_str(), output.c_str(), &options, &result);
    }
    return Outcome(result, signals);
}

// The picture's bytes, read where they lie, into new bytes: (status, final
// state, message, the output's bytes or None).
py::tuple MemoryCall(const py::buffer& input, const std::string& format, const py::dict& given)
{
    SignalCheck signals;
    const vl_dren_file_options options = FileOptions(given, signals);
    const py::buffer_info bytes = input.request();
    void* output = nullptr;
    size_t outputSize = 0;
    vl_dren_file_result result{};
    {
        py::gil_scoped_release unlocked;
        vl_dren_scatter_memory(bytes.ptr, static_cast<size_t>(bytes.size * bytes.itemsize),
                               format.empty() ? nullptr : format.c_str(), &options, &output, &outputSize, &result);
    }
    std::unique_ptr<void, void (*)(void*)> held(output, vl_dren_free);
    py::tuple outcome = Outcome(result, signals);
    py::object written = output != nullptr ? py::object(py::bytes(static_cast<const char*>(output), outputSize))
                                           : py::object(py::none());
    return py::make_tuple(outcome[0], outcome[1], outcome[2], written);
}

// Writes a finished picture's bytes to path as vl-dren writes its outputs
// (a temporary file in the same directory, flushed, renamed over path):
// returns an empty string, or the reason nothing was written.
std::string WriteOutput(const std::string& path, const py::bytes& picture)
{
    ArgumentPointers({path});
    const std::string_view data = picture;
    vl_dren::OutputFile output;
    py::gil_scoped_release unlocked;
    std::string problem = vl_dren::OpenOutput(path, output);
    if (!problem.empty()) {
        return problem;
    }
    if (std::fwrite(data.data(), 1, data.size(), output.stream) != data.size()) {
        problem = std::string("cannot write the output: ") + std::strerror(errno);
        vl_dren::DiscardOutput(output);
        return problem;
    }
    return vl_dren::FinishOutput(output);
}

}  // namespace

PYBIND11_MODULE(_native, module)
{
    module.doc() = "The vl_dren library's scatter pass; use the vl_dren package, which checks the arguments.";
    module.def("scatter", &ScatterArray, py::arg("pixels"), py::arg("width"), py::arg("height"), py::arg("state"),
               py::arg("passes"));
    module.def("scatter_image_rows", &ScatterImageRows, py::arg("source_rows"), py::arg("target_rows"),
               py::arg("block"), py::arg("width"), py::arg("height"), py::arg("pixel_bytes"), py::arg("spread_width"),
               py::arg("spread_height"), py::arg("state"), py::arg("passes"));
    module.def("run_command", &RunCommand, py::arg("arguments"));
    module.def("run_in_process", &RunInProcess, py::arg("arguments"));
    module.def("scatter_file", &FileCall, py::arg("input"), py::arg("output"), py::arg("format"), py::arg("options"));
    module.def("scatter_memory", &MemoryCall, py::arg("input"), py::arg("format"), py::arg("options"));
    module.def("write_output", &WriteOutput, py::arg("path"), py::arg("picture"));
    module.def("version", &vl_dren_version);
    // The spreads' range and default, from their one home in the C++ code.
    module.attr("MIN_SPREAD") = static_cast<int>(VL_DREN_SMALLEST_SPREAD);
    module.attr("MAX_SPREAD") = static_cast<int>(VL_DREN_LARGEST_SPREAD);
    module.attr("DEFAULT_SPREAD") = static_cast<int>(VL_DREN_DEFAULT_SPREAD);
    // The file calls' limits and results.
    module.attr("MAX_PASSES") = VL_DREN_MOST_PASSES;
    module.attr("MAX_THREADS") = VL_DREN_MOST_THREADS;
    module.attr("MAX_QUALITY") = VL_DREN_MOST_QUALITY;
    module.attr("MAX_COMPRESSION") = VL_DREN_MOST_COMPRESSION;
    module.attr("MAX_PIXELS") = static_cast<int64_t>(VL_DREN_MOST_PIXELS);
    vl_dren_file_options defaults;
    vl_dren_file_options_init(&defaults);
    module.attr("DEFAULT_MAX_PIXELS") = defaults.max_pixels;
    module.attr("OK") = static_cast<int>(VL_DREN_OK);
    module.attr("ERROR_OPTION") = static_cast<int>(VL_DREN_ERROR_OPTION);
}
