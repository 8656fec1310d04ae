// `zkhost render`: the renderer driving the plug-in modules exactly as the
// host application does.  Per worker process: activation, create, load,
// options, init; per frame the deformers, the displacement passes, every
// shader's prepareFrame; per shaded sample each shader of the surface in
// order; then cleanup and destroy.
// The scene is the one every command reads (zkhost/scene.h).
#ifndef ZKRENDER_JOB_H
#define ZKRENDER_JOB_H

#include <string>
#include <vector>

#include "zkhost/json.h"
#include "zkhost/scene.h"
#include "zkrender/channels.h"
#include "zkrender/image.h"
#include "zkrender/scene.h"

namespace zkrender {

struct RenderOptions {
    std::string scenePath;  // "-": standard input
    // When not null, the scene itself, read as if from scenePath.
    zkhost::Json scene;
    std::string output;  // "-": standard output
    ImageFormat format = ImageFormat::Png;
    bool frameGiven = false;
    int frame = 0;
    // 0: the scene's "image" size and samples, else 320x240 and 1.
    int width = 0, height = 0;
    int samples = 0;
    int jobs = 1;
    std::string modulesDir;
    std::vector<std::string> withhold;
    bool progress = false;  // draw a progress bar on standard error
    // Written beside the colour: to the EXR as named layers, or one PNG per
    // channel beside the image (NAME.CHANNEL.png).
    std::vector<Channel> channels;
    // A value that is not finite fails the render instead of being written as 0.
    bool strict = false;
};

// Values that were not finite, per image component: "R", "G", "B", then
// the channels' (channelComponentNames), and the count of each.
struct NonFiniteReport {
    std::vector<std::string> components;
    std::vector<NonFinite> counts;
    bool any() const;
    // "12 in R (first at pixel 3,4), 1 in diffuse (first at pixel 0,0)".
    std::string describe() const;
};

// A render's colour and channels.
struct ChannelRender {
    Image image;
    size_t pixelFloats = 3;     // per pixel in values: the colour, then the channels
    std::vector<float> values;  // width * height * pixelFloats
    NonFiniteReport nonFinite;
};

// Where a render's time went (seconds), for benchmarks: from the start
// until the workers sent the last row, and from then on until the image
// file is written (what the calling process does alone).
struct RenderTimes {
    double workers = 0;
    double after = 0;
};

// Fills the size and samples left at 0 from the scene's image settings,
// else with the defaults.
void settleImage(RenderOptions &options, const zkhost::Scene &scene);

// Renders the frame; throws zkhost::Error on a bad scene, a module that
// refuses, or a worker that fails, and zkhost::UsageError on a size,
// sample count or job count beyond the limits (zkhost/command_options.h).
Image render(const RenderOptions &options, RenderTimes *times = nullptr);
// The colour and each of the options' channels as the PNG files
// `render --channels` writes.
struct ChannelPngs {
    std::string image;
    std::vector<std::string> channels;
};
// The same with the options' channels and the counts of values not finite;
// with pngs, their PNG files too (encoded as the rows come in).
ChannelRender renderWithChannels(const RenderOptions &options, ChannelPngs *pngs = nullptr);

// Checks that the output can be written, renders, and writes the image
// (and the channels); a write failure gives the system's reason.  Returns
// what was not finite; with options.strict, any such value throws
// zkhost::Error before anything is written.
NonFiniteReport renderToFile(const RenderOptions &options, RenderTimes *times = nullptr);

// What a shader author asks of one pixel (x from the left, y from the top):
// for each of its camera samples, every hit in the order it was shaded
// (the camera ray's first, then reflection and transparency rays'): the
// object, polygon and corner weights, the sample as the renderer filled
// it, and after each shader of the surface the sample and the host calls
// that shader made with their answers; then each camera sample's colour
// and the pixel's (linear, and the bytes the image holds).  Rendered in
// this process with one worker's life cycle.
zkhost::Json probe(const RenderOptions &options, int x, int y);

}  // namespace zkrender

#endif
