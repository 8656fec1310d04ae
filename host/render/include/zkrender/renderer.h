// The preview renderer: fills a ShadeSample per hit as the host application
// does, lets the surface's shaders rewrite it, then shades from what they
// left (diffuse and specular from the lights that reach the point,
// luminosity, mirror and transparency rays).
#ifndef ZKRENDER_RENDERER_H
#define ZKRENDER_RENDERER_H

#include <functional>
#include <vector>

#include "zk/host.h"
#include "zkrender/channels.h"
#include "zkrender/scene.h"
#include "zkrender/tracer.h"

namespace zkrender {

// Runs the shaders of object `object`'s surface on a filled sample.
using ShaderHook = std::function<void(int object, ShadeSample &sample)>;

// Offsets within a pixel of supersample k of count (both in [0, 1)); the
// same on every run, so renders are reproducible.
void samplePosition(int k, int count, double &dx, double &dy);

// Made per frame, after prepareFrame and the tracer's build: it keeps what
// stays the same for the whole frame (camera basis, per-surface and
// per-light constants, world-space facet normals).
class Renderer {
  public:
    Renderer(const RenderScene &scene, const Tracer &tracer);
    void setShaderHook(ShaderHook hook) { hook_ = std::move(hook); }
    // The channels renderRow writes after each pixel's colour, and the
    // Field's results at a hit (zero where the object carries no Field).
    void setChannels(std::vector<Channel> channels, std::function<FieldAt(const Hit &)> field);
    // Floats per pixel that renderRow writes: 3 for the colour, then the
    // channels' components.
    size_t pixelFloats() const { return pixelFloats_; }

    // Camera ray through image position (px, py) in pixels from the top left.
    Vec3 primaryDirection(double px, double py, int width, int height) const;

    // Fills every field of sample that a renderer provides for hit, seen
    // from org along dir; hostContext and the callbacks come with it.
    // context must outlive the sample's use.
    struct Context {
        const Renderer *renderer = nullptr;
        int object = -1;
        int surface = -1;             // the hit polygon's in the object's surfaces, -1 its own
        Vec3 point, geometricNormal;  // the sample's, world space
        Vec3 view;                    // unit vector from the sample back along the ray
        // Light answers near the sample's front, shared by the shaders' calls
        // and the renderer's own shading of the same sample.
        struct Answer {
            uintptr_t light;
            int result;
            Vec3 direction, color;
        };
        Answer answers[4];
        int answerCount = 0;
        Hit hit;  // what the sample was filled from
    };
    void fillSample(const Hit &hit, const Vec3 &org, const Vec3 &dir, Context &context,
                    ShadeSample &sample) const;

    // Colour (linear) seen along a ray; depth counts secondary rays so far.
    // capture, when given, keeps the first hit and its sample as it entered
    // and left the shaders.
    Vec3 trace(const Vec3 &org, const Vec3 &dir, int depth, PixelCapture *capture = nullptr) const;

    // One row: per pixel the linear RGB, then the channels' values
    // (width * pixelFloats() floats).  A value that is not finite is kept
    // to its own camera sample in the colour (0 there) and written as 0 in
    // a channel; nonFinite (pixelFloats() entries), when given, counts them.
    void renderRow(int y, int width, int height, int samples, float *out,
                   std::vector<NonFinite> *nonFinite = nullptr) const;

    // The host's answers to the shaders' callbacks.  illuminate: 1 when the
    // light reaches position (shadow ray unless the light casts none),
    // direction of travel and colour there; 0 otherwise.
    // object (>= 0) is the surface asking, for its "selfShadow" setting.
    int illuminate(uintptr_t light, const Vec3 &position, int object, Vec3 &direction,
                   Vec3 &color) const;
    // The same for a position asked about while shading a sample.  Next to
    // the sample's front (within 0.002) the answer is kept for the rest of
    // the sample, and a smooth-shaded surface does not shadow itself on the
    // facets beside its terminator.
    int illuminate(Context &context, uintptr_t light, const Vec3 &position, Vec3 &direction,
                   Vec3 &color) const;
    // Distance to the first surface along direction (any length), -1 when none.
    double rayCast(const Vec3 &position, const Vec3 &direction) const;

  private:
    // gap: how near the hits on `object` do not shadow; with facet, only
    // while the light falls on the facet's front (0 otherwise).
    int illuminateWithGap(uintptr_t light, const Vec3 &position, int object, double gap,
                          Vec3 &direction, Vec3 &color, const Vec3 *facet = nullptr) const;
    Vec3 shade(const ShadeSample &s, const Vec3 &dir, Context &context, int depth) const;
    // The nearest hit along the ray that is not the back of a one-sided
    // surface; false when there is none.
    bool firstHit(const Vec3 &org, const Vec3 &dir, int depth, Hit &hit) const;
    // A filled sample's colour: the capture, the shaders, then shade().
    Vec3 shadeHit(const Hit &hit, const Vec3 &dir, int depth, Context &context, ShadeSample &s,
                  PixelCapture *capture) const;
    // A pixel's colour, the mean of its samples' sum, and its channels.
    void writePixel(int x, int y, int count, Vec3 sum, const PixelCapture &capture, float *out,
                    std::vector<NonFinite> *nonFinite) const;

    // What a sample of an object's surface takes from the object alone.
    struct ObjectConstants {
        zkhost::SurfaceConstants surface;  // for filling its samples
        // Of the Blinn highlight: the object's surface, then each of its surfaces.
        std::vector<double> specularExponents;
        std::vector<Vec3> facets;  // per polygon: normalMatrix x the facet normal
    };
    struct LightConstants {
        Vec3 unitDirection;         // of a distant or spot light
        double cosOuter, cosInner;  // a spotlight's cone and soft edge
    };

    const RenderScene &scene_;
    const Tracer &tracer_;
    ShaderHook hook_;
    std::vector<Channel> channels_;
    std::function<FieldAt(const Hit &)> field_;
    size_t pixelFloats_ = 3;
    // Camera basis and the tangent of half the field of view.
    Vec3 forward_, right_, up_;
    double half_ = 0;
    // renderRow's horizontal screen offsets per column and camera sample,
    // for the image size last rendered (a worker renders from one thread).
    mutable std::vector<double> columns_;
    mutable int columnsWidth_ = -1, columnsCount_ = -1;
    std::vector<ObjectConstants> objects_;
    std::vector<LightConstants> lights_;
};

}  // namespace zkrender

#endif
