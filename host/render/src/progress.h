// The render's progress bar on standard error.
#ifndef ZKRENDER_PROGRESS_H
#define ZKRENDER_PROGRESS_H

#include <chrono>
#include <string>

namespace zkrender {

// One line of the bar for `done` of `total` rows after `elapsed` seconds,
// never wider than `columns` - 1 (the last column would wrap on many
// terminals): "rendering [#####     ]  45%  0:03 elapsed  0:04 left".  On a
// narrow terminal the bar shrinks, then the label and then the times give way.
std::string progressLine(int done, int total, double elapsed, int columns);

// "0:07", "12:34", "1:02:03".
std::string clockTime(double seconds);

// A bar drawn once the render has taken a moment, so that quick renders
// print nothing.  The terminal's width is asked at every update, so the bar
// follows a resized window.
class Progress {
  public:
    Progress(bool on, int total);
    // A render that failed leaves the bar's line ended, so the error line
    // starts a line of its own.
    ~Progress();
    void update(int done);
    // Shows the end state and ends the bar's line, if a bar was drawn.
    void finish();

  private:
    using Clock = std::chrono::steady_clock;
    void draw(int done);
    bool on_;
    int total_;
    Clock::time_point start_, drawn_;
    bool shown_ = false, finished_ = false;
};

}  // namespace zkrender

#endif
