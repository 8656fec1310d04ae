// The render's progress bar on standard error.
#ifndef ZKRENDER_PROGRESS_H
#define ZKRENDER_PROGRESS_H

#include <chrono>

namespace zkrender {

// A bar drawn once the render has taken a moment, so that quick renders
// print nothing.
class Progress {
  public:
    Progress(bool on, int total);
    void update(int done);
    // Ends the bar's line, if a bar was drawn.
    void finish();

  private:
    using Clock = std::chrono::steady_clock;
    bool on_;
    int total_;
    Clock::time_point start_;
    bool shown_ = false;
};

}  // namespace zkrender

#endif
