// What one render worker renders with: its own host, modules and the
// scene's instances run through the host's session, and the frame's
// geometry in the ray tracer.  The render's worker processes each make one;
// benchmarks make one in their own process to look inside a render (it
// starts the ray tracer, so such a process forks no render workers after it).
#ifndef ZKRENDER_WORKER_H
#define ZKRENDER_WORKER_H

#include <memory>

#include "zkhost/host.h"
#include "zkhost/json.h"
#include "zkhost/module_set.h"
#include "zkhost/session.h"
#include "zkrender/job.h"
#include "zkrender/renderer.h"
#include "zkrender/scene.h"
#include "zkrender/tracer.h"

namespace zk {
struct FieldInstance;
}

namespace zkrender {

class RenderWorker {
  public:
    // Activation, create, load, options and init of every instance; throws
    // zkhost::Error when a module refuses.
    RenderWorker(const RenderOptions &options, const zkhost::Scene &scene);
    ~RenderWorker();
    RenderWorker(const RenderWorker &) = delete;
    RenderWorker &operator=(const RenderWorker &) = delete;

    // The frame: deformers, displacement passes, prepareFrame, ray tracer.
    void prepare(int width, int height, int samples);
    // One row: per pixel linear RGB and the options' channels
    // (Renderer::renderRow), counting values that were not finite.
    void renderRow(int y, float *out, std::vector<NonFinite> &nonFinite) const;
    // What the renderer and the shaders did at pixel (x, y) (zkrender::probe).
    zkhost::Json probe(int x, int y);

    Tracer &tracer() { return tracer_; }
    const RenderScene &scene() const { return render_; }

  private:
    void deform(double time);
    FieldAt fieldAt(const Hit &hit) const;

    std::unique_ptr<zkhost::Host> host_;
    zkhost::ModuleSet modules_;
    zkhost::SceneSession instances_;
    RenderScene render_;
    Tracer tracer_;
    std::unique_ptr<Renderer> renderer_;
    int width_ = 0, height_ = 0, samples_ = 1;
    std::vector<Channel> channels_;
    // Per object, its Field's instance record (null: none), for the stretch
    // and brush channels.
    std::vector<const zk::FieldInstance *> fields_;
};

}  // namespace zkrender

#endif
