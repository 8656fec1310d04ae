// `zkhost render --frames A:B`: a frame range as an animated WebP.
#ifndef ZKRENDER_ANIMATION_H
#define ZKRENDER_ANIMATION_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zkrender/image.h"
#include "zkrender/job.h"

namespace zkrender {

// The largest side an animated WebP can have.
constexpr int kMaxAnimationSide = 16383;

// Renders frames first..last, each like one `render` of that frame (in the
// workers), shown for one frame time at the scene's frames per second, and
// writes them to options.output as an animated WebP.  `frameDone` hears
// the count of frames finished.  Throws zkhost::Error; a range or size
// beyond the limits (zkhost/command_options.h, kMaxAnimationSide) is a
// zkhost::UsageError, before anything is rendered.
void renderAnimation(RenderOptions options, int first, int last,
                     const std::function<void(int done, int total)> &frameDone = {});

// The animated WebP of 8-bit RGB frames, each shown `milliseconds`.
std::vector<uint8_t> encodeAnimation(int width, int height,
                                     const std::vector<std::vector<uint8_t>> &frames,
                                     int milliseconds);

}  // namespace zkrender

#endif
