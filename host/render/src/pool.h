// The render's worker processes and the pipe protocol between them and the
// calling process.
#ifndef ZKRENDER_POOL_H
#define ZKRENDER_POOL_H

#include <functional>
#include <memory>

#include "zkrender/channels.h"
#include "zkrender/image.h"

namespace zkrender {

// What one worker renders with, made inside the worker process.
class RowWorker {
  public:
    virtual ~RowWorker() = default;
    // Fills one row of width x pixelFloats floats, counting what was not
    // finite into nonFinite (pixelFloats entries).
    virtual void renderRow(int y, float *out, std::vector<NonFinite> &nonFinite) = 0;
};

using WorkerFactory = std::function<std::unique_ptr<RowWorker>()>;

// What the workers send: linear floats, or the display bytes they convert
// them to (so that the conversion runs in parallel, and the pipes carry a
// quarter of the data).
enum class RowFormat { Linear, Display };

// Renders a width x height image in `jobs` forked workers: each makes its
// RowWorker, then renders the next row no worker has taken until none is
// left, into pixels (width x height x pixelFloats floats for Linear; bytes
// of the colour for Display, which takes a pixelFloats of 3).
// rowDone(y, count) follows every row received; nonFinite (pixelFloats
// entries) gathers every worker's counts.
// Throws zkhost::Error with the first worker's error text, or when a
// worker fails, stops early or cannot be started.
void renderInWorkers(int width, int height, int jobs, RowFormat format, size_t pixelFloats,
                     void *pixels, const WorkerFactory &makeWorker,
                     const std::function<void(int y, int done)> &rowDone,
                     std::vector<NonFinite> &nonFinite);

}  // namespace zkrender

#endif
