/*
 * Keeps a one-line progress bar on standard error, redrawn in place. update limits how often it is
 * drawn, draw takes the elapsed time and terminal width, and progressLine builds the text from its
 * arguments alone. The flags shown_ and finished_ ensure that a bar's line is ended once, by
 * finish or otherwise by the destructor, and that nothing is printed if no bar appeared.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zkrender {
namespace {

// Asks the terminal, then COLUMNS, then settles for 80. A reported width of 0 counts as unknown,
// as does a COLUMNS that atoi reads as 0.
int terminalColumns() {
    struct winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char *columns = getenv("COLUMNS")) {
        int n = atoi(columns);
        if (n > 0) return n;
    }
    return 80;
}

}  // namespace

std::string clockTime(double seconds) {
    // Rounding comes before the split into fields, so 59.6 gives "1:00" and not "0:60". Negative,
    // infinite and NaN times become 0.
    long s = std::isfinite(seconds) && seconds > 0 ? std::lround(seconds) : 0;
    char text[32];
    if (s >= 3600)
        snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

std::string progressLine(int done, int total, double elapsed, int columns) {
    // The inner max keeps the upper bound from falling below 0, which std::clamp requires.
    done = std::clamp(done, 0, std::max(total, 0));
    // Truncated, so 100% appears only when all rows are done: 199 of 200 is 99%. The long long
    // factor prevents overflow.
    const int percent = total > 0 ? static_cast<int>(100LL * done / total) : 100;
    char number[8];
    snprintf(number, sizeof number, "%3d%%", percent);
    std::string times = "  " + clockTime(elapsed) + " elapsed  ";
    // Assumes the remaining rows take as long as the finished ones: 25 of 100 rows in 10 seconds
    // leaves 30. With no row done there is nothing to divide by, hence the dashes.
    times += done > 0 && done < total ? clockTime(elapsed * (total - done) / done) + " left"
             : done >= total          ? std::string("done")
                                      : std::string("-:-- left");
    const int room = columns - 1;
    const std::string label = "rendering ";
    auto line = [&](bool withLabel, bool withTimes, int barWidth) {
        int filled = total > 0 ? static_cast<int>(static_cast<long long>(done) * barWidth / total)
                               : barWidth;
        std::string text = withLabel ? label : "";
        text += "[" + std::string(static_cast<size_t>(filled), '#') +
                std::string(static_cast<size_t>(barWidth - filled), ' ') + "] " + number;
        if (withTimes) text += times;
        return text;
    };
    const int fixed = 3 + 4;  // "[", "] ", the percentage
    struct Layout {
        bool label, times;
        int minimumBar;
    };
    // The times say more than the label; the bar may shrink before either goes.
    for (const Layout &layout :
         {Layout{true, true, 10}, Layout{false, true, 5}, Layout{false, false, 5}}) {
        // With 80 columns and 25 characters of times, 79 - 7 - 10 - 25 leaves a bar of 37. With 40
        // columns that is negative, so the label goes and the bar gets 7.
        int width = room - fixed - (layout.label ? static_cast<int>(label.size()) : 0) -
                    (layout.times ? static_cast<int>(times.size()) : 0);
        if (width >= layout.minimumBar)
            return line(layout.label, layout.times, std::min(width, 40));
    }
    // No bar fits, so only the percentage is left, shedding its padding as needed; if it is still
    // too wide, the line is empty.
    std::string bare = number;
    while (static_cast<int>(bare.size()) > room && !bare.empty() && bare[0] == ' ')
        bare.erase(0, 1);
    return static_cast<int>(bare.size()) <= room ? bare : std::string();
}

Progress::Progress(bool on, int total) : on_(on), total_(total), start_(Clock::now()) {}

Progress::~Progress() {
    if (shown_ && !finished_) std::fprintf(stderr, "\n");
}

void Progress::draw(int done) {
    drawn_ = Clock::now();
    double elapsed = std::chrono::duration<double>(drawn_ - start_).count();
    // "\033[K" clears what a longer earlier line left at its end.
    std::fprintf(stderr, "\r%s\033[K",
                 progressLine(done, total_, elapsed, terminalColumns()).c_str());
    std::fflush(stderr);
}

void Progress::update(int done) {
    if (!on_) return;
    const Clock::time_point now = Clock::now();
    // Updates that come too early are dropped, not queued; the next one carries the newer count.
    if (!shown_ && now - start_ < std::chrono::milliseconds(300)) return;
    // A few redraws a second are enough to read, and cheap on a slow link.
    if (shown_ && now - drawn_ < std::chrono::milliseconds(100)) return;
    shown_ = true;
    draw(done);
}

void Progress::finish() {
    if (!shown_ || finished_) return;
    // Set so that neither a second call nor the destructor ends the line again. The draw below
    // ignores update's time limits, so the full bar is shown.
    finished_ = true;
    draw(total_);
    std::fprintf(stderr, "\n");
}

}  // namespace zkrender
