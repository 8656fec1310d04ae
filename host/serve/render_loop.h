// The page's renders, each in a process of its own: `zkhost serve
// --worker` reads one request on standard input (the scene with the
// page's states, the frame, size and samples) and renders it in the
// renderer's worker processes.  A process per render keeps this
// multi-threaded server from forking the workers itself, lets a newer
// request end an outdated render at once (its process group is killed),
// and keeps a module that crashes from taking the server down.
//
// Every request is rendered twice: a quick pass with one sample per pixel,
// then the full one.
#ifndef ZKSERVE_RENDER_LOOP_H
#define ZKSERVE_RENDER_LOOP_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zkhost/json.h"

namespace zkserve {

using zkhost::Json;

// A channel of a render as `render --channels` pictures it.
struct ChannelPng {
    std::string name;
    std::vector<uint8_t> png;
    double low = 0, high = 0;  // the lowest and highest value it holds
};

struct RenderResult {
    unsigned long long request = 0;  // the request it belongs to
    unsigned long long serial = 0;   // bumped for every finished pass
    std::string pass;                // "quick" or "full"
    std::vector<uint8_t> png;        // empty when the pass failed
    std::string error;
    double seconds = 0;
    int frame = 0;
    int width = 0, height = 0;
    std::vector<ChannelPng> channels;  // those the base names, when the pass did not fail
};

// Splits what `serve --worker` writes for a request with channels: the
// colour's PNG into png, the channels into channels; false when it is
// not in that form.
bool splitChannelRender(const std::vector<uint8_t> &output, std::vector<uint8_t> &png,
                        std::vector<ChannelPng> &channels);

// Runs the worker command with `request` on its standard input; the
// standard output it wrote, or false with the error (its standard error,
// or how it ended).  Stops early, killing the process group, when
// `cancelled` turns true.
bool runWorker(const std::string &executable, const Json &request, std::vector<uint8_t> &output,
               std::string &error, const std::function<bool()> &cancelled);

class RenderLoop {
  public:
    // `base` holds what every request shares (path, modules, size, jobs);
    // a request adds "scene", "frame" and "samples".  The quick pass has a
    // quarter of the pixels (half the width and height) and one sample.
    RenderLoop(std::string executable, Json base, int samples);
    ~RenderLoop();
    RenderLoop(const RenderLoop &) = delete;
    RenderLoop &operator=(const RenderLoop &) = delete;

    // A new request; any render of an older one stops.  `frame` null keeps
    // the scene's own frame and time, which is `shown`.  Returns its number.
    unsigned long long submit(Json scene, Json frame, int shown);
    // Renders at width x height from the next request on.
    void setSize(int width, int height);
    // The size of the next request's full pass.
    std::pair<int, int> size() const;
    // The newest finished pass (png empty before the first).
    RenderResult latest() const;
    // Whether a pass is running or waiting.
    bool busy() const;
    // Waits up to `milliseconds` for a pass newer than `serial`.
    RenderResult wait(unsigned long long serial, int milliseconds) const;

  private:
    void loop();

    std::string executable_;
    Json base_;
    int samples_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Json scene_, frame_;
    int shown_ = 0;
    unsigned long long request_ = 0, rendered_ = 0;
    bool running_ = false, stop_ = false;
    RenderResult latest_;
    std::thread thread_;
};

}  // namespace zkserve

#endif
