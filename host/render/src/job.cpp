#include "zkrender/job.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "pool.h"
#include "progress.h"
#include "zkhost/error.h"
#include "zkhost/host.h"
#include "zkhost/io.h"
#include "zkhost/sample.h"
#include "zkhost/session.h"
#include "zkrender/renderer.h"
#include "zkrender/tracer.h"

namespace zkrender {

using zkhost::Error;

namespace {

void checkOptions(const RenderOptions &options) {
    if (options.width < 1 || options.height < 1 || options.width > kMaxImageSide ||
        options.height > kMaxImageSide)
        throw Error("--size: width and height must be 1 to " + std::to_string(kMaxImageSide));
    if (options.samples < 1 || options.samples > kMaxSamples)
        throw Error("--samples: must be 1 to " + std::to_string(kMaxSamples));
    if (options.jobs < 1 || options.jobs > kMaxJobs)
        throw Error("--jobs: must be 1 to " + std::to_string(kMaxJobs));
}

// Everything one worker needs to render: its own host, modules and the
// scene's instances run through the host's session, and the frame's geometry.
class Session : public RowWorker {
  public:
    Session(const RenderOptions &options, const zkhost::Scene &scene)
        : host_(std::make_unique<zkhost::Host>(scene)),
          modules_(options.modulesDir),
          instances_(*host_, modules_) {
        for (const std::string &name : options.withhold) host_->withhold(name);
        render_ = buildRenderScene(host_->scene());
        instances_.start();
        instances_.setDeformation([this](int, double time) { deform(time); });
    }

    ~Session() override { instances_.cleanup(); }

    // The frame: deformers, displacement passes, prepareFrame, ray tracer.
    void prepare(int width, int height, int samples) {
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

    void renderRow(int y, float *rgb) override {
        renderer_->renderRow(y, width_, height_, samples_, rgb);
    }

    zkhost::Json probe(int x, int y);

  private:
    // The session has moved the host's points; the renderer's own copy
    // follows with its normals.
    void deform(double time) { prepareFrame(render_, time); }

    std::unique_ptr<zkhost::Host> host_;
    zkhost::ModuleSet modules_;
    zkhost::SceneSession instances_;
    RenderScene render_;
    Tracer tracer_;
    std::unique_ptr<Renderer> renderer_;
    int width_ = 0, height_ = 0, samples_ = 1;
};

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

zkhost::Json Session::probe(int x, int y) {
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

// The scene the options give, in memory or in its file.
zkhost::Scene sceneOf(const RenderOptions &options) {
    return options.scene.is_null() ? loadRenderScene(options.scenePath)
                                   : readRenderScene(options.scene, options.scenePath);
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
    Session session(options, scene);
    session.prepare(options.width, options.height, options.samples);
    return session.probe(x, y);
}

Image render(const RenderOptions &options) {
    checkOptions(options);
    zkhost::Scene scene = sceneOf(options);
    if (options.frameGiven) selectFrame(scene, options.frame);
    buildRenderScene(scene);  // every object is checked before any module loads
    int jobs = std::min(options.jobs, options.height);
    Progress progress(options.progress, options.height);
    Image image = renderInWorkers(
        options.width, options.height, jobs,
        [&]() -> std::unique_ptr<RowWorker> {
            auto session = std::make_unique<Session>(options, scene);
            session->prepare(options.width, options.height, options.samples);
            return session;
        },
        [&](int done) { progress.update(done); });
    progress.finish();
    return image;
}

void renderToFile(const RenderOptions &options) {
    // Before the render, so that a typo in the folder costs no render time.
    zkhost::checkWritable(options.output, "the image");
    writeImage(options.output, options.format, render(options));
}

}  // namespace zkrender
