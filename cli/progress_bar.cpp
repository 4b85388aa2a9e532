// The terminal progress bar, redrawn in place whenever its percentage changes.
#include "progress_bar.h"

#include "platform.h"

namespace {

constexpr int kBarWidth = 40;

void Draw(ProgressBar& bar, int percent)
{
    if (bar.stream == nullptr || percent == bar.shownPercent) {
        return;
    }
    bar.shownPercent = percent;
    char cells[kBarWidth + 1];
    const int filled = percent * kBarWidth / 100;
    for (int i = 0; i < kBarWidth; ++i) {
        cells[i] = i < filled ? '#' : '.';
    }
    cells[kBarWidth] = '\0';
    char line[kBarWidth + 32];
    const int length = std::snprintf(line, sizeof line, "\rscattering [%s] %3d%%", cells, percent);
    WriteAtOnce(bar.stream, line, static_cast<size_t>(length));
}

void ReportFromSink(void* bar, int32_t percent)
{
    ReportPassProgress(*static_cast<ProgressBar*>(bar), percent);
}

} // namespace

ProgressBar MakeProgressBar(FILE* stream, int totalPasses)
{
    ProgressBar bar;
    bar.stream = IsTerminal(stream) ? stream : nullptr;
    bar.totalPasses = totalPasses > 0 ? totalPasses : 1;
    return bar;
}

void ReportPassProgress(ProgressBar& bar, int percent)
{
    const long long done = 100LL * bar.currentPass + percent;
    Draw(bar, static_cast<int>(done / bar.totalPasses));
}

ProgressSink PassProgressSink(ProgressBar& bar)
{
    return {ReportFromSink, &bar};
}

void EndProgress(ProgressBar& bar, bool finished)
{
    if (bar.stream == nullptr || bar.shownPercent < 0) {
        return;
    }
    if (finished) {
        Draw(bar, 100);
    }
    WriteAtOnce(bar.stream, "\n", 1);
}
