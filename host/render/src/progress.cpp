#include "progress.h"

#include <cstdio>
#include <string>

namespace zkrender {

Progress::Progress(bool on, int total) : on_(on), total_(total), start_(Clock::now()) {}

void Progress::update(int done) {
    if (!on_) return;
    double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    if (!shown_ && elapsed < 0.3) return;
    shown_ = true;
    int width = 40, filled = total_ ? done * width / total_ : width;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(static_cast<size_t>(width), ' ');
    std::fprintf(stderr, "\rrendering [%s] %3d%%", bar.c_str(), total_ ? done * 100 / total_ : 100);
    std::fflush(stderr);
}

void Progress::finish() {
    if (shown_) std::fprintf(stderr, "\n");
}

}  // namespace zkrender
