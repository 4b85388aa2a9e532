// The terminal progress bar, redrawn in place whenever its percentage changes.
#include "progress_bar.h"

#include <algorithm>

#include "platform.h"

using namespace vl_dren;

namespace {

// Gathers the progress of one or more pictures into a single terminal line. A picture's work is
// counted in steps, one for reading, one per pass and one for writing. Report converts them to
// thousandths and adds only the increase to the bar's shared total, from which Draw works out the
// percentage under the bar's lock. StartProgress comes first, and EndProgress follows once the
// pictures are finished.
constexpr int kBarWidth = 40;

const char* StageName(Stage stage)
{
    switch (stage) {
    case Stage::Reading:
        return "reading";
    case Stage::Writing:
        return "writing";
    default:
        return "scattering";
    }
}

// Called by whichever thread reports; a thread that finds another one drawing
// leaves it to that one.
void Draw(ProgressBar& bar, const char* stage, bool wait)
{
    if (bar.stream == nullptr) {
        return;
    }
    std::unique_lock<std::mutex> lock(bar.drawing, std::defer_lock);
    if (wait) {
        lock.lock();
    } else if (!lock.try_lock()) {
        return;
    }
    const int64_t total = int64_t{1000} * bar.pictures;
    // Each picture is worth 1000, so with four pictures a total of 1000 thousandths shows as 25%.
    const int percent = static_cast<int>(std::min<int64_t>(100, bar.thousandths.load() * 100 / total));
    if (bar.pictures > 1) {
        stage = "pictures";
    }
    const int finished = bar.finished.load();
    // Stage names are compared as pointers, which works because each comes from a fixed literal.
    if (percent == bar.shownPercent && stage == bar.shownStage && finished == bar.shownFinished) {
        return;
    }
    bar.shownPercent = percent;
    bar.shownStage = stage;
    bar.shownFinished = finished;
    char cells[kBarWidth + 1];
    // Rounds down, so 99% fills 39 cells and the bar is full only at 100%.
    const int filled = percent * kBarWidth / 100;
    for (int i = 0; i < kBarWidth; ++i) {
        cells[i] = i < filled ? '#' : '.';
    }
    cells[kBarWidth] = '\0';
    char line[kBarWidth + 64];
    int length = 0;
    if (bar.pictures > 1) {
        length =
            std::snprintf(line, sizeof line, "\r%d/%d pictures [%s] %3d%%", finished, bar.pictures, cells, percent);
    } else {
        // Padded, so that a shorter stage name covers a longer one.
        length = std::snprintf(line, sizeof line, "\r%-10s [%s] %3d%%", stage, cells, percent);
    }
    // snprintf returns the length it wanted, which can exceed the buffer, so it is capped at the
    // text actually stored.
    WriteAtOnce(bar.stream, line, static_cast<size_t>(std::min<int>(length, sizeof line - 1)));
}

// Sets this picture's progress to the share of its steps given, never backwards.
void Report(PictureProgress& picture, Stage stage, double stepsDone, bool draw = true)
{
    if (picture.bar == nullptr || picture.bar->stream == nullptr) {
        return;
    }
    // With two passes there are four steps, so 3.0 steps done give 750 thousandths.
    const double steps = picture.passes + 2.0;
    const int thousandths = std::min(1000, static_cast<int>(1000.0 * stepsDone / steps));
    if (thousandths > picture.reported) {
        picture.bar->thousandths += thousandths - picture.reported;
        picture.reported = thousandths;
    }
    if (draw) {
        Draw(*picture.bar, StageName(stage), false);
    }
}

void ReportFromSink(void* picture, int32_t percent)
{
    ReportPassProgress(*static_cast<PictureProgress*>(picture), percent);
}

void ReportReading(void* picture, uint64_t done, uint64_t total)
{
    ReportStage(*static_cast<PictureProgress*>(picture), Stage::Reading, done, total);
}

void ReportWriting(void* picture, uint64_t done, uint64_t total)
{
    ReportStage(*static_cast<PictureProgress*>(picture), Stage::Writing, done, total);
}

// No report at all when there is no bar to draw.
WorkProgress WorkProgressFor(PictureProgress& picture, void (*report)(void*, uint64_t, uint64_t))
{
    WorkProgress progress;
    if (picture.bar != nullptr && picture.bar->stream != nullptr) {
        progress.report = report;
        progress.context = &picture;
    }
    return progress;
}

}  // namespace

void StartProgress(ProgressBar& bar, FILE* stream, bool shown, int pictures)
{
    // A null stream switches the bar off: Draw, Report and EndProgress return at once, so
    // redirected output gets no bar.
    bar.stream = shown && IsTerminal(stream) ? stream : nullptr;
    // At least 1, because Draw divides by a total made from it.
    bar.pictures = std::max(pictures, 1);
}

PictureProgress StartPicture(ProgressBar& bar, int passes)
{
    PictureProgress picture;
    picture.bar = &bar;
    picture.passes = std::max(passes, 1);
    return picture;
}

void ReportStage(PictureProgress& picture, Stage stage, uint64_t done, uint64_t total)
{
    const double part = total > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 0.0;
    // With three passes, reading covers steps 0 to 1, scattering starts at 1 and writing at 4, out
    // of 5.
    const double before = stage == Stage::Reading ? 0.0 : stage == Stage::Scattering ? 1.0 : 1.0 + picture.passes;
    Report(picture, stage, before + part);
}

void ReportPassProgress(PictureProgress& picture, int percent)
{
    // currentBlock runs on across passes. At block 3, 50% done, with two blocks per pass, this
    // gives 1 + 3.5 / 2 = 2.75 steps.
    const double blocks = picture.currentBlock + percent / 100.0;
    Report(picture, Stage::Scattering, 1.0 + blocks / picture.blocksPerPass);
}

ProgressSink PassProgressSink(PictureProgress& picture)
{
    // Holds the picture's address, so the picture must stay in place while the sink is in use.
    return {ReportFromSink, &picture};
}

WorkProgress ReadingProgress(PictureProgress& picture)
{
    return WorkProgressFor(picture, ReportReading);
}

WorkProgress WritingProgress(PictureProgress& picture)
{
    return WorkProgressFor(picture, ReportWriting);
}

void FinishPicture(PictureProgress& picture, bool written)
{
    if (picture.bar == nullptr) {
        return;
    }
    // Raised before Report so that the line drawn includes this picture. An unwritten picture also
    // counts as finished, but triggers no redraw.
    ++picture.bar->finished;
    Report(picture, Stage::Writing, picture.passes + 2.0, written);
}

void EndProgress(ProgressBar& bar, bool finished)
{
    // Called when no picture is at work any more.
    if (bar.stream == nullptr || bar.shownPercent < 0) {
        return;
    }
    if (finished) {
        // Fills the total, so the last line shows 100%. Draw waits for the lock here, otherwise
        // that line could be dropped.
        bar.thousandths = int64_t{1000} * bar.pictures;
        Draw(bar, bar.shownStage, true);
    }
    // Ends the redrawn line even when the work stopped early, so later output starts on a line of
    // its own.
    WriteAtOnce(bar.stream, "\n", 1);
}
