#include "zkrender/job.h"

#include <algorithm>
#include <memory>

#include "pool.h"
#include "progress.h"
#include "zkhost/error.h"
#include "zkhost/host.h"
#include "zkhost/io.h"
#include "zkhost/session.h"
#include "zkrender/renderer.h"
#include "zkrender/tracer.h"

namespace zkrender {

using zkhost::Error;

namespace {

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
        // The deformers move the points every frame, before the
        // displacement passes read them.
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

  private:
    void deform(double time) {
        prepareFrame(render_, time);
        auto &objects = host_->scene().objects;
        for (size_t i = 0; i < objects.size(); ++i) {
            if (render_.objects[i].deformers.empty()) continue;
            objects[i].deformed.clear();
            for (const Vec3 &p : render_.objects[i].deformed)
                objects[i].deformed.push_back({p.x, p.y, p.z});
        }
    }

    std::unique_ptr<zkhost::Host> host_;
    zkhost::ModuleSet modules_;
    zkhost::SceneSession instances_;
    RenderScene render_;
    Tracer tracer_;
    std::unique_ptr<Renderer> renderer_;
    int width_ = 0, height_ = 0, samples_ = 1;
};

}  // namespace

Image render(const RenderOptions &options) {
    if (options.width < 1 || options.height < 1 || options.width > kMaxImageSide ||
        options.height > kMaxImageSide)
        throw Error("--size: width and height must be 1 to " + std::to_string(kMaxImageSide));
    if (options.samples < 1 || options.samples > kMaxSamples)
        throw Error("--samples: must be 1 to " + std::to_string(kMaxSamples));
    if (options.jobs < 1 || options.jobs > kMaxJobs)
        throw Error("--jobs: must be 1 to " + std::to_string(kMaxJobs));
    zkhost::Scene scene = options.scene.is_null()
                              ? loadRenderScene(options.scenePath)
                              : readRenderScene(options.scene, options.scenePath);
    if (options.frameGiven) selectFrame(scene, options.frame);
    buildRenderScene(scene);  // every renderer key is checked before any module loads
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
