#include "zkrender/job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <new>

#include "pool.h"
#include "progress.h"
#include "zkhost/error.h"
#include "zkhost/host.h"
#include "zkhost/io.h"
#include "zkhost/sample.h"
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

// The session has moved the host's points; the renderer's own copy follows
// with its normals.
void RenderWorker::deform(double time) { prepareFrame(render_, time); }

namespace {

// Passes a shader's sample callbacks through to the renderer's, keeping
// each call and its answer.
struct CallRecorder {
    void *context;
    int (*illuminateHost)(void *, ItemId, const double[3], double[3], double[3]);
    double (*rayCastHost)(void *, const double[3], const double[3]);
    zkhost::Json calls = zkhost::Json::array();

    explicit CallRecorder(ShadeSample &s)
        : context(s.hostContext), illuminateHost(s.illuminate), rayCastHost(s.rayCast) {
        s.hostContext = this;
        s.illuminate = illuminate;
        s.rayCast = rayCast;
    }
    void restore(ShadeSample &s) const {
        s.hostContext = context;
        s.illuminate = illuminateHost;
        s.rayCast = rayCastHost;
    }

    static int illuminate(void *self, ItemId light, const double position[3], double direction[3],
                          double color[3]) {
        auto *r = static_cast<CallRecorder *>(self);
        int result = r->illuminateHost(r->context, light, position, direction, color);
        zkhost::Json call = {{"op", "illuminate"},
                             {"light", static_cast<unsigned long long>(light)},
                             {"position", zkhost::fromVec3(position)},
                             {"result", result}};
        if (direction) call["direction"] = zkhost::fromVec3(direction);
        if (color) call["color"] = zkhost::fromVec3(color);
        r->calls.push_back(call);
        return result;
    }
    static double rayCast(void *self, const double position[3], const double direction[3]) {
        auto *r = static_cast<CallRecorder *>(self);
        double distance = r->rayCastHost(r->context, position, direction);
        r->calls.push_back({{"op", "rayCast"},
                            {"position", zkhost::fromVec3(position)},
                            {"direction", zkhost::fromVec3(direction)},
                            {"distance", zkhost::fromNumber(distance)}});
        return distance;
    }
};

zkhost::Json colorJson(const Vec3 &c) { return {c.x, c.y, c.z}; }

}  // namespace

zkhost::Json RenderWorker::probe(int x, int y) {
    using zkhost::Json;
    const zkhost::Scene &scene = host_->scene();
    Json hits;
    renderer_->setShaderHook([&](int object, ShadeSample &sample) {
        const auto &context = *static_cast<const Renderer::Context *>(sample.hostContext);
        const Triangulation &t = tracer_.triangulation(object);
        int polygon = t.polygonOf[context.hit.triangle];
        const double w[3] = {1 - context.hit.u - context.hit.v, context.hit.u, context.hit.v};
        Json weights = Json::array();
        for (size_t i = 0; i < render_.objects[object].rest.polygons[polygon].size(); ++i)
            weights.push_back(0.0);
        for (int i = 0; i < 3; ++i) {
            Json &slot = weights[t.corners[3 * static_cast<size_t>(context.hit.triangle) + i]];
            slot = slot.get<double>() + w[i];
        }
        Json hit = {{"object", scene.objects[object].name},
                    {"polygon", polygon},
                    {"weights", weights},
                    {"distance", context.hit.distance},
                    {"filled", zkhost::sampleJson(sample)}};
        Json shaders = Json::array();
        const auto &instances = instances_.objects()[static_cast<size_t>(object)];
        for (size_t k = 0; k < instances.shaders.size(); ++k) {
            CallRecorder recorder(sample);
            instances.shaders[k]->evaluate(sample);
            recorder.restore(sample);
            const zkhost::InstanceEntry &entry = scene.objects[object].shaders[k];
            shaders.push_back({{"module", entry.module},
                               {"server", entry.server},
                               {"sample", zkhost::sampleJson(sample)},
                               {"calls", recorder.calls}});
        }
        hit["shaders"] = shaders;
        hits.push_back(hit);
    });
    Json out = {{"scene", scene.path},
                {"pixel", {x, y}},
                {"size", {width_, height_}},
                {"frame", scene.frame},
                {"time", scene.time}};
    Json samples = Json::array();
    Vec3 sum;
    int count = std::max(samples_, 1);
    for (int k = 0; k < count; ++k) {
        double dx, dy;
        samplePosition(k, count, dx, dy);
        Vec3 dir = renderer_->primaryDirection(x + dx, y + dy, width_, height_);
        hits = Json::array();
        Vec3 c = renderer_->trace(render_.camera.position, dir, 0);
        for (int i = 0; i < 3; ++i)
            if (!std::isfinite(c[i])) c[i] = 0;  // as renderRow keeps a NaN to its sample
        sum = sum + c;
        samples.push_back({{"position", {x + dx, y + dy}},
                           {"direction", colorJson(dir)},
                           {"hits", hits},
                           {"color", colorJson(c)}});
    }
    sum = sum * (1.0 / count);
    Image pixel;
    pixel.width = pixel.height = 1;
    pixel.rgb = {static_cast<float>(sum.x), static_cast<float>(sum.y), static_cast<float>(sum.z)};
    std::vector<uint8_t> bytes = toBytes(pixel);
    out["samples"] = samples;
    out["color"] = {pixel.rgb[0], pixel.rgb[1], pixel.rgb[2]};
    out["bytes"] = {bytes[0], bytes[1], bytes[2]};
    return out;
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

// A picture of linear values, a large one more than memory may hold.
Image imageOf(int width, int height) {
    try {
        return Image(width, height);
    } catch (const std::bad_alloc &) {
        const double mib = 12.0 * width * height / (1024 * 1024);
        throw Error("out of memory for a " + std::to_string(width) + "x" + std::to_string(height) +
                    " image (" + std::to_string(static_cast<long long>(mib)) + " MiB)");
    }
}

// The scene the options give, in memory or in its file.
zkhost::Scene sceneOf(const RenderOptions &options) {
    return options.scene.is_null() ? loadRenderScene(options.scenePath)
                                   : readRenderScene(options.scene, options.scenePath);
}

// The render into pixels of the given format (options checked);
// rowDone(y) follows each row.
void renderPixels(const RenderOptions &options, RowFormat format, void *pixels,
                  const std::function<void(int)> &rowDone) {
    zkhost::Scene scene = sceneOf(options);
    if (options.frameGiven) selectFrame(scene, options.frame);
    buildRenderScene(scene);  // every object is checked before any module loads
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

zkhost::Json probe(const RenderOptions &options, int x, int y) {
    checkOptions(options);
    if (x < 0 || y < 0 || x >= options.width || y >= options.height)
        throw zkhost::UsageError("--probe " + std::to_string(x) + "," + std::to_string(y) +
                                 ": outside the " + std::to_string(options.width) + "x" +
                                 std::to_string(options.height) + " image");
    zkhost::Scene scene = sceneOf(options);
    if (options.frameGiven) selectFrame(scene, options.frame);
    RenderWorker worker(options, scene);
    worker.prepare(options.width, options.height, options.samples);
    return worker.probe(x, y);
}

Image render(const RenderOptions &options, RenderTimes *times) {
    Clock::time_point start = Clock::now();
    checkOptions(options);
    Image image = imageOf(options.width, options.height);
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
