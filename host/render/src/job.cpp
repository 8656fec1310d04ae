#include "zkrender/job.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "pool.h"
#include "progress.h"
#include "zkhost/error.h"
#include "zkhost/host.h"
#include "zkhost/io.h"
#include "zkrender/worker.h"

namespace zkrender {

using zkhost::Error;

RenderWorker::RenderWorker(const RenderOptions &options, const zkhost::Scene &scene)
    : host_(std::make_unique<zkhost::Host>(scene)),
      modules_(options.modulesDir),
      instances_(*host_, modules_) {
    for (const std::string &name : options.withhold) host_->withhold(name);
    render_ = buildRenderScene(host_->scene());
    instances_.start();
    // The deformers move the points every frame, before the displacement
    // passes read them.
    instances_.setDeformation([this](int, double time) { deform(time); });
}

RenderWorker::~RenderWorker() { instances_.cleanup(); }

void RenderWorker::prepare(int width, int height, int samples) {
    width_ = width;
    height_ = height;
    samples_ = samples;
    instances_.frame();
    std::string error;
    if (!tracer_.build(render_, error)) throw Error(host_->scene().path + ": " + error);
    renderer_ = std::make_unique<Renderer>(render_, tracer_);
    renderer_->setShaderHook([this](int object, ShadeSample &sample) {
        instances_.shade(static_cast<size_t>(object), sample);
    });
}

void RenderWorker::renderRow(int y, float *rgb) const {
    renderer_->renderRow(y, width_, height_, samples_, rgb);
}

void RenderWorker::deform(double time) {
    prepareFrame(render_, time);
    auto &objects = host_->scene().objects;
    for (size_t i = 0; i < objects.size(); ++i) {
        if (render_.objects[i].deformers.empty()) continue;
        objects[i].deformed.clear();
        for (const Vec3 &p : render_.objects[i].deformed)
            objects[i].deformed.push_back({p.x, p.y, p.z});
    }
}

namespace {

// The pool's view of a render worker.
class Rows : public RowWorker {
  public:
    explicit Rows(std::unique_ptr<RenderWorker> worker) : worker_(std::move(worker)) {}
    void renderRow(int y, float *rgb) override { worker_->renderRow(y, rgb); }

  private:
    std::unique_ptr<RenderWorker> worker_;
};

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void checkOptions(const RenderOptions &options) {
    if (options.width < 1 || options.height < 1 || options.width > kMaxImageSide ||
        options.height > kMaxImageSide)
        throw Error("--size: width and height must be 1 to " + std::to_string(kMaxImageSide));
    if (options.samples < 1 || options.samples > kMaxSamples)
        throw Error("--samples: must be 1 to " + std::to_string(kMaxSamples));
    if (options.jobs < 1 || options.jobs > kMaxJobs)
        throw Error("--jobs: must be 1 to " + std::to_string(kMaxJobs));
}

// The render into pixels of the given format (options checked);
// rowDone(y) follows each row.
void renderPixels(const RenderOptions &options, RowFormat format, void *pixels,
                  const std::function<void(int)> &rowDone) {
    zkhost::Scene scene = loadRenderScene(options.scenePath);
    if (options.frameGiven) selectFrame(scene, options.frame);
    buildRenderScene(scene);  // every renderer key is checked before any module loads
    int jobs = std::min(options.jobs, options.height);
    Progress progress(options.progress, options.height);
    renderInWorkers(
        options.width, options.height, jobs, format, pixels,
        [&]() -> std::unique_ptr<RowWorker> {
            auto worker = std::make_unique<RenderWorker>(options, scene);
            worker->prepare(options.width, options.height, options.samples);
            return std::make_unique<Rows>(std::move(worker));
        },
        [&](int y, int done) {
            progress.update(done);
            rowDone(y);
        });
    progress.finish();
}

}  // namespace

Image render(const RenderOptions &options, RenderTimes *times) {
    Clock::time_point start = Clock::now();
    checkOptions(options);
    Image image(options.width, options.height);
    renderPixels(options, RowFormat::Linear, image.rgb.data(), [](int) {});
    if (times) {
        times->workers = since(start);
        times->after = 0;
    }
    return image;
}

// A PNG's rows are encoded as they arrive, in order, while later rows are
// still being drawn: after the last row only the rest of the encoding is
// left.  An EXR keeps the linear values and is written after the render.
void renderToFile(const RenderOptions &options, RenderTimes *times) {
    Clock::time_point start = Clock::now(), lastRow = start;
    checkOptions(options);
    // Before the render, so that a typo in the folder costs no render time.
    zkhost::checkWritable(options.output, "the image");
    std::string file;
    if (options.format == ImageFormat::Exr) {
        Image image = render(options);
        lastRow = Clock::now();
        file = encodeExr(image);
    } else {
        const size_t stride = static_cast<size_t>(options.width) * 3;
        std::vector<uint8_t> pixels(stride * options.height);
        std::vector<bool> arrived(static_cast<size_t>(options.height), false);
        PngEncoder png(options.width, options.height);
        int next = 0;   // the first row not yet encoded
        int count = 0;  // rows arrived
        renderPixels(options, RowFormat::Display, pixels.data(), [&](int y) {
            if (++count == options.height) lastRow = Clock::now();
            arrived[static_cast<size_t>(y)] = true;
            while (next < options.height && arrived[static_cast<size_t>(next)])
                png.addRow(pixels.data() + stride * static_cast<size_t>(next++));
        });
        file = png.finish();
        if (file.empty()) throw Error("cannot encode the PNG image");
    }
    zkhost::writeOutput(options.output, file, "the image");
    if (times) {
        times->workers = std::chrono::duration<double>(lastRow - start).count();
        times->after = since(lastRow);
    }
}

}  // namespace zkrender
